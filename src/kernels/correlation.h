// Conversion of packed sums of squares and crossproducts to correlations.
#ifndef MOXDREL_KERNELS_CORRELATION_H
#define MOXDREL_KERNELS_CORRELATION_H

#include <cstdint>

#include "kernels/tolerance.h"

namespace moxdrel {

// Writes roots[i], the square root of diagonal element (i, i) when it is
// positive and 0 otherwise, and then replaces `matrix`, a PackedMatrix of
// nvar variables, by correlations in place:
//   (i, j), j < i:  0 if roots[i] or roots[j] is 0; otherwise
//                   r = element / (roots[j] * roots[i]), stored when
//                   |r| > kRelativeTolerance and 0 when not;
//   (i, i):         1.0 if roots[i] != 0, else 0.
// Roots, products and quotients are extended and rounded only when stored,
// and the comparisons are made on the extended values. A quotient that
// rounding carries past +-1 is stored as it is: there is no clamping.
void csscp_to_correlation(int32_t nvar, double* matrix, double* roots);

}  // namespace moxdrel

#endif  // MOXDREL_KERNELS_CORRELATION_H
