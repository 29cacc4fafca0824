// The x87 unit's control word and the few operations that need it. All of the
// module's inline assembly lives in this header.
#ifndef MOXDREL_KERNELS_X87_H
#define MOXDREL_KERNELS_X87_H

#include <cstddef>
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

// Sets the precision (inexact) flag with one inexact operation, the square
// root of 2, whose value is dropped. Precision is masked under
// kControlNearest, so nothing faults and no result sees it. On some cores
// the x87 adder and multiplier run at half throughput while this flag is
// clear and every result stays exact (integer-valued data), so the request
// sets it once at entry.
inline void x87_set_precision_flag() {
  __asm__ __volatile__(
      "fld1\n\t"
      "fld1\n\t"
      "faddp\n\t"
      "fsqrt\n\t"
      "fstp %%st(0)"
      :
      :
      : "st", "st(1)");
}

// Sets the module's control word for the life of the guard and puts the
// caller's back on every way out of the scope. The exception flags are
// cleared before the control word is loaded: a flag left by the caller's
// own masked arithmetic would otherwise fault at the next floating-point
// instruction once the module's control word unmasks it.
class X87ControlGuard {
 public:
  X87ControlGuard() : saved_(x87_control()) {
    x87_clear_exceptions();
    x87_set_control(kControlNearest);
  }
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
// Method: fsqrt under kControlNearest, which the caller runs under; no
// library call, so the module needs no C runtime for it. The statement is
// volatile, like every other here, so that the compiler keeps it in order
// with the fldcw statements: its rounding is the control word's at that
// point, and a copy moved or merged across a change of control word would
// round differently.
// Exception: invalid operation for x < 0; callers pass only x > 0.
inline long double sqrt_extended(long double x) {
  __asm__ __volatile__("fsqrt" : "+t"(x));
  return x;
}

// The accumulation loops.
//
// Each helper forms a few sums over l = 0 .. count-1 and then adds every sum
// s into its total t, a double somewhere in the caller's arrays, as
// t = (double)(t + s): the sums start at +0 and take their terms in
// ascending l, every product and partial sum is extended, and the add into
// the total is extended and rounded once, on the store. totals[j] is the
// address of the total of sum j; the totals are distinct doubles outside the
// rows being read.
//
// Control word: every loop runs under kControlNearest, which the request
// sets at entry (X87ControlGuard): the extended precision of the products
// and sums and their rounding to nearest are that word's, and an overflow
// it leaves unmasked ends the step. The loops never change it.
//
// Each helper comes twice. The _plain form is the loop as one would write
// it, one sum after the other. The _x87 form keeps all the sums in x87
// registers and runs them in the same column: a sum is still a chain of
// dependent adds in the same order, so its bits do not change, but the
// chains overlap and the unit can start a multiply and an add on most
// cycles instead of waiting out each add's latency. The tests hold every
// _x87 form to its _plain form bit for bit.

// Dot products of row x against the group of rows r_0 .. r_{kRows-1}, r_j at
// rows + j * stride:
//   sum j = sum over l of r_j[l] * x[l], for j < kRows, into totals[j];
// with kSum also
//   sum kRows = sum over l of x[l], into totals[kRows].
template <int kRows, bool kSum>
inline void dot_rows_plain(const double* x, const double* rows, int32_t stride,
                           int32_t count, double* const* totals) {
  for (int32_t j = 0; j < kRows; ++j) {
    const double* row = rows + j * stride;
    long double c = 0;
    for (int32_t l = 0; l < count; ++l) {
      c += static_cast<long double>(row[l]) * x[l];
    }
    *totals[j] = static_cast<double>(*totals[j] + c);
  }
  if (kSum) {
    long double s = 0;
    for (int32_t l = 0; l < count; ++l) s += x[l];
    *totals[kRows] = static_cast<double>(*totals[kRows] + s);
  }
}

// Register use: sum j sits in st(j+1) below the column value x[l]. A row
// value is loaded above x[l], multiplied by it and added into its sum with a
// pop. The last operation of a column pops x[l] itself: with kSum it adds
// x[l] into the plain sum, otherwise it multiplies x[l] by the last row's
// value in place. Six sums, x[l] and a product fill the eight registers.
//
// Rows 0 to 2 are addressed from %[a] and rows 3 to 5 from %[b], %[a] plus
// three strides, with the stride in bytes as a pointer-sized index; %[x], %[a] and %[b]
// advance by one double per column. After the loop %[n] and %[a] are free
// and serve to reach the totals.
#define MOXDREL_X87_TERM(address, sum_reg) \
  "fldl " address "\n\t"                   \
  "fmul %%st(1), %%st\n\t"                 \
  "faddp %%st, %%st(" sum_reg ")\n\t"

// Adds st(0) into the total whose address is pointer `j` of the array at
// %[n], and pops it. %c[word] is the size of a pointer.
#define MOXDREL_X87_ADD_TO_TOTAL(j)          \
  "mov %c[word]*" j "(%[n]), %[a]\n\t"       \
  "faddl (%[a])\n\t"                         \
  "fstpl (%[a])\n\t"

template <int kRows, bool kSum>
inline void dot_rows_x87(const double* x, const double* rows, int32_t stride,
                         int32_t count, double* const* totals) {
  static_assert(kRows >= 1 && kRows + (kSum ? 1 : 0) <= 6,
                "one to six sums fit beside x[l] and a product");
  const double* a = rows;
  const double* b;
  intptr_t n = count;
  const intptr_t stride_bytes = intptr_t{stride} * intptr_t{sizeof(double)};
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
      ".if %c[with_sum] == 0\n\t"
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
      ".endif\n\t"
      "faddp %%st, %%st(%c[last_reg])\n\t"
      "add $8, %[x]\n\t"
      "add $8, %[a]\n\t"
      ".if %c[rows] > 3\n\t"
      "add $8, %[b]\n\t"
      ".endif\n\t"
      "dec %[n]\n\t"
      "jnz 1b\n"
      "2:\n\t"
      "mov %[totals], %[n]\n\t"
      MOXDREL_X87_ADD_TO_TOTAL("0")
      ".if %c[sums] > 1\n\t" MOXDREL_X87_ADD_TO_TOTAL("1") ".endif\n\t"
      ".if %c[sums] > 2\n\t" MOXDREL_X87_ADD_TO_TOTAL("2") ".endif\n\t"
      ".if %c[sums] > 3\n\t" MOXDREL_X87_ADD_TO_TOTAL("3") ".endif\n\t"
      ".if %c[sums] > 4\n\t" MOXDREL_X87_ADD_TO_TOTAL("4") ".endif\n\t"
      ".if %c[sums] > 5\n\t" MOXDREL_X87_ADD_TO_TOTAL("5") ".endif"
      : [x] "+r"(x), [a] "+r"(a), [b] "=&r"(b), [n] "+r"(n)
      : [s] "r"(stride_bytes), [totals] "m"(totals),
        [word] "n"(sizeof(void*)), [rows] "n"(kRows),
        [with_sum] "n"(kSum ? 1 : 0), [sums] "n"(kRows + (kSum ? 1 : 0)),
        [full] "n"(kSum ? kRows : kRows - 1),
        [last_reg] "n"(kSum ? kRows + 1 : kRows)
      : "memory", "cc", "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)",
        "st(6)", "st(7)");
}

// The last two rows r and r+1 of the unweighted accumulation, rows x and
// y = x + stride, in one loop:
//   sum 0 = sum of x[l] * x[l]     (diagonal r)        into totals[0];
//   sum 1 = sum of y[l] * x[l]     (element (r+1, r))  into totals[1];
//   sum 2 = sum of y[l] * y[l]     (diagonal r+1)      into totals[2];
//   sum 3 = sum of x[l]                                into totals[3];
//   sum 4 = sum of y[l]                                into totals[4].
// Those are the sums of dot_rows<2, true> on row r and dot_rows<1, true> on
// row r+1. Apart, the two groups have two and three chains and each waits
// out the add's latency; together their five chains keep the unit busy.
inline void dot_last_two_plain(const double* x, int32_t stride, int32_t count,
                               double* const* totals) {
  double* const first[3] = {totals[0], totals[1], totals[3]};
  double* const second[2] = {totals[2], totals[4]};
  dot_rows_plain<2, true>(x, x, stride, count, first);
  dot_rows_plain<1, true>(x + stride, x + stride, stride, count, second);
}

// Register use, from the top: sums 0, 1, 2, 3, 4 when a column starts; x[l]
// and y[l] are loaded above them, each product is formed from copies of
// the two and popped into its sum, and y[l] and x[l] are popped last into
// their plain sums. Eight registers at the most.
inline void dot_last_two_x87(const double* x, int32_t stride, int32_t count,
                             double* const* totals) {
  intptr_t n = count;
  const double* a;
  const intptr_t stride_bytes = intptr_t{stride} * intptr_t{sizeof(double)};
  __asm__ __volatile__(
      ".rept 5\n\t"
      "fldz\n\t"
      ".endr\n\t"
      "test %[n], %[n]\n\t"
      "jle 2f\n\t"
      ".p2align 4\n"
      "1:\n\t"
      "fldl (%[x])\n\t"
      "fldl (%[x],%[s])\n\t"
      "fld %%st(1)\n\t"
      "fmul %%st(0), %%st\n\t"
      "faddp %%st, %%st(3)\n\t"
      "fld %%st(1)\n\t"
      "fmul %%st(1), %%st\n\t"
      "faddp %%st, %%st(4)\n\t"
      "fld %%st(0)\n\t"
      "fmul %%st(1), %%st\n\t"
      "faddp %%st, %%st(5)\n\t"
      "faddp %%st, %%st(6)\n\t"
      "faddp %%st, %%st(4)\n\t"
      "add $8, %[x]\n\t"
      "dec %[n]\n\t"
      "jnz 1b\n"
      "2:\n\t"
      "mov %[totals], %[n]\n\t"
      MOXDREL_X87_ADD_TO_TOTAL("0")
      MOXDREL_X87_ADD_TO_TOTAL("1")
      MOXDREL_X87_ADD_TO_TOTAL("2")
      MOXDREL_X87_ADD_TO_TOTAL("3")
      MOXDREL_X87_ADD_TO_TOTAL("4")
      : [x] "+r"(x), [n] "+r"(n), [a] "=&r"(a)
      : [s] "r"(stride_bytes), [totals] "m"(totals), [word] "n"(sizeof(void*))
      : "memory", "cc", "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)",
        "st(6)", "st(7)");
}

// Dot products of two adjacent rows x0 = x and x1 = x + stride against the
// group of rows r_0 .. r_{kRows-1}, r_j at rows + j * stride:
//   sum 2j + t = sum over l of r_j[l] * x_t[l], into totals[2j + t].
// They are the sums of dot_rows<kRows, false> on x0 and then on x1, in one
// pass over the group: the weighted accumulation meets the rows below a
// weighted pair with both rows of the pair at once, so a short group still
// has enough chains.
template <int kRows>
inline void dot_two_rows_plain(const double* x, const double* rows,
                               int32_t stride, int32_t count,
                               double* const* totals) {
  for (int t = 0; t < 2; ++t) {
    double* group_totals[kRows];
    for (int j = 0; j < kRows; ++j) group_totals[j] = totals[2 * j + t];
    dot_rows_plain<kRows, false>(x + t * stride, rows, stride, count,
                                 group_totals);
  }
}

// Register use: sum i at st(i) between columns. Each term loads its row
// value, multiplies it by x0[l] or x1[l] from memory and pops the product
// into its sum; at most seven registers are in use. %[x] addresses x0 and
// x1, %[b] the group's rows; both advance by one double per column.
#define MOXDREL_X87_TERM_MEMORY(row, x, sum_reg) \
  "fldl " row "\n\t"                             \
  "fmull " x "\n\t"                              \
  "faddp %%st, %%st(" sum_reg ")\n\t"

template <int kRows>
inline void dot_two_rows_x87(const double* x, const double* rows,
                             int32_t stride, int32_t count,
                             double* const* totals) {
  static_assert(kRows >= 1 && kRows <= 3, "one to three rows, six sums");
  intptr_t n = count;
  const double* a;
  const intptr_t stride_bytes = intptr_t{stride} * intptr_t{sizeof(double)};
  __asm__ __volatile__(
      ".rept %c[sums]\n\t"
      "fldz\n\t"
      ".endr\n\t"
      "test %[n], %[n]\n\t"
      "jle 2f\n\t"
      ".p2align 4\n"
      "1:\n\t"
      MOXDREL_X87_TERM_MEMORY("(%[b])", "(%[x])", "1")
      MOXDREL_X87_TERM_MEMORY("(%[b])", "(%[x],%[s])", "2")
      ".if %c[rows] > 1\n\t"
      MOXDREL_X87_TERM_MEMORY("(%[b],%[s])", "(%[x])", "3")
      MOXDREL_X87_TERM_MEMORY("(%[b],%[s])", "(%[x],%[s])", "4")
      ".endif\n\t"
      ".if %c[rows] > 2\n\t"
      MOXDREL_X87_TERM_MEMORY("(%[b],%[s],2)", "(%[x])", "5")
      MOXDREL_X87_TERM_MEMORY("(%[b],%[s],2)", "(%[x],%[s])", "6")
      ".endif\n\t"
      "add $8, %[x]\n\t"
      "add $8, %[b]\n\t"
      "dec %[n]\n\t"
      "jnz 1b\n"
      "2:\n\t"
      "mov %[totals], %[n]\n\t"
      MOXDREL_X87_ADD_TO_TOTAL("0")
      MOXDREL_X87_ADD_TO_TOTAL("1")
      ".if %c[rows] > 1\n\t"
      MOXDREL_X87_ADD_TO_TOTAL("2")
      MOXDREL_X87_ADD_TO_TOTAL("3")
      ".endif\n\t"
      ".if %c[rows] > 2\n\t"
      MOXDREL_X87_ADD_TO_TOTAL("4")
      MOXDREL_X87_ADD_TO_TOTAL("5")
      ".endif"
      : [x] "+r"(x), [b] "+r"(rows), [n] "+r"(n), [a] "=&r"(a)
      : [s] "r"(stride_bytes), [totals] "m"(totals),
        [word] "n"(sizeof(void*)), [rows] "n"(kRows), [sums] "n"(2 * kRows)
      : "memory", "cc", "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)",
        "st(6)", "st(7)");
}

#undef MOXDREL_X87_TERM_MEMORY

// Weighting of one row. For l = 0 .. count-1 in ascending order, with
// x = row[l] and w = weights[l]:
//   u = w * x (extended); Q = Q + x * u; row[l] = u rounded to double;
//   S = S + u;
// then S into totals[0] and Q into totals[1]. A row alone is bound by the
// latency of its two adds; the _x87 form reaches that bound.
inline void weigh_row_plain(double* row, const double* weights, int32_t count,
                            double* const* totals) {
  long double s = 0;
  long double q = 0;
  for (int32_t l = 0; l < count; ++l) {
    const long double x = row[l];
    const long double u = weights[l] * x;
    q += x * u;
    row[l] = static_cast<double>(u);
    s += u;
  }
  *totals[0] = static_cast<double>(*totals[0] + s);
  *totals[1] = static_cast<double>(*totals[1] + q);
}

// Register use: Q on top of S; per column x and then w are loaded above
// them, u replaces w, its rounding is stored over x's place in the row, x * u
// replaces x, and the two adds pop u into S and x * u into Q.
inline void weigh_row_x87(double* row, const double* weights, int32_t count,
                          double* const* totals) {
  intptr_t n = count;
  const double* a;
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
      "mov %[totals], %[n]\n\t"
      MOXDREL_X87_ADD_TO_TOTAL("1")
      MOXDREL_X87_ADD_TO_TOTAL("0")
      : [x] "+r"(row), [w] "+r"(weights), [n] "+r"(n), [a] "=&r"(a)
      : [totals] "m"(totals), [word] "n"(sizeof(void*))
      : "memory", "cc", "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)",
        "st(6)", "st(7)");
}

// Weighting of two adjacent rows, with the crossproduct between them. Row r
// starts at `row` and row r+1 at row + stride. For l = 0 .. count-1 in
// ascending order, with x = row[l], y = row[stride + l] and w = weights[l]:
//   u = w * x; Q0 = Q0 + x * u; row[l] = u rounded; S0 = S0 + u;
//   C = C + y * row[l], with the rounded u and y still unweighted;
//   v = w * y; Q1 = Q1 + y * v; row[stride + l] = v rounded; S1 = S1 + v;
// then S0, Q0, C, S1 and Q1 into totals[0] to totals[4]. Every sum is the one
// that weighing row r alone, the dot product of row r+1 with the weighted
// row r and weighing row r+1 alone form, in the same order.
//
// Row r+1 must still be unweighted when it meets the weighted row r, so
// the two weightings can only share a loop together with C; the five sums
// of the pair keep the multiplier and the adder busier than a row alone.
inline void weigh_row_pair_plain(double* row, int32_t stride,
                                 const double* weights, int32_t count,
                                 double* const* totals) {
  double* next = row + stride;
  weigh_row_plain(row, weights, count, totals);
  long double c = 0;
  for (int32_t l = 0; l < count; ++l) {
    c += static_cast<long double>(next[l]) * row[l];
  }
  *totals[2] = static_cast<double>(*totals[2] + c);
  weigh_row_plain(next, weights, count, totals + 3);
}

// Register use, from the top: Q0, S0, C, Q1, S1 when a column starts. The
// column of row r is weighted as in weigh_row_x87; then y and the stored u
// are loaded for C, and y stays to be weighted in turn. At most seven
// registers are in use.
inline void weigh_row_pair_x87(double* row, int32_t stride,
                               const double* weights, int32_t count,
                               double* const* totals) {
  intptr_t n = count;
  const double* a;
  const intptr_t stride_bytes = intptr_t{stride} * intptr_t{sizeof(double)};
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
      "mov %[totals], %[n]\n\t"
      MOXDREL_X87_ADD_TO_TOTAL("1")
      MOXDREL_X87_ADD_TO_TOTAL("0")
      MOXDREL_X87_ADD_TO_TOTAL("2")
      MOXDREL_X87_ADD_TO_TOTAL("4")
      MOXDREL_X87_ADD_TO_TOTAL("3")
      : [x] "+r"(row), [w] "+r"(weights), [n] "+r"(n), [a] "=&r"(a)
      : [s] "r"(stride_bytes), [totals] "m"(totals), [word] "n"(sizeof(void*))
      : "memory", "cc", "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)",
        "st(6)", "st(7)");
}

#undef MOXDREL_X87_TERM
#undef MOXDREL_X87_ADD_TO_TOTAL

}  // namespace moxdrel

#endif  // MOXDREL_KERNELS_X87_H
