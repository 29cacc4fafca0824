// The report for a reader: what was asked, the host's messages, then the
// table of N, sum of weights, mean and standard deviation and the
// correlation matrix, in aligned columns. Means and standard deviations keep
// seven significant digits, correlations four decimals; the JSON and CSV
// formats carry every bit.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "common/number.h"
#include "common/text.h"
#include "report/report.h"
#include "report/sink.h"
#include "report/vardef.h"

namespace zolcorr {
namespace {

// A zero is shown as 0 whatever its sign: "-0" means nothing to a reader
// (JSON and CSV keep the sign).
std::string printf_double(const char* format, double value) {
  if (!is_finite(value))
    return std::isnan(value) ? "." : value > 0 ? "inf" : "-inf";
  if (value == 0) value = 0;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// A p-value with four decimals; one that rounds to 0 as "<.0001".
std::string p_value_text(double p) {
  if (is_finite(p) && p < 0.00005) return "<.0001";
  return printf_double("%.4f", p);
}

// A count such as N: an integer when it is one, else seven digits.
std::string count_text(double value) {
  if (is_finite(value) && value == std::floor(value) &&
      std::fabs(value) < 1e15) {
    return printf_double("%.0f", value);
  }
  return printf_double("%.7g", value);
}

// Padding counts characters, so names in UTF-8 line up too.
std::string pad_left(const std::string& s, std::size_t width) {
  std::size_t n = characters(s);
  return n >= width ? s : std::string(width - n, ' ') + s;
}

std::string pad_right(const std::string& s, std::size_t width) {
  std::size_t n = characters(s);
  return n >= width ? s : s + std::string(width - n, ' ');
}

// A label and its value; a label as long as the column still gets a blank.
void line(Sink& out, const char* label, const std::string& value) {
  out += pad_right(std::string(label) + ' ', 14);
  out += value;
  out += '\n';
}

std::string join(const std::vector<std::string>& names) {
  std::string s;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) s += ' ';
    s += names[i];
  }
  return s;
}

// A correlation to four decimals; one that rounds to zero is 0.0000 whatever
// its sign.
std::string correlation_text(double value) {
  std::string text = printf_double("%.4f", value);
  if (text == "-0.0000") text.erase(0, 1);
  return text;
}

std::string vardef_text(const Report& r) {
  std::string text = printable(r.request.vardef);
  const char* divisor = divisor_name(r.request.vardef, r.request.uncorrected);
  text += divisor ? std::string(" (divisor ") + divisor + ")"
                  : std::string(" (a code the module rejects)");
  return text + (r.request.uncorrected ? ", uncorrected" : ", corrected for the mean");
}

}  // namespace

void write_text(const Report& r, Sink& out) {
  if (!r.by.empty()) {
    std::string key;
    for (std::size_t i = 0; i < r.by.size(); ++i) {
      key += (i ? ", " : "") + printable_name(r.by[i]) + "=" +
             printable_name(r.group[i]);
    }
    line(out, "Group", key);
  }
  // Every name as it is shown: control characters, backslashes and bytes
  // outside UTF-8 escaped.
  std::vector<std::string> names;
  names.reserve(r.request.variables.size());
  for (const std::string& v : r.request.variables) names.push_back(printable_name(v));
  line(out, "Data set",
       printable(r.dataset) + " (" + printable(r.source) + ", " +
           std::to_string(r.rows) + (r.rows == 1 ? " row)" : " rows)"));
  line(out, "Variables", join(names));
  if (!r.request.freq.empty()) line(out, "Frequency", printable_name(r.request.freq));
  if (!r.request.weight.empty()) line(out, "Weight", printable_name(r.request.weight));
  line(out, "Vardef", vardef_text(r));
  if (r.spearman) line(out, "Method", "Spearman (correlations of mid-ranks)");
  if (r.pass) {
    line(out, "Pass",
         *r.pass == zol::Pass::blocked
             ? "blocked, " + std::to_string(r.block_rows) + " rows per block"
             : std::string(zol::to_string(*r.pass)) +
                   ", one observation at a time");
  }

  if (!r.messages.empty()) {
    out += "\nMessages\n";
    for (const ReportMessage& m : r.messages) {
      out += "  " + printable(m.text) + "\n";
    }
  }
  if (!r.printed.empty()) {
    out += "\nPrinted by the module\n";
    for (const std::string& p : r.printed) out += "  " + printable(p) + "\n";
  }

  out += '\n';
  if (!r.result) {
    line(out, "Result",
         std::string("none: the host ended the step (") + ending_name(r.ended) +
             (r.end_reason.empty() ? "" : ": " + printable(r.end_reason)) +
             ")");
    return;
  }
  if (*r.result != 0) {
    line(out, "Result",
         std::to_string(*r.result) + ": no result could be formed");
    line(out, "N", count_text(r.nobs));
    line(out, "Sum of weights", printf_double("%.7g", r.sumwt));
    return;
  }
  line(out, "Result", "0");
  if (r.divisor) line(out, "Divisor", printf_double("%.7g", *r.divisor));

  const std::size_t p = r.request.variables.size();
  std::size_t name_width = 8;
  for (const std::string& v : names) {
    name_width = std::max(name_width, characters(v));
  }
  name_width += 2;
  const std::size_t number_width = 16;
  out += '\n';
  out += pad_right("Variable", name_width) + pad_left("N", number_width) +
         pad_left("Sum of weights", number_width) +
         pad_left("Mean", number_width) + pad_left("Std Dev", number_width) +
         '\n';
  for (std::size_t j = 0; j < p; ++j) {
    out += pad_right(names[j], name_width);
    out += pad_left(count_text(r.nobs), number_width);
    out += pad_left(printf_double("%.7g", r.sumwt), number_width);
    out += pad_left(r.means ? printf_double("%.7g", (*r.means)[j]) : "",
                    number_width);
    out += pad_left(r.stddevs ? printf_double("%.7g", (*r.stddevs)[j]) : "",
                    number_width);
    out += '\n';
  }

  // A matrix section's title and column heads; returns the cell width,
  // at least `narrowest` and wide enough for every name.
  auto matrix_head = [&](const char* title, std::size_t narrowest) {
    std::size_t cell_width = narrowest;
    for (const std::string& v : names) {
      cell_width = std::max(cell_width, characters(v) + 2);
    }
    out += title;
    out += std::string(name_width, ' ');
    for (const std::string& v : names) out += pad_left(v, cell_width);
    out += '\n';
    return cell_width;
  };
  if (r.packed_corr) {
    const std::vector<double>* p_values = r.inference && r.inference->p_values
                                              ? &*r.inference->p_values
                                              : nullptr;
    const std::size_t cell_width =
        matrix_head(p_values ? "\nCorrelations, p-values below (H0: rho = 0)\n"
                             : "\nCorrelations\n",
                    9);
    for (std::size_t i = 0; i < p; ++i) {
      out += pad_right(names[i], name_width);
      for (std::size_t j = 0; j < p; ++j) {
        out += pad_left(correlation_text(r.correlation(i, j)), cell_width);
      }
      out += '\n';
      if (p_values) {
        // The two-line cell: the p-value under its correlation; none on
        // the diagonal.
        std::string below(name_width, ' ');
        for (std::size_t j = 0; j < p; ++j) {
          below +=
              pad_left(i == j ? "" : p_value_text(Report::at(*p_values, i, j)),
                       cell_width);
        }
        below.erase(below.find_last_not_of(' ') + 1);
        out += below;
        out += '\n';
      }
    }
    if (r.inference && !p_values) out += r.inference->p_reason + "\n";
  }
  if (r.packed_cov) {
    const std::size_t cell_width = matrix_head("\nCovariances\n", 15);
    for (std::size_t i = 0; i < p; ++i) {
      out += pad_right(names[i], name_width);
      for (std::size_t j = 0; j < p; ++j) {
        out += pad_left(printf_double("%.7g", Report::at(*r.packed_cov, i, j)),
                        cell_width);
      }
      out += '\n';
    }
  }
}

std::string format_text(const Report& r) {
  Sink out;
  write_text(r, out);
  return out.text();
}

}  // namespace zolcorr
