// The report for a reader: what was asked, the host's messages, then the
// table of N, sum of weights, mean and standard deviation and the
// correlation matrix, in aligned columns. Means and standard deviations keep
// seven significant digits, correlations four decimals; the JSON and CSV
// formats carry every bit.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "number.h"
#include "report.h"
#include "text.h"

namespace zolcorr {
namespace {

// Non-finite values skip snprintf: NaN prints ".", and infinities print "inf" or "-inf". snprintf
// cuts longer output to the 64-byte buffer.
std::string printf_double(const char* format, double value) {
  if (!is_finite(value))
    return std::isnan(value) ? "." : value > 0 ? "inf" : "-inf";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// A count such as N: an integer when it is one, else seven digits.
std::string count_text(double value) {
  // Whole numbers below 1e15 print without decimals, so 1234 gives "1234". A value such as 12.5 or
  // 1e15 falls to %.7g, giving "12.5" or "1e+15".
  if (is_finite(value) && value == std::floor(value) &&
      std::fabs(value) < 1e15) {
    return printf_double("%.0f", value);
  }
  return printf_double("%.7g", value);
}

// Padding counts characters, so names in UTF-8 line up too.
std::string pad_left(const std::string& s, std::size_t width) {
  std::size_t n = characters(s);
  // A string already as wide as `width` comes back uncut, so a long name pushes the later columns
  // right.
  return n >= width ? s : std::string(width - n, ' ') + s;
}

std::string pad_right(const std::string& s, std::size_t width) {
  std::size_t n = characters(s);
  return n >= width ? s : s + std::string(width - n, ' ');
}

void line(std::string& out, const char* label, const std::string& value) {
  // Labels pad to 14 characters so the values line up; "Sum of weights" is exactly 14 and gets no
  // padding.
  out += pad_right(label, 14);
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

}  // namespace

std::string format_text(const Report& r) {
  std::string out;
  line(out, "Data set",
       r.dataset + " (" + r.source + ", " + std::to_string(r.rows) +
           (r.rows == 1 ? " row)" : " rows)"));
  line(out, "Variables", join(r.variables));
  if (!r.freq.empty()) line(out, "Frequency", r.freq);
  if (!r.weight.empty()) line(out, "Weight", r.weight);
  line(out, "Vardef",
       r.vardef +
           (r.uncorrected ? ", uncorrected" : ", corrected for the mean"));
  if (!r.pass.empty()) {
    line(out, "Pass",
         r.pass == "blocked"
             ? "blocked, " + std::to_string(r.block_rows) + " rows per block"
             : r.pass + ", one observation at a time");
  }

  if (!r.messages.empty()) {
    out += "\nMessages\n";
    for (const ReportMessage& m : r.messages) out += "  " + m.text + "\n";
  }
  if (!r.printed.empty()) {
    out += "\nPrinted by the module\n";
    for (const std::string& p : r.printed) out += "  " + p + "\n";
  }

  out += '\n';
  // With no result, the host ended the step: only the request, the messages and this line are
  // written.
  if (!r.result) {
    line(out, "Result",
         "none: the host ended the step (" + r.ended +
             (r.end_reason.empty() ? "" : ": " + r.end_reason) + ")");
    return out;
  }
  // A nonzero result shows its code, N and the sum of weights, with no table.
  if (*r.result != 0) {
    line(out, "Result",
         std::to_string(*r.result) + ": no result could be formed");
    line(out, "N", count_text(r.nobs));
    line(out, "Sum of weights", printf_double("%.7g", r.sumwt));
    return out;
  }
  line(out, "Result", "0");
  if (r.divisor) line(out, "Divisor", printf_double("%.7g", *r.divisor));

  const std::size_t p = r.variables.size();
  // The name column is at least 8 characters, for "Variable", plus 2 of gap; a longest name of 10
  // characters makes it 12.
  std::size_t name_width = 8;
  for (const std::string& v : r.variables) {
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
    out += pad_right(r.variables[j], name_width);
    out += pad_left(count_text(r.nobs), number_width);
    out += pad_left(printf_double("%.7g", r.sumwt), number_width);
    // A missing means or stddevs vector leaves padded blank cells.
    out += pad_left(r.means ? printf_double("%.7g", (*r.means)[j]) : "",
                    number_width);
    out += pad_left(r.stddevs ? printf_double("%.7g", (*r.stddevs)[j]) : "",
                    number_width);
    out += '\n';
  }

  if (r.corr) {
    // Each correlation cell is at least 9 wide, or the name's width plus 2 so headers fit. "%.4f"
    // of -1 is "-1.0000", 7 characters.
    std::size_t cell_width = 9;
    for (const std::string& v : r.variables) {
      cell_width = std::max(cell_width, characters(v) + 2);
    }
    out += "\nCorrelations\n";
    out += std::string(name_width, ' ');
    for (const std::string& v : r.variables) out += pad_left(v, cell_width);
    out += '\n';
    for (std::size_t i = 0; i < p; ++i) {
      out += pad_right(r.variables[i], name_width);
      for (std::size_t j = 0; j < p; ++j) {
        // corr is read as a full p by p matrix, row-major.
        out +=
            pad_left(printf_double("%.4f", (*r.corr)[i * p + j]), cell_width);
      }
      out += '\n';
    }
  }
  return out;
}

}  // namespace zolcorr
