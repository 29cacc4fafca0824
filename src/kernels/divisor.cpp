#include "kernels/divisor.h"

namespace moxdrel {
namespace {

// The double nearest to 1e-4: with adjust 1, 'D' counts a sum of weights as
// one only when it lies within a few units in the last place of 1.
constexpr double kNegligibleFraction = 0.0001;

}  // namespace

bool variance_divisor(const char* code, double nobs, double adjust,
                      double sumwt, long double* divisor) {
  // An empty code has no second character; it is read as NUL.
  const char selector = code[0] == '\0' ? '\0' : code[1];
  long double value;
  switch (selector) {
    case 'F':
      value = static_cast<long double>(nobs) - adjust;
      break;
    case '\0':
    case ' ':
      value = nobs;
      break;
    case 'D': {
      // d, d * 0.0001 and the sum stay extended; the equality is exact.
      const long double d = static_cast<long double>(sumwt) - adjust;
      const long double shifted = adjust + d * kNegligibleFraction;
      value = shifted == adjust ? 0 : d;
      break;
    }
    case 'E':
    case 'G':
      value = sumwt;
      break;
    default:
      return false;
  }
  *divisor = value < 0 ? 0 : value;
  return true;
}

}  // namespace moxdrel
