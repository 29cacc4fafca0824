// The lower triangle is stored row after row: m[0] holds (0,0), m[1] and m[2]
// hold (1,0) and (1,1); row r starts at r(r+1)/2 and its diagonal is at
// r(r+3)/2. Positions are 32-bit signed, so the order p stays at most 46340.
#ifndef MOXDREL_PACKED_MATRIX_H
#define MOXDREL_PACKED_MATRIX_H

#include <cstdint>

namespace moxdrel {

// A symmetric p x p matrix of doubles, stored as its lower triangle.
using PackedMatrix = double*;

constexpr int32_t kMaxPackedOrder = 46340;

// Position of element (a, b), in either order; packed_index(p, 0) is the
// element count of an order-p matrix. The product is halved by an arithmetic
// shift, as 32-bit signed arithmetic.
constexpr int32_t packed_index(int32_t a, int32_t b) {
  const int32_t m = a > b ? a : b;
  const int32_t n = a > b ? b : a;
  return ((m * (m + 1)) >> 1) + n;
}

}  // namespace moxdrel

#endif  // MOXDREL_PACKED_MATRIX_H
