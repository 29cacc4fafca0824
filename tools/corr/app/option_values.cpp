/*
 * Turns option text into checked numbers and suggests an option name for one misspelt. decimal
 * reads the text with the same cell parser the data uses. It rejects empty, missing, text,
 * out-of-range and non-finite values. number_between and whole_number_from_to add range checks on
 * top of it. nearest_name scores candidates by edit distance and lets a name that begins or ends
 * with the given text score as close.
 */
#include "option_values.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "common/number.h"

namespace zolcorr {
namespace {

// A number as the tool reads a cell; throws when the text is none.
double decimal(const std::string& text) {
  double value = 0;
  const CellKind kind = parse_cell(text, value, {});
  // An empty string is refused here explicitly, whatever parse_cell would call it.
  if (text.empty() || kind == CellKind::missing || kind == CellKind::text) {
    throw std::invalid_argument("\"" + text + "\" is not a number");
  }
  if (kind == CellKind::out_of_range || !is_finite(value)) {
    throw std::invalid_argument("\"" + text + "\" is not a finite number");
  }
  return value;
}

// Levenshtein distance kept in one row. row[j] holds the distance from a[0..i) to b[0..j), and
// `diagonal` saves the previous row's row[j-1] before it is overwritten. Example: "--alpah" to
// "--alpha" is 2, two substitutions.
std::size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                         diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

double number_between(const std::string& text, double low, double high) {
  const double value = decimal(text);
  // The negated test keeps both ends excluded, so --alpha 0 or 1 fails.
  if (!(value > low && value < high)) {
    throw std::invalid_argument(
        shortest(value) + " is out of range: it must lie between " +
        shortest(low) + " and " + shortest(high) + ", both excluded");
  }
  return value;
}

int64_t whole_number_from_to(const std::string& text, int64_t low,
                             int64_t high) {
  const double value = decimal(text);
  // Checked on the double itself: 3.0 passes and 3.5 fails.
  if (value != std::floor(value)) {
    throw std::invalid_argument("\"" + text + "\" is not a whole number");
  }
  // Compared as doubles. The bounds used here (the INT32 limits, 2^40) convert exactly, so the
  // range is exact too.
  if (!(value >= static_cast<double>(low) &&
        value <= static_cast<double>(high))) {
    throw std::invalid_argument("\"" + text + "\" is out of range: from " +
                                std::to_string(low) + " to " +
                                std::to_string(high));
  }
  return static_cast<int64_t>(value);
}

std::string nearest_name(const std::string& given,
                         const std::vector<std::string>& names) {
  std::string best;
  // Starting at 3 allows only distances 0 to 2. On a tie the earlier name in `names` stays.
  std::size_t best_distance = 3;
  for (const std::string& name : names) {
    std::size_t d = edit_distance(given, name);
    // The given text must have at least four characters and be a strict prefix or suffix of the
    // name. Example: "--thr" is 4 edits from "--threads" but scores 2, so it is suggested.
    const bool affix = given.size() >= 4 && name.size() > given.size() &&
                       (name.compare(0, given.size(), given) == 0 ||
                        name.compare(name.size() - given.size(), given.size(),
                                     given) == 0);
    if (affix) d = std::min<std::size_t>(d, 2);
    if (d < best_distance) {
      best_distance = d;
      best = name;
    }
  }
  return best;
}

}  // namespace zolcorr
