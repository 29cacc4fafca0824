// Text helpers shared by the writers.
#ifndef ZOLCORR_TEXT_H
#define ZOLCORR_TEXT_H

#include <cstddef>
#include <string>

namespace zolcorr {

// The length of the well-formed UTF-8 sequence that starts at s[i], or 0 if
// none does (a stray continuation byte, an overlong form, a surrogate).
std::size_t utf8_length(const std::string& s, std::size_t i);

// Characters in `s`, counting a UTF-8 sequence (or a stray byte) as one:
// the width a name takes in a column of text.
std::size_t characters(const std::string& s);

// Text for XML character data and attribute values: markup characters as
// entities, control characters as '?', bytes that are not UTF-8 as U+FFFD.
std::string xml_escape(const std::string& s);

}  // namespace zolcorr

#endif  // ZOLCORR_TEXT_H
