// One row per variable: name, N, sum of weights, mean, standard deviation,
// then the variable's correlations with every variable, in shortest
// round-trip form. A value the request did not produce is an empty cell.
#include <string>

#include "number.h"
#include "report.h"

namespace zolcorr {
namespace {

// A field quoted by RFC 4180 when it holds a comma, a quote or a line end.
void put_field(std::string& out, const std::string& s) {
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

void put_value(std::string& out, const double* value) {
  out.push_back(',');
  if (value && is_finite(*value)) append_shortest(out, *value);
}

}  // namespace

std::string format_csv(const Report& r) {
  const std::size_t p = r.variables.size();
  std::string out = "variable,n,sumwt,mean,stddev";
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
      put_value(out, ok && r.corr ? &(*r.corr)[j * p + k] : nullptr);
    }
    out += "\n";
  }
  return out;
}

}  // namespace zolcorr
