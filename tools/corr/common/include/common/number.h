// Numbers in and out of text. Reading is correctly rounded and does not
// depend on the locale (fast_float); writing gives the shortest text that
// reads back to the same bits (std::to_chars).
#ifndef ZOLCORR_NUMBER_H
#define ZOLCORR_NUMBER_H

#include <string>
#include <string_view>
#include <vector>

namespace zolcorr {

enum class CellKind {
  number,        // a decimal number, or a non-finite spelling (see below)
  missing,       // an empty cell, "." or "NA"
  text,          // anything else
  out_of_range,  // a decimal number beyond the largest double (1e400)
};

// Classifies one CSV cell and, for a number, stores its value in `value`.
// Blanks (spaces, tabs) around the cell are ignored, a leading '+' is
// allowed. "inf", "infinity", "nan" and "nan(chars)", in any case and with
// an optional sign, are the non-finite numbers. A number too small for a
// double reads as its correctly rounded value (a subnormal or a zero of its
// sign); one too large is out_of_range.
CellKind parse_cell(std::string_view cell, double& value);
// A cell without the blanks and tabs around it.
std::string_view trim_cell(std::string_view cell);

// The same with `missing` (trimmed cells, compared exactly) in place of "."
// and "NA"; an empty cell is missing whatever the list.
CellKind parse_cell(std::string_view cell, double& value,
                    const std::vector<std::string>& missing);

// How a cell of text may be a number written for a locale.
enum class LocaleLook {
  none,
  decimal_comma,  // "1,5", "1.234,5"
  thousands,      // "1,234,567", "1,234.5"
  either,         // "1,234": a decimal comma or a thousands separator
};
LocaleLook locale_look(std::string_view cell);

// The shortest decimal text that reads back to the same double, e.g. "0.1",
// "1e+300", "-0", "nan", "inf".
std::string shortest(double value);
void append_shortest(std::string& out, double value);

// True when the eleven exponent bits are not all ones.
bool is_finite(double value);

}  // namespace zolcorr

#endif  // ZOLCORR_NUMBER_H
