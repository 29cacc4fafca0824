// What this core's x87 unit sustains for the kernels' instruction pattern:
// independent chains of dot-product terms (load, multiply, add), each chain
// a sum taken in ascending column order in its own register, as the kernels
// keep them. bench_kernels runs these loops beside the kernels and reports
// each kernel as a fraction of the fastest of them.
//
// One column of a loop adds, for each chain j < kChains, the term
// row_j[l] * x[l] into sum j. Three instruction forms:
//
//   column    x[l] loaded once per column; each row value loaded, multiplied
//             by x[l] from its register and added into its sum with a pop
//             (the form of the kernels' dot_rows_x87);
//   memory    each row value loaded and multiplied by x[l] from memory,
//             then added into its sum with a pop;
//   exchange  as memory, with the sum first exchanged to the top and the
//             product added into the place the sum left, where the sum
//             returns.
//
// With one chain a loop waits out the add's latency at every term; with
// enough chains it reaches what the unit's ports and the loads allow. The
// rows are short enough for the level-1 cache, so the figure is the
// arithmetic's, not the memory's.
#ifndef MOXDREL_BENCH_X87_LIMIT_H
#define MOXDREL_BENCH_X87_LIMIT_H

#include <cstdint>

namespace moxdrel_bench {

enum class LimitForm { column, memory, exchange };

// Row j at x + (j + 1) * stride doubles; the kChains sums are added into
// sums[0 .. kChains) (sum j into sums[j]).
template <LimitForm kForm, int kChains>
inline void x87_limit_loop(const double* x, int32_t stride, int32_t count,
                           double* sums) {
  static_assert(kChains >= 1 && kChains <= 7, "one to seven chains");
  static_assert(kForm != LimitForm::column || kChains <= 6,
                "the column form holds x[l] and a product beside its sums");
  const intptr_t stride_bytes = intptr_t{stride} * intptr_t{sizeof(double)};
  intptr_t n = count;
  const double* a;
  // Register use: sum j at st(j) between columns. In the column form x[l]
  // sits on top during its column (sum j at st(j+1)) and a product above
  // it; the last term multiplies x[l] in place and pops it with its add.
#define MOXDREL_LIMIT_COLUMN_TERM(j, sum_reg, last_reg)          \
  ".if %c[chains] > " #j "\n\t"                                  \
  "add %[s], %[a]\n\t"                                           \
  ".if %c[chains] == " #j " + 1\n\t"                             \
  "fmull (%[a])\n\t"                                             \
  "faddp %%st, %%st(" last_reg ")\n\t"                           \
  ".else\n\t"                                                    \
  "fldl (%[a])\n\t"                                              \
  "fmul %%st(1), %%st\n\t"                                       \
  "faddp %%st, %%st(" sum_reg ")\n\t"                            \
  ".endif\n\t"                                                   \
  ".endif\n\t"
#define MOXDREL_LIMIT_MEMORY_TERM(j, sum_reg)                    \
  ".if %c[chains] > " #j "\n\t"                                  \
  "add %[s], %[a]\n\t"                                           \
  "fldl (%[a])\n\t"                                              \
  "fmull (%[x])\n\t"                                             \
  ".if %c[exchange]\n\t"                                         \
  "fxch %%st(" sum_reg ")\n\t"                                   \
  ".endif\n\t"                                                   \
  "faddp %%st, %%st(" sum_reg ")\n\t"                            \
  ".endif\n\t"
  __asm__ __volatile__(
      ".rept %c[chains]\n\t"
      "fldz\n\t"
      ".endr\n\t"
      "test %[n], %[n]\n\t"
      "jle 2f\n\t"
      ".p2align 4\n"
      "1:\n\t"
      "mov %[x], %[a]\n\t"
      ".if %c[column]\n\t"
      "fldl (%[x])\n\t"
      MOXDREL_LIMIT_COLUMN_TERM(0, "2", "1")
      MOXDREL_LIMIT_COLUMN_TERM(1, "3", "2")
      MOXDREL_LIMIT_COLUMN_TERM(2, "4", "3")
      MOXDREL_LIMIT_COLUMN_TERM(3, "5", "4")
      MOXDREL_LIMIT_COLUMN_TERM(4, "6", "5")
      MOXDREL_LIMIT_COLUMN_TERM(5, "7", "6")
      ".else\n\t"
      MOXDREL_LIMIT_MEMORY_TERM(0, "1")
      MOXDREL_LIMIT_MEMORY_TERM(1, "2")
      MOXDREL_LIMIT_MEMORY_TERM(2, "3")
      MOXDREL_LIMIT_MEMORY_TERM(3, "4")
      MOXDREL_LIMIT_MEMORY_TERM(4, "5")
      MOXDREL_LIMIT_MEMORY_TERM(5, "6")
      MOXDREL_LIMIT_MEMORY_TERM(6, "7")
      ".endif\n\t"
      "add $8, %[x]\n\t"
      "dec %[n]\n\t"
      "jnz 1b\n"
      "2:\n\t"
      ".rept %c[chains]\n\t"
      "faddl (%[o])\n\t"
      "fstpl (%[o])\n\t"
      "add $8, %[o]\n\t"
      ".endr"
      : [x] "+r"(x), [a] "=&r"(a), [n] "+r"(n), [o] "+r"(sums)
      : [s] "r"(stride_bytes), [chains] "n"(kChains),
        [column] "n"(kForm == LimitForm::column ? 1 : 0),
        [exchange] "n"(kForm == LimitForm::exchange ? 1 : 0)
      : "memory", "cc", "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)",
        "st(6)", "st(7)");
#undef MOXDREL_LIMIT_COLUMN_TERM
#undef MOXDREL_LIMIT_MEMORY_TERM
}

// The same sums in plain C++, one after the other: what each loop must
// give, bit for bit (bench_kernels checks it once before timing).
inline void x87_limit_plain(const double* x, int32_t stride, int32_t count,
                            int chains, double* sums) {
  for (int j = 0; j < chains; ++j) {
    const double* row = x + (j + 1) * stride;
    long double s = 0;
    for (int32_t l = 0; l < count; ++l) {
      s += static_cast<long double>(row[l]) * x[l];
    }
    sums[j] = static_cast<double>(sums[j] + s);
  }
}

}  // namespace moxdrel_bench

#endif  // MOXDREL_BENCH_X87_LIMIT_H
