// The block kernels: centring, and the unweighted and weighted accumulation
// of sums and crossproducts into the caller's totals.
//
// Both accumulations walk the matrix column by column: for column i the
// diagonal (i, i) and then (i+1, i), (i+2, i), ... (nvar-1, i); the position
// of (k+1, i) is that of (k, i) plus k+1. Each element of sums and of the
// nvar-variable triangle is read and written once per call.
//
// Every element is one dot product over the block's columns, summed in
// ascending column order in its own extended accumulator. The dot products
// of column i are formed in groups by dot_rows_x87 (x87.h), which runs the
// sums of a group side by side without changing the order within any sum, so
// the results are those of one loop per element, bit for bit.
#include "kernels/block_kernels.h"

#include "kernels/x87.h"
#include "moxdrel/packed_matrix.h"

namespace moxdrel {
namespace {

// dot_rows_x87 holds at most six sums, the plain sum of a row included.
constexpr int32_t kGroupCapacity = 6;

// Size of the next group when `remaining` sums are still to be formed. The
// groups are made as equal as possible: a group of one or two sums waits on
// the add latency, so 13 sums go as 5, 4 and 4 rather than 6, 6 and 1.
inline int32_t next_group(int32_t remaining) {
  const int32_t groups = (remaining + kGroupCapacity - 1) / kGroupCapacity;
  return (remaining + groups - 1) / groups;
}

// A stored total plus an extended partial sum: the add is extended and the
// result is rounded to double once, when it is stored.
inline void add_to_total(double* total, long double partial) {
  *total = static_cast<double>(*total + partial);
}

// out[j] = dot product of x with row j of the group starting at `first`,
// for j < rows (1 to 6).
void dot_group(int32_t rows, const double* x, const double* first,
               int32_t stride, int32_t count, long double* out) {
  switch (rows) {
    case 1: dot_rows_x87<1, false>(x, first, stride, count, out); break;
    case 2: dot_rows_x87<2, false>(x, first, stride, count, out); break;
    case 3: dot_rows_x87<3, false>(x, first, stride, count, out); break;
    case 4: dot_rows_x87<4, false>(x, first, stride, count, out); break;
    case 5: dot_rows_x87<5, false>(x, first, stride, count, out); break;
    default: dot_rows_x87<6, false>(x, first, stride, count, out); break;
  }
}

// As dot_group for 1 to 5 rows, and out[rows] = the plain sum of x.
void dot_group_with_sum(int32_t rows, const double* x, const double* first,
                        int32_t stride, int32_t count, long double* out) {
  switch (rows) {
    case 1: dot_rows_x87<1, true>(x, first, stride, count, out); break;
    case 2: dot_rows_x87<2, true>(x, first, stride, count, out); break;
    case 3: dot_rows_x87<3, true>(x, first, stride, count, out); break;
    case 4: dot_rows_x87<4, true>(x, first, stride, count, out); break;
    default: dot_rows_x87<5, true>(x, first, stride, count, out); break;
  }
}

// Adds to elements (k, i) for k = first_k .. nvar-1 the dot products of
// rows k and i; `position` is that of (first_k, i).
void add_crossproducts(const double* block, int32_t nvar, int32_t count,
                       int32_t stride, int32_t i, int32_t first_k,
                       int32_t position, double* matrix) {
  const double* row_i = block + i * stride;
  long double partial[kGroupCapacity];
  for (int32_t k = first_k; k < nvar;) {
    const int32_t rows = next_group(nvar - k);
    dot_group(rows, row_i, block + k * stride, stride, count, partial);
    for (int32_t j = 0; j < rows; ++j, ++k) {
      add_to_total(&matrix[position], partial[j]);
      position += k + 1;
    }
  }
}

}  // namespace

void center_block(double* block, int32_t nvar, int32_t count, int32_t stride,
                  const double* centre) {
  for (int32_t i = 0; i < nvar; ++i) {
    double* row = block + i * stride;
    const long double c = centre[i];
    for (int32_t j = 0; j < count; ++j) {
      row[j] = static_cast<double>(c - row[j]);
    }
  }
}

void accumulate_block(const double* block, int32_t nvar, int32_t count,
                      int32_t stride, double* sums, double* matrix) {
  long double partial[kGroupCapacity];
  for (int32_t i = 0; i < nvar; ++i) {
    const double* row_i = block + i * stride;
    // The first group holds the plain sum of row i, row i against itself
    // (the diagonal) and the next rows; the remaining rows follow in groups.
    const int32_t rows = next_group(nvar - i + 1) - 1;
    dot_group_with_sum(rows, row_i, row_i, stride, count, partial);
    add_to_total(&sums[i], partial[rows]);
    int32_t position = packed_index(i, i);
    for (int32_t j = 0; j < rows; ++j) {
      add_to_total(&matrix[position], partial[j]);
      position += i + j + 1;
    }
    add_crossproducts(block, nvar, count, stride, i, i + rows, position,
                      matrix);
  }
}

void accumulate_block_weighted(double* block, int32_t nvar, int32_t count,
                               int32_t stride, const double* weights,
                               double* sums, double* matrix) {
  // A row is weighted before any of its crossproducts: u = w * x stays
  // extended for the square x * u and the sum, and only its rounding to
  // double is written back. The rows below it are still unweighted then, so
  // each crossproduct term carries the weight once. Rows are weighted two at
  // a time, together with the crossproduct between the two (the only one
  // that must come between their weightings); then each of the two meets the
  // unweighted rows below them.
  long double partial[5];
  int32_t i = 0;
  for (; i + 1 < nvar; i += 2) {
    weigh_row_pair_x87(block + i * stride, stride, weights, count, partial);
    add_to_total(&sums[i], partial[0]);
    add_to_total(&matrix[packed_index(i, i)], partial[1]);
    add_to_total(&matrix[packed_index(i + 1, i)], partial[2]);
    add_to_total(&sums[i + 1], partial[3]);
    add_to_total(&matrix[packed_index(i + 1, i + 1)], partial[4]);
    add_crossproducts(block, nvar, count, stride, i, i + 2,
                      packed_index(i + 2, i), matrix);
    add_crossproducts(block, nvar, count, stride, i + 1, i + 2,
                      packed_index(i + 2, i + 1), matrix);
  }
  if (i < nvar) {
    weigh_row_x87(block + i * stride, weights, count, partial);
    add_to_total(&sums[i], partial[0]);
    add_to_total(&matrix[packed_index(i, i)], partial[1]);
  }
}

}  // namespace moxdrel
