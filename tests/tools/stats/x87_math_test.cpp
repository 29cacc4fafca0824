// The tool's own elementary functions against values computed
// independently: the rows below were printed by tests/tools/ref/x87_math_ref.py
// (mpmath at 256 bits, rounded to a 64-bit significand), not by any C
// library or by these functions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "stats/x87_math.h"

namespace zolcorr {
namespace {

// Each row names one function, its argument or arguments as doubles, and the reference result; b
// is 0 and unused except in the pow and atan2 rows.
struct MathCase {
  const char* name;
  // The arguments are doubles, so each widens exactly to long double when passed to evaluate, and
  // the reference was computed for that same value.
  double a;
  double b;  // the second argument of pow and atan2
  // Written as a 16-digit hexadecimal significand scaled by a power of two, which a long double
  // holds exactly, so the comparison never meets a decimal rounding of the reference.
  long double want;
};

const MathCase kCases[] = {
    {"exp", -0x1.5e40000000000p+9, 0, 0xa7fa3ae346500dbbp-1074L},
    {"exp", -0x1.4400000000000p+4, 0, 0xdc9ef0f13e51d696p-93L},
    {"exp", -0x1.0000000000000p+0, 0, 0xbc5ab1b16779be35p-65L},
    {"exp", -0x1.b7cdfd9d7bdbbp-34, 0, 0xffffffff920c8099p-64L},
    {"exp", 0x1.3333333333333p-2, 0, 0xacc82c6460d4ac99p-63L},
    {"exp", 0x1.0000000000000p+0, 0, 0xadf85458a2bb4a9bp-62L},
    {"exp", 0x1.4000000000000p+1, 0, 0xc2eb7ec98f05d8eap-60L},
    {"exp", 0x1.4000000000000p+5, 0, 0xd11069cbcb97545ap-6L},
    {"exp", 0x1.6280000000000p+9, 0, 0xea11695f2ee4d66fp959L},
    {"exp", 0x1.3880000000000p+12, 0, 0xb1ef4b7bf715d351p7150L},
    {"expm1", -0x1.e000000000000p+4, 0, -0xffffffffffe5a91fp-64L},
    {"expm1", -0x1.3333333333333p-1, 0, -0xe70229469fb1c802p-65L},
    {"expm1", -0x1.4f8b588e368f1p-17, 0, -0xa7c5754d67964ba1p-80L},
    {"expm1", 0x1.56e1fc2f8f359p-997, 0, 0xab70fe17c79ac800p-1060L},
    {"expm1", 0x1.19799812dea11p-40, 0, 0x8cbccc096f9de70ap-103L},
    {"expm1", 0x1.0000000000000p-2, 0, 0x916bc787d030ccedp-65L},
    {"expm1", 0x1.5c28f5c28f5c3p-1, 0, 0xf9500d123b7fbe62p-64L},
    {"expm1", 0x1.6666666666666p-1, 0, 0x81c2a612689868c6p-63L},
    {"expm1", 0x1.8000000000000p+1, 0, 0x98af2dfb7d882f97p-59L},
    {"log", 0x1.56e1fc2f8f359p-997, 0, -0xacb1a23fc3fda9aap-54L},
    {"log", 0x1.999999999999ap-4, 0, -0x935d8dddaaa8ab17p-62L},
    {"log", 0x1.6666666666666p-1, 0, -0xb69e192709fa7f4ep-65L},
    {"log", 0x1.8000000000000p-1, 0, -0x934b1089a6dc93c2p-65L},
    {"log", 0x1.fffffffffe000p-1, 0, -0x8000000000400000p-103L},
    {"log", 0x1.0000000000001p+0, 0, 0xfffffffffffff800p-116L},
    {"log", 0x1.3333333333333p+0, 0, 0xbab2808f24b3a720p-66L},
    {"log", 0x1.8000000000000p+1, 0, 0x8c9f53d5681854bbp-63L},
    {"log", 0x1.7e43c8800759cp+996, 0, 0xacb1a23fc3fda9acp-54L},
    {"log1p", -0x1.ccccccccccccdp-1, 0, -0x935d8dddaaa8b017p-62L},
    {"log1p", -0x1.999999999999ap-3, 0, -0xe47fbe3cd4d11161p-66L},
    {"log1p", -0x1.203af9ee75616p-50, 0, -0x901d7cf73ab0c448p-113L},
    {"log1p", 0x1.5798ee2308c3ap-27, 0, 0xabcc77031b0885b0p-90L},
    {"log1p", 0x1.1eb851eb851ecp-2, 0, 0xfcc8e3659d9bd1edp-66L},
    {"log1p", 0x1.3333333333333p-2, 0, 0x86549bdf0dceddafp-65L},
    {"log1p", 0x1.c000000000000p+2, 0, 0x851591f9dd5b9b41p-62L},
    {"log1p", 0x1.4e718d7d7625ap+664, 0, 0xe6422daa5aa78ce3p-55L},
    {"log10", 0x1.4f8b588e368f1p-17, 0, -0x9fffffffffffffaep-61L},
    {"log10", 0x1.ccccccccccccdp-1, 0, -0xbb6c34d815016f44p-68L},
    {"log10", 0x1.0000000000000p+1, 0, 0x9a209a84fbcff799p-65L},
    {"log10", 0x1.81c8000000000p+13, 0, 0x82ed7ebb3831fed4p-61L},
    {"sin", 0x1.5798ee2308c3ap-27, 0, 0xabcc77118461cf32p-90L},
    {"sin", 0x1.0000000000000p-1, 0, 0xf57743a2582f7f44p-65L},
    {"sin", 0x1.8000000000000p+0, 0, 0xff5bd4d9636c56f3p-64L},
    {"sin", 0x1.8000000000000p+1, 0, 0x9081c36db6aada79p-66L},
    {"cos", 0x1.5798ee2308c3ap-27, 0, 0xfffffffffffffc66p-64L},
    {"cos", 0x1.0000000000000p-1, 0, 0xe0a94032dbea7ceep-64L},
    {"cos", 0x1.8000000000000p+0, 0, 0x90deaa7e2fcd3a20p-67L},
    {"cos", 0x1.8000000000000p+1, 0, -0xfd7025f42f2e9308p-64L},
    {"tan", 0x1.999999999999ap-4, 0, 0xcd7c43ba185c00dep-67L},
    {"tan", 0x1.0000000000000p+0, 0, 0xc75922e5f71d2dc5p-63L},
    {"tan", 0x1.8000000000000p+0, 0, 0xe19f6a85c43bbad3p-60L},
    {"asin", -0x1.fae147ae147aep-1, 0, -0xb6f1e3799ea8ea7dp-63L},
    {"asin", 0x1.12e0be826d695p-30, 0, 0x89705f4136b4a802p-93L},
    {"asin", 0x1.0000000000000p-1, 0, 0x860a91c16b9b2c23p-64L},
    {"asin", 0x1.ffffde7210be9p-1, 0, 0xc8e18359609d6409p-63L},
    {"acos", -0x1.fae147ae147aep-1, 0, 0xc000df0de008d659p-62L},
    {"acos", 0x1.12e0be826d695p-30, 0, 0xc90fda9ffba74530p-63L},
    {"acos", 0x1.0000000000000p-1, 0, 0x860a91c16b9b2c23p-63L},
    {"acos", 0x1.ffffde7210be9p-1, 0, 0xb95d23032d78adbcp-73L},
    {"atan", -0x1.8000000000000p+1, 0, -0x9fe0bb5bd42affecp-63L},
    {"atan", 0x1.12e0be826d695p-30, 0, 0x89705f4136b4a7fdp-93L},
    {"atan", 0x1.0000000000000p-1, 0, 0xed63382b0dda7b45p-65L},
    {"atan", 0x1.2a05f20000000p+33, 0, 0xc90fdaa1ea6f0281p-63L},
    {"sinh", -0x1.4000000000000p+4, 0, -0xe758445b47401fcap-36L},
    {"sinh", -0x1.0c6f7a0b5ed8dp-20, 0, -0x8637bd05af85007dp-83L},
    {"sinh", 0x1.0000000000000p-1, 0, 0x8566807f31dcb652p-64L},
    {"sinh", 0x1.8000000000000p+1, 0, 0xa04937384a4d6cdcp-60L},
    {"cosh", -0x1.4000000000000p+4, 0, 0xe758445b47402058p-36L},
    {"cosh", 0x1.0c6f7a0b5ed8dp-20, 0, 0x8000000000465e66p-63L},
    {"cosh", 0x1.0000000000000p-1, 0, 0x90560c3157468323p-63L},
    {"cosh", 0x1.8000000000000p+1, 0, 0xa11524beb0c2f252p-60L},
    {"tanh", -0x1.4000000000000p+4, 0, -0xffffffffffffff63p-64L},
    {"tanh", -0x1.3333333333333p-2, 0, -0x9526ed3ec8a7cf12p-65L},
    {"tanh", 0x1.ad7f29abcaf48p-24, 0, 0xd6bf94d5e5797683p-87L},
    {"tanh", 0x1.ccccccccccccdp-1, 0, 0xb75f4c16b302e578p-64L},
    {"tanh", 0x1.4000000000000p+2, 0, 0xfffa0cb346f889a8p-64L},
    {"pow", 0x1.0000000000000p+1, 0x1.4000000000000p+3, 0x8000000000000000p-53L},
    {"pow", 0x1.0000000000000p-1, 0x1.f440000000000p+9, 0xb504f333f9de6484p-1064L},
    {"pow", 0x1.ff7ced916872bp-1, 0x1.81cc000000000p+13, 0x9109fba8157eba52p-81L},
    {"pow", 0x1.0000000400000p+0, 0x1.dcd6500000000p+29, 0xa26c5ae9259d5541p-62L},
    {"pow", 0x1.4000000000000p+3, -0x1.2c80000000000p+8, 0xd8dbac19bc864f63p-1062L},
    {"pow", 0x1.d99999999999ap+1, 0x1.0000000000000p-1, 0xf63681a98b3d4686p-63L},
    {"pow", 0x1.4f8b588e368f1p-17, 0x1.0000000000000p-2, 0xe655c3016934b566p-68L},
    {"pow", -0x1.0000000000000p+1, 0x1.8000000000000p+1, -0x8000000000000000p-60L},
    {"pow", -0x1.0000000000000p-1, -0x1.0000000000000p+2, 0x8000000000000000p-59L},
    {"pow", 0x1.c000000000000p+2, -0x1.0000000000000p+0, 0x9249249249249249p-66L},
    {"atan2", 0x1.0000000000000p+0, -0x1.0000000000000p+0, 0x96cbe3f9990e91a8p-62L},
    {"atan2", -0x1.0624dd2f1a9fcp-10, 0x1.0000000000000p+1, -0x83126de04cd2ab8dp-74L},
    {"atan2", 0x1.8000000000000p+1, 0x1.0000000000000p-1, 0xb3ec431de4cde4c9p-63L},
};

// Maps a table name to the matching function; only pow and atan2 read b.
long double evaluate(const std::string& name, long double a, long double b) {
  if (name == "exp") return x87::exp(a);
  if (name == "expm1") return x87::expm1(a);
  if (name == "log") return x87::log(a);
  if (name == "log1p") return x87::log1p(a);
  if (name == "log10") return x87::log10(a);
  if (name == "sin") return x87::sin(a);
  if (name == "cos") return x87::cos(a);
  if (name == "tan") return x87::tan(a);
  if (name == "asin") return x87::asin(a);
  if (name == "acos") return x87::acos(a);
  if (name == "atan") return x87::atan(a);
  if (name == "sinh") return x87::sinh(a);
  if (name == "cosh") return x87::cosh(a);
  if (name == "tanh") return x87::tanh(a);
  if (name == "pow") return x87::pow(a, b);
  if (name == "atan2") return x87::atan2(a, b);
  // ADD_FAILURE rather than FAIL because this function returns a value and gtest's fatal
  // assertions can only be used in void functions; the row is still reported and the loop goes on
  // to the others.
  ADD_FAILURE() << "no function " << name;
  return 0;
}

// Units of the last place of long double at want. pow forms y log2(x)
// first and so loses |y log2(x)| times one rounding of it; the others are
// held to a few units whatever the size of the result.
TEST(X87Math, MatchesReferenceValues) {
  // The guard lives for the whole loop, so every call made through evaluate runs under the control
  // word it sets, not under whatever the process had before.
  X87Extended x87;
  for (const MathCase& c : kCases) {
    const long double got = evaluate(c.name, c.a, c.b);
    // ilogb gives the binary exponent e of want, and a 64-bit significand steps by 2^(e-63)
    // between 2^e and 2^(e+1); for want = 1.0L that is 2^-63.
    const long double ulp = std::ldexp(1.0L, std::ilogb(c.want) - 63);
    // For pow the bound grows with the exponent of the result, which stands in for |y log2 x|: a
    // result near 2^40 may be off by 160 units, one near 1 by only 4, since fmax keeps the factor
    // at least 1.
    long double allowed = 4;
    if (std::string(c.name) == "pow") {
      allowed *= std::fmax(1.0L, std::fabs(static_cast<long double>(
                                     std::ilogb(c.want))));
    }
    // Dividing by the unit at want, not at got, keeps each row's scale fixed even when got lands
    // across a power of two.
    const long double error = std::fabs(got - c.want) / ulp;
    // EXPECT_LE rather than ASSERT so one bad row does not hide the rest; the message shows a and
    // b as doubles and got and want as long doubles.
    EXPECT_LE(error, allowed)
        << c.name << "(" << c.a << ", " << c.b << ") = " << got
        << ", want " << c.want;
  }
}

TEST(X87Math, SpecialValues) {
  // Naming the guard x87 does not hide the namespace: the name before :: is looked up only among
  // namespaces, types and templates, so x87::log below still calls the namespace's function.
  X87Extended x87;
  const long double inf = std::numeric_limits<long double>::infinity();
  const long double nan = std::numeric_limits<long double>::quiet_NaN();
  EXPECT_EQ(x87::log(0.0L), -inf);
  EXPECT_TRUE(std::isnan(x87::log(-1.0L)));
  EXPECT_EQ(x87::log(inf), inf);
  EXPECT_EQ(x87::log1p(-1.0L), -inf);
  EXPECT_TRUE(std::isnan(x87::log1p(-2.0L)));
  // 20000 is past the point where e^x leaves even the long double range, so the result must be
  // +inf, not NaN; -20000 must give exactly 0.
  EXPECT_EQ(x87::exp(20000.0L), inf);
  EXPECT_EQ(x87::exp(-20000.0L), 0.0L);
  // e^-100 is far below half a unit of 1 at a 64-bit significand, so expm1 must round to exactly
  // -1 rather than to a value just above it.
  EXPECT_EQ(x87::expm1(-100.0L), -1.0L);
  EXPECT_EQ(x87::exp(0.0L), 1.0L);
  EXPECT_EQ(x87::pow(0.0L, 2.0L), 0.0L);
  // 0 to a negative even power is +inf, the C rule for a zero base.
  EXPECT_EQ(x87::pow(0.0L, -2.0L), inf);
  // A negative base with a non-integer exponent has no real result.
  EXPECT_TRUE(std::isnan(x87::pow(-8.0L, 0.5L)));
  // Any base, NaN included, to the power 0 gives 1, again the C convention.
  EXPECT_EQ(x87::pow(nan, 0.0L), 1.0L);
  // With an infinite exponent only the size of the base matters: below 1 with +inf, or above 1
  // with -inf, the result is 0.
  EXPECT_EQ(x87::pow(0.5L, inf), 0.0L);
  EXPECT_EQ(x87::pow(2.0L, -inf), 0.0L);
  EXPECT_EQ(x87::pow(2.0L, 64.0L), 0x1p64L);
  EXPECT_TRUE(std::isnan(x87::asin(1.5L)));
  EXPECT_EQ(x87::tanh(inf), 1.0L);
  EXPECT_EQ(x87::sinh(-inf), -inf);
  // Both signs of NaN, so no function may depend on the sign bit of a NaN argument.
  for (long double x : {nan, -nan}) {
    EXPECT_TRUE(std::isnan(x87::exp(x)));
    EXPECT_TRUE(std::isnan(x87::expm1(x)));
    EXPECT_TRUE(std::isnan(x87::log(x)));
    EXPECT_TRUE(std::isnan(x87::tanh(x)));
  }
}

// The guard sets the control word for its lifetime and gives the caller's
// back, whatever it was.
TEST(X87Math, GuardRestoresTheControlWord) {
  // fnstcw stores the x87 control word to memory; the "=m" constraint has it written straight into
  // cw.
  auto control_word = [] {
    uint16_t cw;
    __asm__ __volatile__("fnstcw %0" : "=m"(cw));
    return cw;
  };
  // Kept so the end of the test can restore it and leave later tests in the same process as they
  // were.
  const uint16_t before = control_word();
  const uint16_t narrow = 0x027F;  // 53-bit significands
  // A word different from the guard's is loaded first, so that the final check can tell restoring
  // the caller's word apart from resetting to the guard's or to a fixed default.
  __asm__ __volatile__("fldcw %0" : : "m"(narrow));
  {
    X87Extended x87;
    // Inside the scope the guard's word is expected no matter what was loaded before it.
    EXPECT_EQ(control_word(), 0x037F);
  }
  // After the guard's destructor the narrow word must be back, not the guard's word and not the
  // word from before the test.
  EXPECT_EQ(control_word(), narrow);
  __asm__ __volatile__("fldcw %0" : : "m"(before));
}

}  // namespace
}  // namespace zolcorr
