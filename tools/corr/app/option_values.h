// The values of zolcorr's options read in the tool's own words: numbers as
// the tool reads cells (decimal, correctly rounded; no hexadecimal), one
// message for each kind of fault, and the nearest name for a misspelt option.
#ifndef ZOLCORR_OPTION_VALUES_H
#define ZOLCORR_OPTION_VALUES_H

#include <cstdint>
#include <string>
#include <vector>

namespace zolcorr {

// A finite decimal number strictly between `low` and `high`. Throws
// std::invalid_argument saying what is wrong: not a number, not finite, or
// outside the interval.
double number_between(const std::string& text, double low, double high);

// A whole number from `low` to `high`, both included. Throws
// std::invalid_argument: not a number, not a whole number, or out of range.
int64_t whole_number_from_to(const std::string& text, int64_t low,
                             int64_t high);

// The one of `names` nearest to `given` (at most two edits away, or one
// that `given` begins or ends), "" when none is near.
std::string nearest_name(const std::string& given,
                         const std::vector<std::string>& names);

}  // namespace zolcorr

#endif  // ZOLCORR_OPTION_VALUES_H
