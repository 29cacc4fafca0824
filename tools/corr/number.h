// Numbers in and out of text. Reading is correctly rounded and does not
// depend on the locale (std::from_chars); writing gives the shortest text
// that reads back to the same bits (std::to_chars).
#ifndef ZOLCORR_NUMBER_H
#define ZOLCORR_NUMBER_H

#include <string>
#include <string_view>
#include <vector>

namespace zolcorr {

enum class CellKind {
  number,   // a decimal number, "inf", "nan" and their signed forms
  missing,  // an empty cell, "." or "NA"
  text,     // anything else
};

// Classifies one CSV cell and, for a number, stores its value in `value`.
// Blanks and tabs around the cell are ignored, a leading '+' is allowed.
// A number too large for a double reads as an infinity and one too small as
// a zero of its sign: the correctly rounded results.
CellKind parse_cell(std::string_view cell, double& value);
// A cell without the blanks and tabs around it.
std::string_view trim_cell(std::string_view cell);

// The same with `missing` (trimmed cells, compared exactly) in place of "."
// and "NA"; an empty cell is missing whatever the list.
CellKind parse_cell(std::string_view cell, double& value,
                    const std::vector<std::string>& missing);

// The shortest decimal text that reads back to the same double, e.g. "0.1",
// "1e+300", "-0", "nan", "inf".
std::string shortest(double value);
void append_shortest(std::string& out, double value);

// True when the eleven exponent bits are not all ones.
bool is_finite(double value);

}  // namespace zolcorr

#endif  // ZOLCORR_NUMBER_H
