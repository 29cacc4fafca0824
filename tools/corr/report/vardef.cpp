/*
 * Maps a variance-definition code to its divisor's name by the code's second character alone.
 */
#include "report/vardef.h"

namespace zolcorr {

const char* const kVardefCodes[5] = {"DF", "N", "WDF", "WEIGHT", "WGT"};

const char* divisor_name(const std::string& vardef, bool uncorrected) {
  // For example "WDF" gives 'D', so "sum of weights - 1" unless uncorrected, and "N" gives '\0',
  // so "N".
  const char second = vardef.size() > 1 ? vardef[1] : '\0';
  switch (second) {
    case 'F':
      return uncorrected ? "N" : "N - 1";
    case '\0':
    case ' ':
      return "N";
    case 'D':
      return uncorrected ? "sum of weights" : "sum of weights - 1";
    case 'E':
    case 'G':
      return "sum of weights";
    default:
      return nullptr;
  }
}

}  // namespace zolcorr
