#include "number.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>

namespace zolcorr {
namespace {

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return text.substr(begin, end - begin);
}

// Whether a decimal number that from_chars found out of range lies above
// the largest double (otherwise it lies below the smallest denormal). The
// text has been accepted by from_chars, so it is digits, at most one point
// and an optional exponent. The magnitude's decimal order is the position of
// the first nonzero digit relative to the point plus the exponent.
bool beyond_largest(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  int64_t order = 0;  // digits of the integer part after leading zeros
  bool seen_nonzero = false;
  bool after_point = false;
  int64_t zeros_after_point = 0;  // zeros between the point and first nonzero
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '.') {
      after_point = true;
    } else if (c >= '0' && c <= '9') {
      if (c != '0') seen_nonzero = true;
      if (!after_point && seen_nonzero) ++order;
      if (after_point && !seen_nonzero) ++zeros_after_point;
    } else {
      break;  // 'e' or 'E'
    }
  }
  if (!seen_nonzero) return false;
  if (order == 0) order = -zeros_after_point;
  int64_t exponent = 0;
  if (i < text.size()) {
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      negative = text[i] == '-';
      ++i;
    }
    for (; i < text.size(); ++i) {
      // Saturate: anything past a few thousand decides the sign already.
      if (exponent < 1000000) exponent = exponent * 10 + (text[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return order + exponent > 0;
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
  if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-') {
    digits.remove_prefix(1);
  }
  const char* first = digits.data();
  const char* last = first + digits.size();
  double parsed = 0.0;
  std::from_chars_result r =
      std::from_chars(first, last, parsed, std::chars_format::general);
  if (r.ptr != last) return CellKind::text;
  if (r.ec == std::errc::result_out_of_range) {
    bool negative = digits[0] == '-';
    if (beyond_largest(digits)) {
      parsed = std::numeric_limits<double>::infinity();
    } else {
      parsed = 0.0;
    }
    if (negative) parsed = -parsed;
  } else if (r.ec != std::errc()) {
    return CellKind::text;
  }
  value = parsed;
  return CellKind::number;
}

void append_shortest(std::string& out, double value) {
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
  return ((bits >> 52) & 0x7ff) != 0x7ff;
}

}  // namespace zolcorr
