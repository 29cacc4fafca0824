/*
 * Writes one line to standard error, dropping notes while quiet and putting the group after a
 * note's six-character prefix, as "note: [g1] x".
 */
#include "app/console.h"

#include <cstdio>

#include "common/text.h"

namespace zolcorr {

void Console::say(const std::string& line) const {
  const bool note = line.rfind("note: ", 0) == 0 || line.rfind("NOTE: ", 0) == 0;
  if (quiet_ && note) return;
  std::string text = line;
  if (!group_.empty()) {
    text = note ? line.substr(0, 6) + "[" + group_ + "] " + line.substr(6)
                : "[" + group_ + "] " + line;
  }
  std::fprintf(stderr, "zolcorr: %s\n", printable(text).c_str());
}

}  // namespace zolcorr
