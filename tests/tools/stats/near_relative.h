// A relative comparison for the statistics tests, with both values and
// the error in the failure message.
#ifndef ZOLCORR_TESTS_NEAR_RELATIVE_H
#define ZOLCORR_TESTS_NEAR_RELATIVE_H

#include <gtest/gtest.h>

#include <cmath>

#include "../test_util.h"

namespace zolcorr_test {

// |got - want| <= tolerance * |want|.
inline ::testing::AssertionResult near_relative(double got, double want,
                                                double tolerance) {
  const double error = std::fabs(got - want);
  if (error <= tolerance * std::fabs(want)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << show(got) << " vs " << show(want) << ", relative error "
         << error / std::fabs(want);
}

}  // namespace zolcorr_test

#endif  // ZOLCORR_TESTS_NEAR_RELATIVE_H
