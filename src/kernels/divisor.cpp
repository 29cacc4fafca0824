#include "kernels/divisor.h"

#include "module/host_calls.h"

namespace moxdrel {
namespace {

// The double nearest to 1e-4: with adjust 1, 'D' counts a sum of weights as
// one only when it lies within a few units in the last place of 1.
constexpr double kNegligibleFraction = 0.0001;

constexpr int32_t kAbortCode = 9999;
constexpr int32_t kAbortSub = -1;

}  // namespace

long double variance_divisor(const char* code, double nobs, double adjust,
                             double sumwt) {
  // An empty code has no second character; it is read as NUL.
  const char selector = code[0] == '\0' ? '\0' : code[1];
  long double divisor;
  switch (selector) {
    case 'F':
      divisor = static_cast<long double>(nobs) - adjust;
      break;
    case '\0':
    case ' ':
      divisor = nobs;
      break;
    case 'D': {
      // d, d * 0.0001 and the sum stay extended; the equality is exact.
      const long double d = static_cast<long double>(sumwt) - adjust;
      const long double shifted = adjust + d * kNegligibleFraction;
      divisor = shifted == adjust ? 0 : d;
      break;
    }
    case 'E':
    case 'G':
      divisor = sumwt;
      break;
    default:
      host_print("ERROR: impossible vardef, was %8s.", code);
      host_abort(kAbortCode, kAbortSub);
      return 0;
  }
  return divisor < 0 ? 0 : divisor;
}

}  // namespace moxdrel
