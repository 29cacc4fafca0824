// The variance-definition codes and the divisor each selects, as the options
// accept them and the report names them.
#ifndef ZOLCORR_VARDEF_H
#define ZOLCORR_VARDEF_H

#include <string>

namespace zolcorr {

// The variance-definition codes --vardef accepts.
extern const char* const kVardefCodes[5];

// The divisor a variance-definition code selects, as the report names it
// ("N - 1", "N", "sum of weights - 1", "sum of weights"), or null for a code
// the module rejects. Only the code's second character decides; a one-
// character code and one whose second character is a blank mean N.
const char* divisor_name(const std::string& vardef, bool uncorrected);

}  // namespace zolcorr

#endif  // ZOLCORR_VARDEF_H
