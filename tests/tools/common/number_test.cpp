/*
 * Tests how parse_cell sorts a cell into number, missing, out of range or text and the exact value
 * it reads, how locale_look tells comma styles apart, the text shortest prints, and is_finite.
 * Doubles are compared by bit pattern through the helpers bits and from_bits, so signed zeros and
 * the last bit of rounding count, and show renders values in failure messages.
 */
#include "common/number.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <random>

#include "../test_util.h"

namespace zolcorr {
namespace {

using zolcorr_test::bits;
using zolcorr_test::from_bits;
using zolcorr_test::show;

// One table row: a cell's text, the kind parse_cell must report, and for numbers the exact bits
// expected.
struct CellCase {
  const char* text;
  CellKind kind;
  // Zero and ignored unless kind is number.
  uint64_t value_bits;  // for numbers
};

const double kInf = std::numeric_limits<double>::infinity();

std::vector<CellCase> cell_cases() {
  // Overflow is refused as out of range, but underflow reads as a zero that keeps its sign, as
  // "-1e-400" shows; only exactly "NA" (trimmed) is missing, so "na" is text.
  return {
      // Plain numbers, correctly rounded.
      {"1", CellKind::number, bits(1.0)},
      {"0.1", CellKind::number, 0x3fb999999999999aull},
      {"  2.5\t", CellKind::number, bits(2.5)},
      {"+3", CellKind::number, bits(3.0)},
      {"-0", CellKind::number, 0x8000000000000000ull},
      {"1e3", CellKind::number, bits(1000.0)},
      {".5", CellKind::number, bits(0.5)},
      {"5.", CellKind::number, bits(5.0)},
      // 2^53 + 1 lies halfway: ties to even.
      {"9007199254740993", CellKind::number, bits(9007199254740992.0)},
      // The largest double, and just below and above the halfway point
      // between it and the next power.
      {"1.7976931348623157e308", CellKind::number, 0x7fefffffffffffffull},
      {"1.7976931348623158e308", CellKind::number, 0x7fefffffffffffffull},
      // Beyond it: out of range (they used to read as infinities).
      {"1.7976931348623159e308", CellKind::out_of_range, 0},
      {"1e400", CellKind::out_of_range, 0},
      {"-1e400", CellKind::out_of_range, 0},
      {"+1e400", CellKind::out_of_range, 0},
      {"-.1e400", CellKind::out_of_range, 0},
      {"123456789e301", CellKind::out_of_range, 0},
      {"123456789e300", CellKind::number, bits(1.23456789e308)},
      // The smallest denormal, and just above and below half of it.
      {"4.9406564584124654e-324", CellKind::number, 1},
      {"2.4703282292062328e-324", CellKind::number, 1},
      {"2.4703282292062327e-324", CellKind::number, 0},
      {"1e-400", CellKind::number, 0},
      {"-1e-400", CellKind::number, 0x8000000000000000ull},
      {"0.000001e-330", CellKind::number, 0},
      {"0e999999", CellKind::number, 0},
      // The non-finite spellings.
      {"inf", CellKind::number, bits(kInf)},
      {"-inf", CellKind::number, bits(-kInf)},
      {"+Infinity", CellKind::number, bits(kInf)},
      {"INF", CellKind::number, bits(kInf)},
      // Missing values.
      {"", CellKind::missing, 0},
      {"   ", CellKind::missing, 0},
      {".", CellKind::missing, 0},
      {"NA", CellKind::missing, 0},
      {" NA ", CellKind::missing, 0},
      // Text.
      {"na", CellKind::text, 0},
      {"N/A", CellKind::text, 0},
      {"abc", CellKind::text, 0},
      {"1,5", CellKind::text, 0},
      {"1 2", CellKind::text, 0},
      {"0x10", CellKind::text, 0},
      {"1e", CellKind::text, 0},
      {"1.5e+", CellKind::text, 0},
      {"+", CellKind::text, 0},
      {"++1", CellKind::text, 0},
      {"+-1", CellKind::text, 0},
      {"-", CellKind::text, 0},
      {"..", CellKind::text, 0},
      {"12kg", CellKind::text, 0},
  };
}

TEST(ParseCell, ClassifiesAndRoundsCorrectly) {
  for (const CellCase& c : cell_cases()) {
    // Starts nonzero so that a cell which must read as zero cannot pass by leaving value
    // untouched.
    double value = 42.0;
    CellKind kind = parse_cell(c.text, value);
    // The enums are cast to int so the failure message can print them.
    EXPECT_EQ(static_cast<int>(kind), static_cast<int>(c.kind))
        << "cell \"" << c.text << "\"";
    // Bits are compared only when both sides say number; a wrong kind is already reported above,
    // and other kinds carry no value.
    if (c.kind == CellKind::number && kind == CellKind::number) {
      EXPECT_EQ(bits(value), c.value_bits)
          << "cell \"" << c.text << "\" read as " << show(value)
          << ", expected " << show(from_bits(c.value_bits));
    }
  }
}

TEST(LocaleLook, TellsDecimalCommasFromThousandsSeparators) {
  // "either" is a text that fits both readings; "none" covers digits missing on one side of a
  // comma, irregular groups and text without a comma pattern.
  const std::pair<const char*, LocaleLook> cases[] = {
      {"1,5", LocaleLook::decimal_comma},
      {"-12,25", LocaleLook::decimal_comma},
      {"1.234,5", LocaleLook::decimal_comma},
      {"1234,5", LocaleLook::decimal_comma},
      {"1,234,567", LocaleLook::thousands},
      {"1,234.5", LocaleLook::thousands},
      {" 12,345.75 ", LocaleLook::thousands},
      {"1,234", LocaleLook::either},
      {"abc", LocaleLook::none},
      {"1,2,3", LocaleLook::none},
      {"1,", LocaleLook::none},
      {",5", LocaleLook::none},
      {"1234,567,890", LocaleLook::none},
      {"", LocaleLook::none},
  };
  for (const auto& [text, look] : cases) {
    EXPECT_EQ(static_cast<int>(locale_look(text)), static_cast<int>(look))
        << text;
  }
}

// The NaN spelling counts as a number, not text, so callers must test is_finite to reject it.
TEST(ParseCell, NanTextIsANumberThatIsNotFinite) {
  double value = 0;
  ASSERT_EQ(parse_cell("nan", value), CellKind::number);
  EXPECT_TRUE(std::isnan(value));
  EXPECT_FALSE(is_finite(value));
}

TEST(Shortest, KnownForms) {
  struct Case {
    double value;
    const char* text;
  };
  // Integers print all digits with no point or exponent, as "100" shows, while 1e23 takes the
  // exponent form.
  const Case cases[] = {
      {0.1, "0.1"},
      {100.0, "100"},
      {-0.0, "-0"},
      {1.0 / 3.0, "0.3333333333333333"},
      {1e23, "1e+23"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {123456.789, "123456.789"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shortest(c.value), c.text) << show(c.value);
  }
}

// Every finite double prints as text that reads back to the same bits, and
// where the text has a fraction or an exponent, one significant digit fewer
// would not do. (An integer below 1e17 prints all its digits, which is
// shorter than the exponent form.)
TEST(Shortest, RoundTripsRandomBitPatterns) {
  // The fixed seed keeps the same patterns on every run.
  std::mt19937_64 random(20260101);
  // Edge values first: both zeros, the neighbours of 1, the smallest normal and denormal, the
  // largest double, and sums that do not round to short decimals.
  std::vector<double> values = {0.0,
                                -0.0,
                                1.0,
                                std::nextafter(1.0, 2.0),
                                std::nextafter(1.0, 0.0),
                                std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::max(),
                                0.1 + 0.2,
                                1e-310,
                                2.0 / 3.0};
  for (int i = 0; i < 20000; ++i) {
    double x = from_bits(random());
    // Random bits also give NaNs and infinities; only finite values are kept.
    if (is_finite(x)) values.push_back(x);
  }
  for (double x : values) {
    std::string text = shortest(x);
    double back = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), back);
    // from_chars must consume the whole text, so shortest emits nothing a plain reader would stop
    // at.
    ASSERT_EQ(r.ptr, text.data() + text.size()) << text;
    ASSERT_EQ(bits(back), bits(x)) << text << " for " << show(x);
    // One significant digit fewer must not identify the same double.
    std::string mantissa;
    // Only the part before any 'e' holds the significant digits; sign and point are dropped.
    for (char c : text.substr(0, text.find('e'))) {
      if (c >= '0' && c <= '9') mantissa.push_back(c);
    }
    // Leading and trailing zeros are not significant: "0.1" leaves "1". For "-0" both erases leave
    // an empty string, since npos plus one wraps to 0.
    mantissa.erase(0, mantissa.find_first_not_of('0'));
    mantissa.erase(mantissa.find_last_not_of('0') + 1);
    std::size_t digits = mantissa.size();
    // A text with neither point nor exponent is a plain integer, exempt as the test's opening
    // comment says.
    bool integer = text.find_first_of(".e") == std::string::npos;
    // A single significant digit has no shorter form to try.
    if (digits > 1 && x != 0 && !integer) {
      char shorter[64];
      // The %e form prints one digit before the point and digits-2 after, so digits-1 significant
      // digits; for "0.3333333333333333", 16 digits, this is %.14e with 15.
      std::snprintf(shorter, sizeof shorter, "%.*e",
                    static_cast<int>(digits - 2), x);
      double y = 0;
      std::from_chars(shorter, shorter + std::strlen(shorter), y);
      // Had the shorter text read back to the same bits, shortest would have printed a needless
      // digit.
      EXPECT_NE(bits(y), bits(x)) << text << " is not the shortest form";
    }
  }
}

TEST(IsFinite, ExponentBitsDecide) {
  // Any double whose exponent bits are not all ones is finite, whatever its sign or size; all ones
  // means infinity or NaN whatever the mantissa.
  EXPECT_TRUE(is_finite(0.0));
  EXPECT_TRUE(is_finite(-std::numeric_limits<double>::max()));
  EXPECT_TRUE(is_finite(std::numeric_limits<double>::denorm_min()));
  EXPECT_FALSE(is_finite(kInf));
  EXPECT_FALSE(is_finite(-kInf));
  EXPECT_FALSE(is_finite(from_bits(0x7ff8000000000000ull)));  // quiet NaN
  EXPECT_FALSE(is_finite(from_bits(0xfff0000000000001ull)));  // signalling
}

}  // namespace
}  // namespace zolcorr
