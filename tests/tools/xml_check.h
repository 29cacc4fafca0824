// A small XML well-formedness check for the heatmap tests: one root element,
// tags that nest and match, quoted and unique attributes, and only the five
// predefined entities or character references after '&'. It does not read
// DTDs; the heatmap has none.
#ifndef ZOLCORR_TESTS_XML_CHECK_H
#define ZOLCORR_TESTS_XML_CHECK_H

#include <set>
#include <string>
#include <vector>

namespace zolcorr_test {

// Empty when `xml` is well-formed, else what is wrong and where.
inline std::string xml_error(const std::string& xml) {
  // i is the one cursor shared by every lambda below; each helper advances it, and at() reports
  // its value at the moment of the error.
  std::size_t i = 0;
  const std::size_t n = xml.size();
  auto at = [&](const std::string& what) {
    return what + " at offset " + std::to_string(i);
  };
  // Bytes of 0x80 and above are taken as name characters, so UTF-8 names pass without being
  // decoded.
  auto is_name_start = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
           c == ':' || static_cast<unsigned char>(c) >= 0x80;
  };
  auto is_name_char = [&](char c) {
    return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
  };
  // When the first character cannot start a name, i does not move and the result is empty, which
  // each caller treats as an error.
  auto read_name = [&]() {
    std::size_t begin = i;
    if (i < n && is_name_start(xml[i])) {
      ++i;
      while (i < n && is_name_char(xml[i])) ++i;
    }
    return xml.substr(begin, i - begin);
  };
  auto skip_space = [&]() {
    while (i < n && (xml[i] == ' ' || xml[i] == '\t' || xml[i] == '\n' ||
                     xml[i] == '\r')) {
      ++i;
    }
  };
  // Checks the reference that starts at xml[i] == '&' and moves past it.
  auto reference = [&]() -> std::string {
    // The next ';' anywhere ends the body, so "&amp x;" yields the body "amp x" and fails the
    // named check.
    std::size_t end = xml.find(';', i);
    if (end == std::string::npos) return at("unterminated reference");
    std::string body = xml.substr(i + 1, end - i - 1);
    static const std::set<std::string> kNamed = {"amp", "lt", "gt", "quot",
                                                 "apos"};
    bool ok = kNamed.count(body) > 0;
    // A body of just "#" is excluded by the size test and reported as a bad reference; "#x" leaves
    // no digits and also fails.
    if (!ok && body.size() > 1 && body[0] == '#') {
      std::string digits = body.substr(body[1] == 'x' ? 2 : 1);
      ok = !digits.empty();
      for (char c : digits) {
        // Hex letters count only after a lowercase 'x': "&#x1F;" passes, while "&#1F;" and
        // "&#X1F;" fail.
        bool hex = body[1] == 'x' &&
                   ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
        if (!(c >= '0' && c <= '9') && !hex) ok = false;
      }
    }
    if (!ok) return at("bad reference &" + body + ";");
    i = end + 1;
    return "";
  };

  // A declaration is recognised only at offset 0; "<?" anywhere else reaches read_name, finds '?'
  // and is reported as a bad tag name.
  if (xml.compare(0, 5, "<?xml") == 0) {
    std::size_t end = xml.find("?>");
    if (end == std::string::npos) return "unterminated XML declaration";
    i = end + 2;
  }
  std::vector<std::string> open;
  bool root_seen = false;
  while (i < n) {
    char c = xml[i];
    if (c == '<') {
      if (xml.compare(i, 4, "<!--") == 0) {
        std::size_t end = xml.find("-->", i + 4);
        if (end == std::string::npos) return at("unterminated comment");
        i = end + 3;
        continue;
      }
      if (xml.compare(i, 2, "</") == 0) {
        i += 2;
        std::string name = read_name();
        skip_space();
        if (i >= n || xml[i] != '>') return at("bad end tag");
        // Start tags never push an empty name, so an end tag with no name never matches.
        if (open.empty() || open.back() != name) {
          return at("end tag </" + name + "> does not match");
        }
        open.pop_back();
        ++i;
        continue;
      }
      ++i;
      // A start tag met after the root has closed, with nothing left open, is a second root.
      if (open.empty() && root_seen) return at("a second root element");
      std::string name = read_name();
      if (name.empty()) return at("bad tag name");
      std::set<std::string> attributes;
      for (;;) {
        std::size_t before = i;
        skip_space();
        if (i >= n) return at("unterminated tag");
        if (xml[i] == '>' || xml.compare(i, 2, "/>") == 0) break;
        // before marks where the tag name or the last closing quote ended, so an attribute glued
        // to either, as in <a b="1"c="2">, is rejected.
        if (i == before) return at("no space before an attribute");
        std::string attribute = read_name();
        if (attribute.empty()) return at("bad attribute name");
        if (!attributes.insert(attribute).second) {
          return at("repeated attribute " + attribute);
        }
        skip_space();
        if (i >= n || xml[i] != '=') return at("attribute without '='");
        ++i;
        skip_space();
        if (i >= n || (xml[i] != '"' && xml[i] != '\'')) {
          return at("unquoted attribute value");
        }
        char quote = xml[i++];
        while (i < n && xml[i] != quote) {
          // '<' is not allowed in an attribute value, while '>' is left through.
          if (xml[i] == '<') return at("'<' in an attribute value");
          if (xml[i] == '&') {
            std::string error = reference();
            if (!error.empty()) return error;
          } else {
            ++i;
          }
        }
        if (i >= n) return at("unterminated attribute value");
        ++i;
      }
      root_seen = true;
      // Here i is on '>' or on the '/' of "/>"; a self-closing element is never pushed but still
      // counts as the root.
      if (xml[i] == '/') {
        i += 2;
      } else {
        open.push_back(name);
        ++i;
      }
      continue;
    }
    // Outside the root only whitespace may appear between tags; comments were already taken above.
    if (open.empty()) {
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
        return at("text outside the root element");
      }
      ++i;
      continue;
    }
    if (c == '&') {
      std::string error = reference();
      if (!error.empty()) return error;
      continue;
    }
    // The i >= 2 check keeps i - 2 from wrapping below zero before the look back for "]]".
    if (c == '>' && i >= 2 && xml.compare(i - 2, 2, "]]") == 0) {
      return at("]]> in text");
    }
    ++i;
  }
  // Only the innermost unclosed element is named.
  if (!open.empty()) return "element <" + open.back() + "> not closed";
  if (!root_seen) return "no root element";
  return "";
}

}  // namespace zolcorr_test

#endif  // ZOLCORR_TESTS_XML_CHECK_H
