/*
 * Classifies CSV cells as numbers, missing values, text or out-of-range numbers, recognises
 * numbers written with locale separators, and writes doubles in shortest form. parse_cell trims
 * blanks, checks the missing tokens, drops a leading '+' and gives the rest to fast_float, which
 * must consume every character.
 */
#include "common/number.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "fast_float/fast_float.h"

namespace zolcorr {
namespace {

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return text.substr(begin, end - begin);
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// Digits from `i`; returns how many.
std::size_t digits_at(std::string_view t, std::size_t& i) {
  const std::size_t from = i;
  while (i < t.size() && digit(t[i])) ++i;
  return i - from;
}

// "d{1,3}(S ddd)+" from `i`, S the separator; returns the groups.
std::size_t groups_at(std::string_view t, std::size_t& i, char separator) {
  std::size_t j = i;
  const std::size_t lead = digits_at(t, j);
  if (lead == 0 || lead > 3) return 0;
  std::size_t groups = 0;
  while (j < t.size() && t[j] == separator) {
    std::size_t k = j + 1;
    if (digits_at(t, k) != 3) break;
    j = k;
    ++groups;
  }
  if (groups > 0) i = j;
  return groups;
}

}  // namespace

std::string_view trim_cell(std::string_view cell) { return trim(cell); }

CellKind parse_cell(std::string_view cell, double& value) {
  static const std::vector<std::string> kDefault = {".", "NA"};
  return parse_cell(cell, value, kDefault);
}

CellKind parse_cell(std::string_view cell, double& value,
                    const std::vector<std::string>& missing) {
  std::string_view text = trim(cell);
  if (text.empty()) return CellKind::missing;
  for (const std::string& token : missing) {
    if (text == token) return CellKind::missing;
  }
  std::string_view digits = text;
  // The '+' is kept when '-' follows, so "+-1" never becomes "-1".
  if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-') {
    digits.remove_prefix(1);
  }
  const char* first = digits.data();
  const char* last = first + digits.size();
  double parsed = 0.0;
  const fast_float::from_chars_result r =
      fast_float::from_chars(first, last, parsed);
  if (r.ec != std::errc() || r.ptr != last) return CellKind::text;
  // fast_float gives infinity for a decimal past the largest double. A leading digit or '.' tells
  // that case from a spelled "inf" or "nan", which stay numbers: "1e400" is out_of_range, "-inf" a
  // number.
  if (!is_finite(parsed)) {
    const char lead = digits[0] == '-' ? digits[1] : digits[0];
    if (digit(lead) || lead == '.') return CellKind::out_of_range;
  }
  value = parsed;
  return CellKind::number;
}

LocaleLook locale_look(std::string_view cell) {
  std::string_view t = trim(cell);
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.remove_prefix(1);
  std::size_t i = 0;
  // 1,234,567 or 1,234.5: thousands; 1,234 alone: either.
  const std::size_t comma_groups = groups_at(t, i, ',');
  if (comma_groups > 0) {
    // One comma group with nothing after it ("1,234") fits both readings; two or more can only be
    // thousands.
    if (i == t.size()) {
      return comma_groups == 1 ? LocaleLook::either : LocaleLook::thousands;
    }
    if (t[i] == '.') {
      ++i;
      if (digits_at(t, i) > 0 && i == t.size()) return LocaleLook::thousands;
    }
    return LocaleLook::none;
  }
  // 1.234,5 or 1,5: a decimal comma.
  i = 0;
  // The group count is ignored. Dot groups only advance `i`, so "1.234,5" and "1,5" both reach the
  // comma check. If `i` is still 0, plain leading digits must be read instead.
  groups_at(t, i, '.');
  if (i == 0 && digits_at(t, i) == 0) return LocaleLook::none;
  if (i < t.size() && t[i] == ',') {
    ++i;
    if (digits_at(t, i) > 0 && i == t.size()) return LocaleLook::decimal_comma;
  }
  return LocaleLook::none;
}

void append_shortest(std::string& out, double value) {
  // 32 bytes holds any double's shortest form, at most 24 characters as in
  // -2.2250738585072014e-308.
  char buffer[32];
  std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, r.ptr);
}

std::string shortest(double value) {
  std::string out;
  append_shortest(out, value);
  return out;
}

bool is_finite(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // An exponent field of all ones marks infinity and NaN; memcpy reads the bits without aliasing
  // the double.
  return ((bits >> 52) & 0x7ff) != 0x7ff;
}

}  // namespace zolcorr
