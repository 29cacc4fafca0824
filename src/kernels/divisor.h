// The variance divisor, chosen by the request's variance-definition code.
#ifndef MOXDREL_KERNELS_DIVISOR_H
#define MOXDREL_KERNELS_DIVISOR_H

namespace moxdrel {

// variance_divisor(code, nobs, adjust, sumwt, divisor)
// Select the divisor by the second character of `code` (the first is never
// examined; an empty code counts as a one-character code):
//   'F'            nobs - adjust
//   NUL or blank   nobs
//   'D'            d = sumwt - adjust, or 0 when adjust + d * 0.0001 == adjust
//   'E' or 'G'     sumwt
// store it in *divisor, 0 in place of a negative result, and return true.
// `adjust` is 1 for crossproducts corrected for the mean, 0 for uncorrected
// ones. Every step and the 'D' comparison are extended, and so is the
// result: the caller rounds it when it stores it.
// Any other second character: return false and leave *divisor alone; the
// caller reports the code.
bool variance_divisor(const char* code, double nobs, double adjust,
                      double sumwt, long double* divisor);

}  // namespace moxdrel

#endif  // MOXDREL_KERNELS_DIVISOR_H
