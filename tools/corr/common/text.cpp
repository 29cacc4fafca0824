/*
 * Turns names and values into the text the reports and messages show. utf8_length validates UTF-8,
 * and the escapers, the character counter and the JSON name writer all build on it. Well-formed
 * sequences are kept whole and other bytes become \xHH, so the output stays valid UTF-8. Number
 * text for the writers and group labels complete the file.
 */
#include "common/text.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "common/number.h"

namespace zolcorr {

std::size_t utf8_length(const std::string& s, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  std::size_t n;
  uint32_t min;
  if (c < 0x80) return 1;
  if ((c & 0xe0) == 0xc0) {
    n = 2;
    min = 0x80;
  } else if ((c & 0xf0) == 0xe0) {
    n = 3;
    min = 0x800;
  } else if ((c & 0xf8) == 0xf0) {
    n = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  // 0x7f >> n keeps the lead byte's payload bits: 5, 4 or 3 for 2-, 3- or 4-byte forms. For
  // example, C3 A9 gives 3<<6 | 0x29 = 0xE9.
  uint32_t code = c & (0x7f >> n);
  for (std::size_t k = 1; k < n; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xc0) != 0x80) return 0;
    code = (code << 6) | (d & 0x3f);
  }
  // Rejects overlong forms (C0 80 decodes to 0, below the 0x80 floor), code points past U+10FFFF
  // and surrogates.
  if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
    return 0;
  }
  return n;
}

std::size_t characters(const std::string& s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) {
    std::size_t k = utf8_length(s, i);
    // A byte that starts no valid sequence still advances by one and counts as one character, so
    // the loop always ends.
    i += k == 0 ? 1 : k;
  }
  return n;
}

namespace {

const char kHex[] = "0123456789abcdef";

void append_hex_byte(std::string& out, unsigned char c) {
  out += "\\x";
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

// `s` with control characters as \n, \t, \r or \xHH and bytes that are not
// UTF-8 as \xHH; a backslash doubled when `double_backslash`.
std::string escaped(const std::string& s, bool double_backslash) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      append_hex_byte(out, c);
    } else if (c == '\\' && double_backslash) {
      out += "\\\\";
    } else if (c >= 0x80) {
      const std::size_t n = utf8_length(s, i);
      if (n == 0) {
        append_hex_byte(out, c);
      } else {
        out.append(s, i, n);
        i += n;
        continue;
      }
    } else {
      out.push_back(static_cast<char>(c));
    }
    ++i;
  }
  return out;
}

}  // namespace

std::string xml_escape(const std::string& s) {
  std::string out;
  // Entities are applied to printable()'s output, which adds only backslashes, letters and digits,
  // so no entity is escaped twice.
  for (char ch : printable(s)) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(ch);
    }
  }
  return out;
}

std::string printable(const std::string& s) { return escaped(s, false); }

std::string printable_name(const std::string& s) { return escaped(s, true); }

std::string utf8_name(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // Unlike escaped(), control bytes pass through for the JSON writer. Only the backslash and
    // bytes outside UTF-8 change: a lone 0xFF becomes \xff.
    const std::size_t n = c < 0x80 ? 1 : utf8_length(s, i);
    if (c == '\\') {
      out += "\\\\";
    } else if (n == 0) {
      append_hex_byte(out, c);
    } else {
      out.append(s, i, n);
      i += n;
      continue;
    }
    ++i;
  }
  return out;
}

void append_number(std::string& out, double value) {
  constexpr double kLargestExact = 9007199254740992.0;  // 2^53
  // Tested first because -0.0 equals its floor and would print "0" through %lld.
  if (value == 0.0 && std::signbit(value)) {
    out += "-0.0";
  } else if (value == std::floor(value) && std::fabs(value) <= kLargestExact) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(value));
    out += buffer;
  } else {
    append_shortest(out, value);
  }
}

std::string group_label(const std::vector<std::string>& by,
                        const std::vector<std::string>& key) {
  std::string s;
  // Stops at the shorter list, so a key with fewer values than `by` labels only its first parts.
  for (std::size_t i = 0; i < by.size() && i < key.size(); ++i) {
    if (i > 0) s += ", ";
    // An empty value is a missing one (grouping.h).
    s += printable_name(by[i]) + "=" +
         (key[i].empty() ? std::string("(missing)") : printable_name(key[i]));
  }
  return s;
}

}  // namespace zolcorr
