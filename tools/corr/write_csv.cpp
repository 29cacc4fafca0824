// One row per variable: name, N, sum of weights, mean, standard deviation,
// then the variable's correlations with every variable, in shortest
// round-trip form. A value the request did not produce is an empty cell.
#include <string>

#include "number.h"
#include "report.h"
#include "sink.h"
#include "text.h"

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

}  // namespace

void write_csv(const Report& r, Sink& out) {
  const std::size_t p = r.variables.size();
  out += "variable,n,sumwt,mean,stddev";
  for (const std::string& v : r.variables) {
    out.push_back(',');
    put_field(out, v);
  }
  out += "\n";
  for (std::size_t j = 0; j < p; ++j) {
    put_field(out, r.variables[j]);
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

std::string format_csv(const Report& r) {
  Sink out;
  write_csv(r, out);
  return out.text();
}

}  // namespace zolcorr
