/*
 * Checks that largest_variable_count is the exact edge of the address budget, and that
 * check_variable_count accepts that count but refuses any larger one with kExitTooLarge and a
 * message naming both the limit and the refused count with its option.
 */
#include "app/request_limits.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/errors.h"

namespace zolcorr {
namespace {

TEST(RequestLimits, TheLargestCountIsTheLastThatFits) {
  const uint64_t largest = largest_variable_count();
  EXPECT_LE(request_bytes(largest), kAddressBudget);
  // One variable more must overflow the budget, so the count is the last that fits and not merely
  // one that fits.
  EXPECT_GT(request_bytes(largest + 1), kAddressBudget);
  EXPECT_LE(largest, kLargestPackedIndex);
  // Two triangles of doubles in 3 GiB: a little over 20,000.
  EXPECT_EQ(largest, 20061u);
}

TEST(RequestLimits, ALargerRequestIsRefusedWithTheLimit) {
  const uint64_t largest = largest_variable_count();
  EXPECT_NO_THROW(check_variable_count(largest, "--var"));
  // Counts just past, well past and far past the limit must all be refused the same way.
  for (uint64_t p : {largest + 1, uint64_t{46341}, uint64_t{1} << 20}) {
    SCOPED_TRACE(p);
    try {
      check_variable_count(p, "--var");
      // Reached only when no exception was thrown.
      ADD_FAILURE() << "accepted";
    } catch (const ToolError& e) {
      EXPECT_EQ(e.status(), kExitTooLarge);
      EXPECT_THAT(e.what(),
                  ::testing::HasSubstr("at most " + std::to_string(largest)));
      EXPECT_THAT(e.what(), ::testing::HasSubstr(std::to_string(p) +
                                                 " variables (--var)"));
    }
  }
}

}  // namespace
}  // namespace zolcorr
