// The x87 unit's control word and the few operations that need it. All of the
// module's inline assembly lives in this header.
#ifndef MOXDREL_KERNELS_X87_H
#define MOXDREL_KERNELS_X87_H

#include <cstdint>

namespace moxdrel {

static_assert(sizeof(long double) >= 10 && __LDBL_MANT_DIG__ == 64,
              "the module needs the x87 80-bit extended format");

// Extended precision, round to nearest; invalid operation, division by zero
// and overflow unmasked.
constexpr uint16_t kControlNearest = 0x1372;
// The same, rounding toward minus infinity: used for one rounding at a time.
constexpr uint16_t kControlDown = 0x1772;

inline uint16_t x87_control() {
  uint16_t cw;
  __asm__ __volatile__("fnstcw %0" : "=m"(cw));
  return cw;
}

inline void x87_set_control(uint16_t cw) {
  __asm__ __volatile__("fldcw %0" : : "m"(cw));
}

// Clears the exception flags of the status word.
inline void x87_clear_exceptions() { __asm__ __volatile__("fnclex"); }

// Sets the module's control word for the life of the guard and puts the
// caller's back on every way out of the scope.
class X87ControlGuard {
 public:
  X87ControlGuard() : saved_(x87_control()) { x87_set_control(kControlNearest); }
  ~X87ControlGuard() { x87_set_control(saved_); }
  X87ControlGuard(const X87ControlGuard&) = delete;
  X87ControlGuard& operator=(const X87ControlGuard&) = delete;

 private:
  uint16_t saved_;
};

// floor_extended(x)
// Return x rounded toward -inf to an integral value, in extended precision.
// Method: frndint under kControlDown, then kControlNearest again; the caller
// runs under kControlNearest.
// Exception: none for finite x (precision is masked); callers pass only
// finite values.
inline long double floor_extended(long double x) {
  long double r;
  const uint16_t down = kControlDown;
  const uint16_t nearest = kControlNearest;
  __asm__ __volatile__(
      "fldcw %2\n\t"
      "frndint\n\t"
      "fldcw %3"
      : "=t"(r)
      : "0"(x), "m"(down), "m"(nearest));
  return r;
}

// sqrt_extended(x)
// Return the square root of x, rounded once to extended precision.
// Method: fsqrt under the caller's control word; no library call, so the
// module needs no C runtime for it.
// Exception: invalid operation for x < 0; callers pass only x > 0.
inline long double sqrt_extended(long double x) {
  __asm__("fsqrt" : "+t"(x));
  return x;
}

// Dot products of one row against a group of rows, side by side.
//
// For j < kRows, row j of the group starts at rows + j * stride, and
//   out[j] = sum over l = 0 .. count-1 of rows[j * stride + l] * x[l];
// with kSum also
//   out[kRows] = sum over l = 0 .. count-1 of x[l].
// Every sum starts at +0 and takes its terms in ascending l; each product and
// each partial sum is extended, and out receives the sums unrounded. A sum
// therefore has exactly the bits of a loop that forms it alone.
//
// dot_rows_plain is that loop, one sum after the other. dot_rows_x87 keeps
// every sum of the group in its own x87 register and runs them together:
// one add per sum and column still forms a chain with the add's latency, but
// the chains of the group overlap, so the unit can start a multiply and an
// add on every cycle instead of waiting for the previous add of one chain.
// It must give the same bits as dot_rows_plain; the tests hold it to that.

template <int kRows, bool kSum>
inline void dot_rows_plain(const double* x, const double* rows, int32_t stride,
                           int32_t count, long double* out) {
  for (int32_t j = 0; j < kRows; ++j) {
    const double* row = rows + j * stride;
    long double c = 0;
    for (int32_t l = 0; l < count; ++l) {
      c += static_cast<long double>(row[l]) * x[l];
    }
    out[j] = c;
  }
  if (kSum) {
    long double s = 0;
    for (int32_t l = 0; l < count; ++l) s += x[l];
    out[kRows] = s;
  }
}

// Register use: the group's sums sit below the column value x[l], sum j in
// st(j+1) while x[l] is on top; a row value is loaded above x[l], multiplied
// by it and added into its sum with a pop, so that sum j is st(j+2) at that
// moment. The last operation of a column pops x[l] itself: with kSum it adds
// x[l] into the plain sum, otherwise it multiplies x[l] by the last row's
// value in place. At most six sums, x[l] and one product fill the eight
// registers.
//
// Rows 0 to 2 are addressed from %[a] and rows 3 to 5 from %[b] = %[a] plus
// three strides, with the stride in bytes as index; %[x], %[a] and %[b]
// advance by one double per column.
#define MOXDREL_X87_TERM(address, sum_reg)                                  \
  "fldl " address "\n\t"                                                    \
  "fmul %%st(1), %%st\n\t"                                                  \
  "faddp %%st, %%st(" sum_reg ")\n\t"

template <int kRows, bool kSum>
inline void dot_rows_x87(const double* x, const double* rows, int32_t stride,
                         int32_t count, long double* out) {
  static_assert(kRows >= 1 && kRows + (kSum ? 1 : 0) <= 6,
                "one to six sums fit beside x[l] and a product");
  const double* a = rows;
  const double* b;
  int32_t n = count;
  const int32_t stride_bytes = stride * static_cast<int32_t>(sizeof(double));
  __asm__ __volatile__(
      ".rept %c[sums]\n\t"
      "fldz\n\t"
      ".endr\n\t"
      ".if %c[rows] > 3\n\t"
      "lea (%[a],%[s],2), %[b]\n\t"
      "add %[s], %[b]\n\t"
      ".endif\n\t"
      "test %[n], %[n]\n\t"
      "jle 2f\n\t"
      ".p2align 4\n"
      "1:\n\t"
      "fldl (%[x])\n\t"
      ".if %c[full] > 0\n\t" MOXDREL_X87_TERM("(%[a])", "2") ".endif\n\t"
      ".if %c[full] > 1\n\t" MOXDREL_X87_TERM("(%[a],%[s])", "3") ".endif\n\t"
      ".if %c[full] > 2\n\t" MOXDREL_X87_TERM("(%[a],%[s],2)", "4") ".endif\n\t"
      ".if %c[full] > 3\n\t" MOXDREL_X87_TERM("(%[b])", "5") ".endif\n\t"
      ".if %c[full] > 4\n\t" MOXDREL_X87_TERM("(%[b],%[s])", "6") ".endif\n\t"
      ".if %c[full] > 5\n\t" MOXDREL_X87_TERM("(%[b],%[s],2)", "7") ".endif\n\t"
      ".if %c[with_sum]\n\t"
      "faddp %%st, %%st(%c[last_reg])\n\t"
      ".else\n\t"
      ".if %c[rows] == 1\n\t"
      "fmull (%[a])\n\t"
      ".elseif %c[rows] == 2\n\t"
      "fmull (%[a],%[s])\n\t"
      ".elseif %c[rows] == 3\n\t"
      "fmull (%[a],%[s],2)\n\t"
      ".elseif %c[rows] == 4\n\t"
      "fmull (%[b])\n\t"
      ".elseif %c[rows] == 5\n\t"
      "fmull (%[b],%[s])\n\t"
      ".else\n\t"
      "fmull (%[b],%[s],2)\n\t"
      ".endif\n\t"
      "faddp %%st, %%st(%c[last_reg])\n\t"
      ".endif\n\t"
      "add $8, %[x]\n\t"
      "add $8, %[a]\n\t"
      ".if %c[rows] > 3\n\t"
      "add $8, %[b]\n\t"
      ".endif\n\t"
      "dec %[n]\n\t"
      "jnz 1b\n"
      "2:\n\t"
      "mov %[out], %[n]\n\t"
      "fstpt (%[n])\n\t"
      ".if %c[sums] > 1\n\t"
      "fstpt %c[ld](%[n])\n\t"
      ".endif\n\t"
      ".if %c[sums] > 2\n\t"
      "fstpt 2*%c[ld](%[n])\n\t"
      ".endif\n\t"
      ".if %c[sums] > 3\n\t"
      "fstpt 3*%c[ld](%[n])\n\t"
      ".endif\n\t"
      ".if %c[sums] > 4\n\t"
      "fstpt 4*%c[ld](%[n])\n\t"
      ".endif\n\t"
      ".if %c[sums] > 5\n\t"
      "fstpt 5*%c[ld](%[n])\n\t"
      ".endif"
      : [x] "+r"(x), [a] "+r"(a), [b] "=&r"(b), [n] "+r"(n)
      : [s] "r"(stride_bytes), [out] "m"(out), [rows] "n"(kRows),
        [with_sum] "n"(kSum ? 1 : 0), [sums] "n"(kRows + (kSum ? 1 : 0)),
        [full] "n"(kSum ? kRows : kRows - 1),
        [last_reg] "n"(kSum ? kRows + 1 : kRows),
        [ld] "n"(sizeof(long double))
      : "memory", "cc", "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)",
        "st(6)", "st(7)");
}

#undef MOXDREL_X87_TERM

// Weighting of one row.
//
// For l = 0 .. count-1 in ascending order, with x = row[l] and w = weights[l]:
//   u = w * x (extended); Q = Q + x * u; row[l] = u rounded to double;
//   S = S + u;
// then out[0] = S and out[1] = Q, unrounded. S and Q start at +0.
//
// weigh_row_plain is the loop as written; weigh_row_x87 is the same
// arithmetic with the two sums held in registers, so that each column costs
// one add latency and nothing more. The tests hold the two to the same bits.

inline void weigh_row_plain(double* row, const double* weights, int32_t count,
                            long double* out) {
  long double s = 0;
  long double q = 0;
  for (int32_t l = 0; l < count; ++l) {
    const long double x = row[l];
    const long double u = weights[l] * x;
    q += x * u;
    row[l] = static_cast<double>(u);
    s += u;
  }
  out[0] = s;
  out[1] = q;
}

// Register use: Q on top of S; per column x and then w are loaded above
// them, u replaces w, its rounding is stored over x's place in the row, x * u
// replaces x, and the two adds pop u into S and x * u into Q.
inline void weigh_row_x87(double* row, const double* weights, int32_t count,
                          long double* out) {
  int32_t n = count;
  __asm__ __volatile__(
      "fldz\n\t"
      "fldz\n\t"
      "test %[n], %[n]\n\t"
      "jle 2f\n\t"
      ".p2align 4\n"
      "1:\n\t"
      "fldl (%[x])\n\t"
      "fldl (%[w])\n\t"
      "fmul %%st(1), %%st\n\t"
      "fstl (%[x])\n\t"
      "fmul %%st, %%st(1)\n\t"
      "faddp %%st, %%st(3)\n\t"
      "faddp %%st, %%st(1)\n\t"
      "add $8, %[x]\n\t"
      "add $8, %[w]\n\t"
      "dec %[n]\n\t"
      "jnz 1b\n"
      "2:\n\t"
      "mov %[out], %[n]\n\t"
      "fstpt %c[ld](%[n])\n\t"
      "fstpt (%[n])"
      : [x] "+r"(row), [w] "+r"(weights), [n] "+r"(n)
      : [out] "m"(out), [ld] "n"(sizeof(long double))
      : "memory", "cc", "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)",
        "st(6)", "st(7)");
}

// Weighting of two adjacent rows, with the crossproduct between them.
//
// Row r starts at `row` and row r+1 at row + stride. For l = 0 .. count-1 in
// ascending order, with x = row[l], y = row[stride + l] and w = weights[l]:
//   u = w * x; Q0 = Q0 + x * u; row[l] = u rounded; S0 = S0 + u;
//   C = C + y * row[l], with the rounded u and y still unweighted;
//   v = w * y; Q1 = Q1 + y * v; row[stride + l] = v rounded; S1 = S1 + v;
// then out = {S0, Q0, C, S1, Q1}, unrounded. Each sum is the one that a loop
// weighting row r alone, the dot product of row r+1 with the weighted row r,
// and a loop weighting row r+1 alone would form, in the same order.
//
// A row weighted alone is bound by the add latency of its two sums. The two
// rows cannot be weighted side by side without C, since row r+1 must still
// be unweighted when it meets the weighted row r; with C in the same column
// the five sums keep the multiplier and the adder busy.

inline void weigh_row_pair_plain(double* row, int32_t stride,
                                 const double* weights, int32_t count,
                                 long double* out) {
  double* next = row + stride;
  weigh_row_plain(row, weights, count, out);
  long double c = 0;
  for (int32_t l = 0; l < count; ++l) {
    c += static_cast<long double>(next[l]) * row[l];
  }
  out[2] = c;
  weigh_row_plain(next, weights, count, out + 3);
}

// Register use, from the top: Q0, S0, C, Q1, S1 when a column starts; the
// column of row r is weighted as in weigh_row_x87, then y and the stored u
// are loaded for C, and y stays to be weighted in turn. At most seven
// registers are in use.
inline void weigh_row_pair_x87(double* row, int32_t stride,
                               const double* weights, int32_t count,
                               long double* out) {
  int32_t n = count;
  const int32_t stride_bytes = stride * static_cast<int32_t>(sizeof(double));
  __asm__ __volatile__(
      ".rept 5\n\t"
      "fldz\n\t"
      ".endr\n\t"
      "test %[n], %[n]\n\t"
      "jle 2f\n\t"
      ".p2align 4\n"
      "1:\n\t"
      "fldl (%[x])\n\t"
      "fldl (%[w])\n\t"
      "fmul %%st(1), %%st\n\t"
      "fstl (%[x])\n\t"
      "fmul %%st, %%st(1)\n\t"
      "faddp %%st, %%st(3)\n\t"
      "faddp %%st, %%st(1)\n\t"
      "fldl (%[x],%[s])\n\t"
      "fldl (%[x])\n\t"
      "fmul %%st(1), %%st\n\t"
      "faddp %%st, %%st(4)\n\t"
      "fldl (%[w])\n\t"
      "fmul %%st(1), %%st\n\t"
      "fstl (%[x],%[s])\n\t"
      "fmul %%st, %%st(1)\n\t"
      "faddp %%st, %%st(6)\n\t"
      "faddp %%st, %%st(4)\n\t"
      "add $8, %[x]\n\t"
      "add $8, %[w]\n\t"
      "dec %[n]\n\t"
      "jnz 1b\n"
      "2:\n\t"
      "mov %[out], %[n]\n\t"
      "fstpt %c[ld](%[n])\n\t"
      "fstpt (%[n])\n\t"
      "fstpt 2*%c[ld](%[n])\n\t"
      "fstpt 4*%c[ld](%[n])\n\t"
      "fstpt 3*%c[ld](%[n])"
      : [x] "+r"(row), [w] "+r"(weights), [n] "+r"(n)
      : [s] "r"(stride_bytes), [out] "m"(out), [ld] "n"(sizeof(long double))
      : "memory", "cc", "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)",
        "st(6)", "st(7)");
}

}  // namespace moxdrel

#endif  // MOXDREL_KERNELS_X87_H
