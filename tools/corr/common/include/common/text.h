// Text helpers shared by the reader, the writers and the messages.
#ifndef ZOLCORR_TEXT_H
#define ZOLCORR_TEXT_H

#include <cstddef>
#include <string>
#include <vector>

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

// A name or message made safe for one line of a terminal: a newline, tab or
// carriage return as \n, \t or \r, any other control character (ESC, DEL,
// ...) as \xHH. Everything else, UTF-8 included, is kept as it is.
std::string printable(const std::string& s);

// A finite double in the form the JSON and CSV writers give it: an integer
// of magnitude up to 2^53 as plain digits ("20000000", never "2e+07"),
// negative zero as "-0.0" (so that readers that take "-0" for the integer 0
// keep the sign), anything else in shortest round-trip form.
void append_number(std::string& out, double value);

// "region=North, year=2020": a group's key for messages.
std::string group_label(const std::vector<std::string>& by,
                        const std::vector<std::string>& key);

}  // namespace zolcorr

#endif  // ZOLCORR_TEXT_H
