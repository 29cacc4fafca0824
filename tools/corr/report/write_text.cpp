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
  if (p != p) return "\u2013";  // none for this pair (stats.h (7))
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

// What was asked: the group, the data set, the variables, the vardef, the
// method and the pass. `names` are the variables as they are shown.
void put_heading(Sink& out, const Report& r,
                 const std::vector<std::string>& names) {
  if (!r.by.empty()) {
    std::string key;
    for (std::size_t i = 0; i < r.by.size(); ++i) {
      // An empty value is a missing one (grouping.h).
      key += (i ? ", " : "") + printable_name(r.by[i]) + "=" +
             (r.group[i].empty() ? "(missing)" : printable_name(r.group[i]));
    }
    line(out, "Group", key);
  }
  line(out, "Data set",
       printable(r.dataset) + " (" + printable(r.source) + ", " +
           std::to_string(r.rows) + (r.rows == 1 ? " row)" : " rows)"));
  line(out, "Variables", join(names));
  if (!r.request.freq.empty()) {
    line(out, "Frequency", printable_name(r.request.freq));
  }
  if (!r.request.weight.empty()) {
    line(out, "Weight", printable_name(r.request.weight));
  }
  line(out, "Vardef", vardef_text(r));
  if (r.method == Method::spearman) {
    line(out, "Method", "Spearman (correlations of mid-ranks)");
  } else if (r.method == Method::kendall) {
    line(out, "Method", "Kendall's tau-b");
  }
  if (!r.partial_on.empty()) {
    std::vector<std::string> controls;
    for (const std::string& v : r.partial_on) {
      controls.push_back(printable_name(v));
    }
    line(out, "Partial on", join(controls) +
                                " (held constant; correlations are partial)");
  }
  if (r.pass) {
    line(out, "Pass",
         *r.pass == zol::Pass::blocked
             ? "blocked, " + std::to_string(r.block_rows) + " rows per block"
             : std::string(zol::to_string(*r.pass)) +
                   ", one observation at a time");
  }
}

// The module's messages and the lines it printed.
void put_messages(Sink& out, const Report& r) {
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
}

// The result line, and for a request without a result the counts it has;
// returns whether there are statistics to follow.
bool put_result(Sink& out, const Report& r) {
  out += '\n';
  if (!r.result) {
    line(out, "Result",
         std::string("none: the host ended the step (") + ending_name(r.ended) +
             (r.end_reason.empty() ? "" : ": " + printable(r.end_reason)) +
             ")");
    return false;
  }
  if (*r.result != 0) {
    line(out, "Result",
         std::to_string(*r.result) + ": no result could be formed");
    line(out, "N", count_text(r.nobs));
    line(out, "Sum of weights", printf_double("%.7g", r.sumwt));
    return false;
  }
  line(out, "Result", "0");
  if (r.divisor) line(out, "Divisor", printf_double("%.7g", *r.divisor));
  return true;
}

// The shown names of the variables and the width of the column that holds
// them, for the table and the matrices.
struct NameColumn {
  std::vector<std::string> names;
  std::size_t width = 0;
};

// One row per variable: N, sum of weights, mean and standard deviation.
void put_variable_table(Sink& out, const Report& r, const NameColumn& rows) {
  const std::size_t number_width = 16;
  out += '\n';
  out += pad_right("Variable", rows.width) + pad_left("N", number_width) +
         pad_left("Sum of weights", number_width) +
         pad_left("Mean", number_width) + pad_left("Std Dev", number_width) +
         '\n';
  for (std::size_t j = 0; j < rows.names.size(); ++j) {
    out += pad_right(rows.names[j], rows.width);
    out += pad_left(count_text(r.nobs), number_width);
    out += pad_left(printf_double("%.7g", r.sumwt), number_width);
    out += pad_left(r.means ? printf_double("%.7g", (*r.means)[j]) : "",
                    number_width);
    out += pad_left(r.stddevs ? printf_double("%.7g", (*r.stddevs)[j]) : "",
                    number_width);
    out += '\n';
  }
}

// A matrix section's title and column heads; returns the cell width, at
// least `narrowest` and wide enough for every name.
std::size_t put_matrix_head(Sink& out, const char* title,
                            std::size_t narrowest, const NameColumn& rows) {
  std::size_t cell_width = narrowest;
  for (const std::string& v : rows.names) {
    cell_width = std::max(cell_width, characters(v) + 2);
  }
  out += title;
  out += std::string(rows.width, ' ');
  for (const std::string& v : rows.names) out += pad_left(v, cell_width);
  out += '\n';
  return cell_width;
}

// The correlation matrix, with --pvalues each p-value under its
// correlation (and with --p-adjust the adjusted one under that), or the
// reason there are none; then the report's notes.
void put_correlations(Sink& out, const Report& r, const NameColumn& rows) {
  const std::size_t p = rows.names.size();
  const std::vector<double>* p_values = r.inference && r.inference->p_values
                                            ? &*r.inference->p_values
                                            : nullptr;
  const std::vector<double>* adjusted =
      p_values && r.inference->p_adjusted ? &*r.inference->p_adjusted
                                          : nullptr;
  const std::string title =
      !p_values ? "\nCorrelations\n"
      : adjusted
          ? std::string("\nCorrelations, p-values below (H0: rho = 0), "
                        "then p-values adjusted (") +
                p_adjust_name(r.inference->adjust) + ")\n"
          : std::string("\nCorrelations, p-values below (H0: rho = 0)\n");
  const std::size_t cell_width = put_matrix_head(out, title.c_str(), 9, rows);
  for (std::size_t i = 0; i < p; ++i) {
    out += pad_right(rows.names[i], rows.width);
    for (std::size_t j = 0; j < p; ++j) {
      out += pad_left(correlation_text(r.correlation(i, j)), cell_width);
    }
    out += '\n';
    // The two- or three-line cell: the p-value under its correlation, then
    // the adjusted one; none on the diagonal.
    for (const std::vector<double>* values : {p_values, adjusted}) {
      if (!values) continue;
      std::string below(rows.width, ' ');
      for (std::size_t j = 0; j < p; ++j) {
        below +=
            pad_left(i == j ? "" : p_value_text(Report::at(*values, i, j)),
                     cell_width);
      }
      below.erase(below.find_last_not_of(' ') + 1);
      out += below;
      out += '\n';
    }
  }
  if (r.inference && !p_values) out += r.inference->p_reason + "\n";
  for (const std::string& note : r.notes) {
    out += "Note: " + printable(note) + "\n";
  }
}

void put_covariances(Sink& out, const Report& r, const NameColumn& rows) {
  const std::size_t p = rows.names.size();
  const std::size_t cell_width =
      put_matrix_head(out, "\nCovariances\n", 15, rows);
  for (std::size_t i = 0; i < p; ++i) {
    out += pad_right(rows.names[i], rows.width);
    for (std::size_t j = 0; j < p; ++j) {
      out += pad_left(printf_double("%.7g", Report::at(*r.packed_cov, i, j)),
                      cell_width);
    }
    out += '\n';
  }
}

}  // namespace

void write_text(const Report& r, Sink& out) {
  // Every name as it is shown: control characters, backslashes and bytes
  // outside UTF-8 escaped.
  NameColumn rows;
  rows.names.reserve(r.request.variables.size());
  for (const std::string& v : r.request.variables) {
    rows.names.push_back(printable_name(v));
  }
  put_heading(out, r, rows.names);
  put_messages(out, r);
  if (!put_result(out, r)) return;

  rows.width = 8;
  for (const std::string& v : rows.names) {
    rows.width = std::max(rows.width, characters(v));
  }
  rows.width += 2;
  put_variable_table(out, r, rows);
  if (r.packed_corr) put_correlations(out, r, rows);
  if (r.packed_cov) put_covariances(out, r, rows);
}

std::string format_text(const Report& r) {
  Sink out;
  write_text(r, out);
  return out.text();
}

}  // namespace zolcorr
