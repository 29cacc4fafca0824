// One row per variable: name, N, sum of weights, mean, standard deviation,
// then the variable's correlations with every variable, in shortest
// round-trip form. A value the request did not produce is an empty cell.
#include <string>

#include "common/number.h"
#include "common/text.h"
#include "report/report.h"
#include "report/sink.h"

namespace zolcorr {
namespace {

// A field quoted by RFC 4180 when it holds a comma, a quote or a line end.
void put_field(Sink& out, const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) {
    out += s;
    return;
  }
  out.push_back('"');
  for (char c : s) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

void put_value(Sink& out, const double* value) {
  out.push_back(',');
  if (value && is_finite(*value)) append_number(out.buffer(), *value);
}

// With --by: the BY variables' names before a header, and the group's
// values before a row.
void put_by_names(Sink& out, const Report& r) {
  for (const std::string& b : r.by) {
    put_field(out, b);
    out.push_back(',');
  }
}
void put_by_values(Sink& out, const Report& r) {
  for (const std::string& g : r.group) {
    put_field(out, g);
    out.push_back(',');
  }
}

}  // namespace

void write_csv(const Report& r, Sink& out) {
  const std::size_t p = r.request.variables.size();
  if (r.csv_header) {
    put_by_names(out, r);
    out += "variable,n,sumwt,mean,stddev";
    for (const std::string& v : r.request.variables) {
      out.push_back(',');
      put_field(out, v);
    }
    out += "\n";
  }
  for (std::size_t j = 0; j < p; ++j) {
    put_by_values(out, r);
    put_field(out, r.request.variables[j]);
    put_value(out, &r.nobs);
    put_value(out, &r.sumwt);
    const bool ok = r.succeeded();
    put_value(out, ok && r.means ? &(*r.means)[j] : nullptr);
    put_value(out, ok && r.stddevs ? &(*r.stddevs)[j] : nullptr);
    for (std::size_t k = 0; k < p; ++k) {
      double v = ok && r.packed_corr ? r.correlation(j, k) : 0.0;
      put_value(out, ok && r.packed_corr ? &v : nullptr);
    }
    out += "\n";
  }
}

// The long (tidy) form: one row per pair, the shape data-frame and
// plotting tools read directly. p, p_adjusted, ci_low and ci_high are empty
// where the request gives none (N too small, uncorrected, a variable
// without variance); without a result there are no rows.
void write_long(const Report& r, Sink& out) {
  const std::size_t p = r.request.variables.size();
  if (r.csv_header) {
    put_by_names(out, r);
    out += "var1,var2,r,n,p";
    if (r.adjust != PAdjust::none) out += ",p_adjusted";
    out += ",ci_low,ci_high";
    if (r.cov_asked) out += ",cov";
    out += "\n";
  }
  if (!r.succeeded() || !r.packed_corr) return;
  const PairInference* inference = r.inference ? &*r.inference : nullptr;
  // A cell of a matrix that may be absent (a null pointer or an empty
  // optional): empty then.
  auto cell = [&](const std::optional<std::vector<double>>* matrix,
                  std::size_t i, std::size_t j) {
    double v = matrix && *matrix ? Report::at(**matrix, i, j) : 0.0;
    put_value(out, matrix && *matrix ? &v : nullptr);
  };
  for (std::size_t i = 0; i < p; ++i) {
    for (std::size_t j = r.long_diagonal ? i : i + 1; j < p; ++j) {
      put_by_values(out, r);
      put_field(out, r.request.variables[i]);
      out.push_back(',');
      put_field(out, r.request.variables[j]);
      cell(&r.packed_corr, i, j);
      put_value(out, &r.nobs);
      cell(inference ? &inference->p_values : nullptr, i, j);
      if (r.adjust != PAdjust::none) {
        cell(inference ? &inference->p_adjusted : nullptr, i, j);
      }
      cell(inference ? &inference->ci_low : nullptr, i, j);
      cell(inference ? &inference->ci_high : nullptr, i, j);
      if (r.cov_asked) cell(&r.packed_cov, i, j);
      out += "\n";
    }
  }
}

std::string format_csv(const Report& r) {
  Sink out;
  write_csv(r, out);
  return out.text();
}

}  // namespace zolcorr
