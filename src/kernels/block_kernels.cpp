// The block kernels: centring, and the unweighted and weighted accumulation
// of sums and crossproducts into the caller's totals.
//
// Both accumulations update each element of sums and of the nvar-variable
// triangle once per call, by one sum over the block's columns taken in
// ascending column order in its own extended accumulator and added into the
// stored total with one rounding. The element (k, i), k >= i, lies at
// k(k+1)/2 + i, so (k+1, i) follows (k, i) at a distance of k+1.
//
// The sums are formed a few at a time by the loops of x87.h, which run
// several sums in the same pass over the columns without changing the order
// within any of them: the results are those of one loop per element, bit for
// bit, whatever the grouping.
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

// Row x against the `rows` rows from `first` (1 to 6 rows).
void dot_group(int32_t rows, const double* x, const double* first,
               int32_t stride, int32_t count, double* const* totals) {
  switch (rows) {
    case 1: dot_rows_x87<1, false>(x, first, stride, count, totals); break;
    case 2: dot_rows_x87<2, false>(x, first, stride, count, totals); break;
    case 3: dot_rows_x87<3, false>(x, first, stride, count, totals); break;
    case 4: dot_rows_x87<4, false>(x, first, stride, count, totals); break;
    case 5: dot_rows_x87<5, false>(x, first, stride, count, totals); break;
    default: dot_rows_x87<6, false>(x, first, stride, count, totals); break;
  }
}

// As dot_group for 1 to 5 rows, with the plain sum of x as one more sum.
void dot_group_with_sum(int32_t rows, const double* x, const double* first,
                        int32_t stride, int32_t count, double* const* totals) {
  switch (rows) {
    case 1: dot_rows_x87<1, true>(x, first, stride, count, totals); break;
    case 2: dot_rows_x87<2, true>(x, first, stride, count, totals); break;
    case 3: dot_rows_x87<3, true>(x, first, stride, count, totals); break;
    case 4: dot_rows_x87<4, true>(x, first, stride, count, totals); break;
    default: dot_rows_x87<5, true>(x, first, stride, count, totals); break;
  }
}

// Rows i and i+1 against the `rows` rows from `first` (1 to 3 rows).
void dot_two_group(int32_t rows, const double* x, const double* first,
                   int32_t stride, int32_t count, double* const* totals) {
  switch (rows) {
    case 1: dot_two_rows_x87<1>(x, first, stride, count, totals); break;
    case 2: dot_two_rows_x87<2>(x, first, stride, count, totals); break;
    default: dot_two_rows_x87<3>(x, first, stride, count, totals); break;
  }
}

// dot_two_rows_x87 holds at most three rows, six sums.
constexpr int32_t kTwoRowCapacity = 3;

// Adds to elements (k, i) and (k, i+1) the dot products of row k with rows
// i and i+1, for k = first_k .. nvar-1. The two elements are neighbours in
// the triangle.
void add_crossproducts_two(const double* block, int32_t nvar, int32_t count,
                           int32_t stride, int32_t i, int32_t first_k,
                           double* matrix) {
  const double* row_i = block + i * stride;
  double* totals[2 * kTwoRowCapacity];
  int32_t position = packed_index(first_k, i);
  for (int32_t k = first_k; k < nvar;) {
    const int32_t remaining = nvar - k;
    const int32_t groups =
        (remaining + kTwoRowCapacity - 1) / kTwoRowCapacity;
    const int32_t rows = (remaining + groups - 1) / groups;
    const double* first = block + k * stride;
    for (int32_t j = 0; j < rows; ++j, ++k) {
      totals[2 * j] = &matrix[position];
      totals[2 * j + 1] = &matrix[position + 1];
      position += k + 1;
    }
    dot_two_group(rows, row_i, first, stride, count, totals);
  }
}

// Adds to element (k, i) the dot product of rows k and i, for
// k = first_k .. nvar-1.
void add_crossproducts(const double* block, int32_t nvar, int32_t count,
                       int32_t stride, int32_t i, int32_t first_k,
                       double* matrix) {
  const double* row_i = block + i * stride;
  double* totals[kGroupCapacity];
  int32_t position = packed_index(first_k, i);
  for (int32_t k = first_k; k < nvar;) {
    const int32_t rows = next_group(nvar - k);
    const double* first = block + k * stride;
    for (int32_t j = 0; j < rows; ++j, ++k) {
      totals[j] = &matrix[position];
      position += k + 1;
    }
    dot_group(rows, row_i, first, stride, count, totals);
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
  double* totals[kGroupCapacity];
  for (int32_t i = 0; i < nvar; ++i) {
    if (nvar - i == 2) {
      // The last two rows: their diagonals, the element between them and
      // their plain sums; (i+1, i) lies i+1 past (i, i), and (i+1, i+1)
      // next to it.
      const int32_t position = packed_index(i, i);
      double* const last[5] = {&matrix[position], &matrix[position + i + 1],
                               &matrix[position + i + 2], &sums[i],
                               &sums[i + 1]};
      dot_last_two_x87(block + i * stride, stride, count, last);
      break;
    }
    // The first group holds row i against itself (the diagonal) and the
    // next rows, and the plain sum of row i; the rest follow in groups.
    const double* row_i = block + i * stride;
    const int32_t rows = next_group(nvar - i + 1) - 1;
    int32_t position = packed_index(i, i);
    for (int32_t j = 0; j < rows; ++j) {
      totals[j] = &matrix[position];
      position += i + j + 1;
    }
    totals[rows] = &sums[i];
    dot_group_with_sum(rows, row_i, row_i, stride, count, totals);
    add_crossproducts(block, nvar, count, stride, i, i + rows, matrix);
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
  // unweighted rows below them, both in the same pass.
  int32_t i = 0;
  for (; i + 1 < nvar; i += 2) {
    double* const totals[5] = {
        &sums[i], &matrix[packed_index(i, i)], &matrix[packed_index(i + 1, i)],
        &sums[i + 1], &matrix[packed_index(i + 1, i + 1)]};
    weigh_row_pair_x87(block + i * stride, stride, weights, count, totals);
    add_crossproducts_two(block, nvar, count, stride, i, i + 2, matrix);
  }
  if (i < nvar) {
    double* const totals[2] = {&sums[i], &matrix[packed_index(i, i)]};
    weigh_row_x87(block + i * stride, weights, count, totals);
  }
}

}  // namespace moxdrel
