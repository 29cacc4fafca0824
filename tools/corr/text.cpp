/*
 * Checks and measures UTF-8 and escapes text for XML. utf8_length decodes one sequence from its
 * lead byte, checking the continuation bytes, the shortest form, the U+10FFFF ceiling and
 * surrogates. characters and xml_escape both step through a string with it, moving one byte past
 * anything it rejects.
 */
#include "text.h"

#include <cstdint>

namespace zolcorr {

std::size_t utf8_length(const std::string& s, std::size_t i) {
  // Requires i < s.size().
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
  // 0x7f >> n keeps the lead byte's payload bits: 0x1f for n = 2, 0x0f for 3, 0x07 for 4. For C3
  // A9 this gives (0x03 << 6) | 0x29 = 0xE9, which is at least 0x80, so the length is 2. C0 80
  // decodes to 0, is below the minimum and is rejected.
  uint32_t code = c & (0x7f >> n);
  for (std::size_t k = 1; k < n; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xc0) != 0x80) return 0;
    code = (code << 6) | (d & 0x3f);
  }
  if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
    return 0;
  }
  return n;
}

std::size_t characters(const std::string& s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) {
    std::size_t k = utf8_length(s, i);
    // A rejected byte counts as one character and moves one byte on.
    i += k == 0 ? 1 : k;
  }
  return n;
}

std::string xml_escape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '&':
        out += "&amp;";
        ++i;
        continue;
      case '<':
        out += "&lt;";
        ++i;
        continue;
      case '>':
        out += "&gt;";
        ++i;
        continue;
      case '"':
        out += "&quot;";
        ++i;
        continue;
      case '\'':
        out += "&apos;";
        ++i;
        continue;
      default:
        break;
    }
    // Control bytes are caught before decoding, so tab and newline also become '?'.
    if (c < 0x20 || c == 0x7f) {
      out.push_back('?');
      ++i;
      continue;
    }
    std::size_t n = utf8_length(s, i);
    if (n == 0) {
      // Each rejected byte gets its own U+FFFD, so a broken three-byte sequence can yield several.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s, i, n);
      i += n;
    }
  }
  return out;
}

}  // namespace zolcorr
