// The block kernels of the blocked accumulation pass.
//
// A block is a rectangle of doubles stored row by row: row i (0 <= i < nvar)
// holds analysis variable i and starts at block + i * stride; observation j
// of the block is column j, and only the first `count` columns are used
// (count <= stride). Rows beyond the first nvar belong to the caller and are
// never written.
//
// The kernels do not check their arguments: the caller guarantees the sizes
// of the block, of `centre`, `weights` (count values, not one of the nvar
// rows) and `sums`, and that `matrix` is a PackedMatrix of nvar variables.
// They allocate nothing, call nothing and keep no state.
//
// Precision: every difference, product, square and partial sum is extended
// (x87, 64-bit significand, round to nearest under the module's control
// word). A block's sums over its observations stay extended until the end of
// the call; a stored total t becomes the double nearest to t + s, with the
// add made in extended precision. Across blocks the totals are doubles.
#ifndef MOXDREL_KERNELS_BLOCK_KERNELS_H
#define MOXDREL_KERNELS_BLOCK_KERNELS_H

#include <cstdint>

namespace moxdrel {

// Replaces each used value v of row i by centre[i] - v, rounded to double.
// The orientation is centre minus value; the totals are sums of (centre - x).
void center_block(double* block, int32_t nvar, int32_t count, int32_t stride,
                  const double* centre);

// Adds to sums[i] the sum of row i, and to element (k, i) of matrix, k >= i,
// the dot product of rows k and i over the used columns. The block is left
// unchanged.
void accumulate_block(const double* block, int32_t nvar, int32_t count,
                      int32_t stride, double* sums, double* matrix);

// With weights w[l]: row i becomes w[l] * x[l] (rounded to double), sums[i]
// grows by the sum of the extended w[l] * x[l], the diagonal (i, i) by the sum
// of x[l] * (w[l] * x[l]) with the product still extended, and element (k, i),
// k > i, by the sum of x_k[l] * (stored weighted x_i[l]).
void accumulate_block_weighted(double* block, int32_t nvar, int32_t count,
                               int32_t stride, const double* weights,
                               double* sums, double* matrix);

}  // namespace moxdrel

#endif  // MOXDREL_KERNELS_BLOCK_KERNELS_H
