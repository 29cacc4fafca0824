// Shared pieces of the kernel tests: bit-exact comparison of doubles, a
// fixture that runs each test under the module's x87 control word, and a
// reference version of each kernel written as plainly as the kernels are
// described, one sum at a time.
#ifndef MOXDREL_TESTS_KERNELS_KERNEL_TEST_SUPPORT_H
#define MOXDREL_TESTS_KERNELS_KERNEL_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernels/x87.h"
#include "moxdrel/packed_matrix.h"

#include "../common/double_bits.h"

namespace moxdrel_test {

using moxdrel_test_common::bits;
using moxdrel_test_common::from_bits;

// "%a" of a double, for failure messages.
inline std::string hex(double d) {
  char text[40];
  std::snprintf(text, sizeof text, "%a", d);
  return text;
}

// Every element of `actual` has the bits of `expected`; a failure names the
// first elements that differ.
inline ::testing::AssertionResult same_bits(const std::vector<double>& actual,
                                            const std::vector<double>& expected) {
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure()
           << "sizes " << actual.size() << " and " << expected.size();
  }
  int reported = 0;
  ::testing::AssertionResult result = ::testing::AssertionSuccess();
  for (size_t i = 0; i < actual.size(); ++i) {
    if (bits(actual[i]) == bits(expected[i])) continue;
    if (reported == 0) result = ::testing::AssertionFailure();
    if (reported++ < 5) {
      result << "\n  [" << i << "] " << hex(actual[i]) << " expected "
             << hex(expected[i]);
    }
  }
  return result;
}

// Runs the test body with the module's control word (extended precision,
// round to nearest, invalid operation, division by zero and overflow
// unmasked), so that a stray exception in the code under test traps.
class X87Test : public ::testing::Test {
 private:
  moxdrel::X87ControlGuard control_;
};

// The kernels as they are described, one extended sum per element, for the
// tests to hold the fast forms to.
namespace reference {

inline void add_to(double& total, long double partial) {
  total = static_cast<double>(total + partial);
}

inline void center_block(double* block, int32_t nvar, int32_t count,
                         int32_t stride, const double* centre) {
  for (int32_t i = 0; i < nvar; ++i) {
    for (int32_t j = 0; j < count; ++j) {
      double& v = block[i * stride + j];
      v = static_cast<double>(static_cast<long double>(centre[i]) - v);
    }
  }
}

inline void crossproducts(const double* block, int32_t nvar, int32_t count,
                          int32_t stride, int32_t i, double* matrix) {
  for (int32_t k = i + 1; k < nvar; ++k) {
    long double c = 0;
    for (int32_t l = 0; l < count; ++l) {
      c += static_cast<long double>(block[k * stride + l]) *
           block[i * stride + l];
    }
    add_to(matrix[moxdrel::packed_index(k, i)], c);
  }
}

inline void accumulate_block(const double* block, int32_t nvar, int32_t count,
                             int32_t stride, double* sums, double* matrix) {
  for (int32_t i = 0; i < nvar; ++i) {
    long double s = 0;
    long double q = 0;
    for (int32_t j = 0; j < count; ++j) {
      const long double x = block[i * stride + j];
      q += x * x;
      s += x;
    }
    add_to(sums[i], s);
    add_to(matrix[moxdrel::packed_index(i, i)], q);
    crossproducts(block, nvar, count, stride, i, matrix);
  }
}

inline void accumulate_block_weighted(double* block, int32_t nvar,
                                      int32_t count, int32_t stride,
                                      const double* weights, double* sums,
                                      double* matrix) {
  for (int32_t i = 0; i < nvar; ++i) {
    long double s = 0;
    long double q = 0;
    for (int32_t j = 0; j < count; ++j) {
      const long double x = block[i * stride + j];
      const long double u = weights[j] * x;
      q += x * u;
      block[i * stride + j] = static_cast<double>(u);
      s += u;
    }
    add_to(sums[i], s);
    add_to(matrix[moxdrel::packed_index(i, i)], q);
    crossproducts(block, nvar, count, stride, i, matrix);
  }
}

// Square roots from the C library's sqrtl, independent of the module's.
inline void csscp_to_correlation(int32_t nvar, double* matrix, double* roots,
                                 double tolerance) {
  for (int32_t i = 0; i < nvar; ++i) {
    const long double d = matrix[moxdrel::packed_index(i, i)];
    roots[i] = d > 0 ? static_cast<double>(std::sqrt(d)) : 0.0;
  }
  for (int32_t i = 0; i < nvar; ++i) {
    for (int32_t j = 0; j <= i; ++j) {
      double& e = matrix[moxdrel::packed_index(i, j)];
      if (j == i) {
        e = roots[i] != 0 ? 1.0 : 0.0;
      } else if (roots[i] == 0 || roots[j] == 0) {
        e = 0;
      } else {
        const long double r =
            e / (static_cast<long double>(roots[j]) * roots[i]);
        e = (r > tolerance || r < -static_cast<long double>(tolerance))
                ? static_cast<double>(r)
                : 0.0;
      }
    }
  }
}

}  // namespace reference
}  // namespace moxdrel_test

#endif  // MOXDREL_TESTS_KERNELS_KERNEL_TEST_SUPPORT_H
