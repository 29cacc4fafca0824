// The vector services' exact rounding. Each case is built so that extended
// intermediates and a plain double implementation round differently; the
// expected values are derived in the comments, and each case also checks
// that the plain double result really differs (the case would otherwise
// prove nothing).
#include <cmath>

#include "tests/host/host_test_util.h"

namespace zol_test {
namespace {

using ::testing::ElementsAre;

// 2^e as a double.
double p2(int e) { return std::ldexp(1.0, e); }

// Plain double versions, computed with SSE doubles (this file is compiled
// with -mfpmath=sse), for the contrast.
double plain_sum(const std::vector<double>& x) {
  double s = 0;
  for (double v : x) s += v;
  return s;
}

using VectorOpsTest = HostTest;

TEST_F(VectorOpsTest, VsumKeepsTheRunningSumExtended) {
  // 1 + 2^-53 + 2^-53: extended keeps 1 + 2^-52 exactly; in double each
  // addition of 2^-53 to 1 is a tie that rounds back to 1.
  const std::vector<double> x = {1.0, p2(-53), p2(-53)};
  double sum = 0;
  under_module_control([&] { sum = host_vsum(x.data(), 3); });
  EXPECT_EQ(bits(sum), bits(1.0 + p2(-52)));
  EXPECT_NE(bits(plain_sum(x)), bits(sum));
  // 1e16 + 1 is exact with a 64-bit significand, so 1e16, 1, -1e16, 1
  // sums to 2; in double 1e16 + 1 is a tie that rounds back to 1e16, and
  // the sum is 1.
  const std::vector<double> y = {1e16, 1.0, -1e16, 1.0};
  under_module_control([&] { sum = host_vsum(y.data(), 4); });
  EXPECT_EQ(sum, 2.0);
  EXPECT_EQ(plain_sum(y), 1.0);
  // n = 0 is 0 and reads nothing.
  under_module_control([&] { sum = host_vsum(nullptr, 0); });
  EXPECT_EQ(bits(sum), bits(0.0));
}

TEST_F(VectorOpsTest, VmulRoundsTheExtendedProductOnce) {
  // a = 1 + 2^-26, b = 1 + 2^-27 + 2^-40:
  // a*b = 1 + 2^-26 + 2^-27 + 2^-40 + 2^-53 + 2^-66 exactly.
  // Direct rounding to double: above the halfway point 2^-53, so it rounds
  // up to 1 + 2^-26 + 2^-27 + 2^-40 + 2^-52.
  // Extended first: 2^-66 is below half an extended ulp (2^-64) and goes;
  // the result 1 + ... + 2^-53 is then a tie in double and rounds to even,
  // down to 1 + 2^-26 + 2^-27 + 2^-40.
  const double a0 = 1 + p2(-26), b0 = 1 + p2(-27) + p2(-40);
  double a[2] = {a0, 3.0};
  const double b[2] = {b0, 0.5};
  under_module_control([&] { host_vmul(a, a, b, 2); });
  EXPECT_EQ(bits(a[0]), bits(1 + p2(-26) + p2(-27) + p2(-40)));
  EXPECT_EQ(bits(a0 * b0), bits(1 + p2(-26) + p2(-27) + p2(-40) + p2(-52)));
  EXPECT_EQ(a[1], 1.5);
  // A separate output leaves the inputs alone.
  double out[1] = {0};
  const double c[1] = {a0};
  under_module_control([&] { host_vmul(out, c, b, 1); });
  EXPECT_EQ(bits(out[0]), bits(a[0]));
  EXPECT_EQ(bits(c[0]), bits(a0));
}

TEST_F(VectorOpsTest, VaxpyKeepsProductAndSumExtended) {
  // alpha = x = 1 + 2^-30: alpha*x = 1 + 2^-29 + 2^-60 exactly in extended;
  // y = -(1 + 2^-29) leaves 2^-60. In double the product loses 2^-60 and the
  // result is 0.
  const double alpha = 1 + p2(-30);
  const double x[2] = {1 + p2(-30), 2.0};
  double y[2] = {-(1 + p2(-29)), 1.0};
  under_module_control([&] { host_vaxpy(y, x, 2, alpha); });
  EXPECT_EQ(bits(y[0]), bits(p2(-60)));
  EXPECT_EQ(bits(-(1 + p2(-29)) + alpha * x[0]), bits(0.0));
  EXPECT_EQ(bits(y[1]), bits(1.0 + 2 * alpha));
  // n = 0 touches nothing.
  under_module_control([&] { host_vaxpy(y, x, 0, alpha); });
  EXPECT_EQ(bits(y[0]), bits(p2(-60)));
}

TEST_F(VectorOpsTest, PackedRank1KeepsAlphaTimesXrExtended) {
  // Element (0,0): t = alpha*x0 = (1 + 2^-30)^2 = 1 + 2^-29 + 2^-60, kept
  // extended; t*x0 = 1 + 2^-30 + 2^-29 + 2^-59 + 2^-60 + 2^-90, rounded to
  // extended (ulp 2^-63) drops 2^-90. Adding A = -(1 + 2^-29 + 2^-30) leaves
  // 2^-59 + 2^-60 = 3 * 2^-60.
  // With t rounded to double first (1 + 2^-29) the result would be 2^-59;
  // with everything in double it is 0.
  const double alpha = 1 + p2(-30);
  const double x[2] = {1 + p2(-30), 2.0};
  // Packed order: (0,0), (1,0), (1,1).
  double a[3] = {-(1 + p2(-29) + p2(-30)), 10.0, 20.0};
  under_module_control([&] { host_packed_rank1(x, 2, alpha, a); });
  EXPECT_EQ(bits(a[0]), bits(3 * p2(-60)));
  // (1,0): t = alpha*2, t*x0 = 2(1 + 2^-30)^2, 10 + that rounds to double.
  EXPECT_EQ(bits(a[1]), bits(12.0 + p2(-28)));
  // (1,1): 20 + 4 alpha = 24 + 2^-28.
  EXPECT_EQ(bits(a[2]), bits(24.0 + p2(-28)));
  const double plain = -(1 + p2(-29) + p2(-30)) + (alpha * x[0]) * x[0];
  EXPECT_NE(bits(plain), bits(a[0]));
}

TEST_F(VectorOpsTest, PackedRank1WalksTheTriangleInStorageOrderOnly) {
  // n = 3 touches exactly the six packed elements and nothing after them.
  const double x[3] = {1, 2, 3};
  double a[8] = {0, 0, 0, 0, 0, 0, -1, -1};
  under_module_control([&] { host_packed_rank1(x, 3, 2.0, a); });
  EXPECT_THAT(a, ElementsAre(2, 4, 8, 6, 12, 18, -1, -1));
}

TEST_F(VectorOpsTest, TheCallersControlWordDecidesAndIsLeftAsItWas) {
  // Under 53-bit precision (0x127F) the extended sum of the first case is
  // rounded to double after each step, as a double sum would be.
  const std::vector<double> x = {1.0, p2(-53), p2(-53)};
  const uint16_t saved = control_word();
  double sum = 0;
  set_control_word(0x127F);
  sum = host_vsum(x.data(), 3);
  const uint16_t after = control_word();
  set_control_word(saved);
  EXPECT_EQ(after, 0x127F);
  EXPECT_EQ(sum, 1.0);
  uint16_t module_after = 0;
  under_module_control([&] {
    host_vsum(x.data(), 3);
    module_after = control_word();
  });
  EXPECT_EQ(module_after, kModuleControl);
}

TEST_F(VectorOpsTest, CallsAreLoggedWithTheirArguments) {
  const double x[1] = {1.0};
  double y[1] = {0};
  under_module_control([&] { host_vaxpy(y, x, 1, -0.25); });
  ASSERT_EQ(host.calls().size(), 1u);
  const zol::CallRecord& call = host.calls()[0];
  EXPECT_EQ(call.name, "host_vaxpy");
  EXPECT_EQ(call.vector, kVectorVectorOps);
  EXPECT_EQ(call.slot, kSlotVaxpy);
  ASSERT_EQ(call.args.size(), 4u);
  EXPECT_EQ(call.args[2], "1");
  EXPECT_EQ(call.args[3], "-0.25");
  EXPECT_THAT(host.used_vectors(), ElementsAre(kVectorVectorOps));
}

}  // namespace
}  // namespace zol_test
