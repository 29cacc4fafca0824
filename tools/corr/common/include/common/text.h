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

// Text for XML character data and attribute values: printable(s) with the
// markup characters as entities.
std::string xml_escape(const std::string& s);

// A message or path made safe for one line of a terminal: a newline, tab or
// carriage return as \n, \t or \r, any other control character (ESC, DEL,
// ...) and any byte that is not part of well-formed UTF-8 as \xHH.
// Everything else, UTF-8 and the backslash included, is kept as it is.
std::string printable(const std::string& s);

// A name or a group's value as the text report, messages and the heatmap
// show it: printable() with the backslash doubled as well, so that two
// different names never look the same (a name holding "a\nb" shows as
// a\\nb, one holding a newline as a\nb).
std::string printable_name(const std::string& s);

// A name in valid UTF-8 for JSON, which carries control characters exactly
// but no bytes outside UTF-8: the backslash doubled and such a byte as \xHH,
// so that two different names stay two different strings.
std::string utf8_name(const std::string& s);

// A finite double in the form the JSON and CSV writers give it: an integer
// of magnitude up to 2^53 as plain digits ("20000000", never "2e+07"),
// negative zero as "-0.0" (so that readers that take "-0" for the integer 0
// keep the sign), anything else in shortest round-trip form.
void append_number(std::string& out, double value);

// "region=North, year=2020": a group's key for messages, its parts as
// printable_name() shows them; an empty value (a missing one) reads
// "(missing)".
std::string group_label(const std::vector<std::string>& by,
                        const std::vector<std::string>& key);

}  // namespace zolcorr

#endif  // ZOLCORR_TEXT_H
