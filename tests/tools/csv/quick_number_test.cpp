// The quick conversion of plain numbers against parse_cell, which the
// converter falls back on: a cell the quick way reads must read as the
// same number, bit for bit, and every finite number that starts with a
// digit, a point or a minus sign (and ends without a blank) must be read
// the quick way.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "common/number.h"
#include "csv/columns.h"

namespace zolcorr {
namespace {

uint64_t bits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Texts of numbers in every shape the plain form has and some it has not:
// digit runs of 0 to 24 (so past 19 significant digits), points, exponents
// of 0 to 5 digits and either sign, far past the range of a double both
// ways, and odd characters.
std::string random_cell(std::mt19937& random) {
  auto digits = [&](int n) {
    std::string d;
    for (int i = 0; i < n; ++i) d += char('0' + random() % 10);
    return d;
  };
  std::string cell;
  switch (random() % 8) {
    case 0: {  // a double printed to 17 significant digits
      const double v = std::ldexp(std::uniform_real_distribution<double>(-1, 1)(random),
                                  static_cast<int>(random() % 2100) - 1075);
      char text[40];
      std::snprintf(text, sizeof text, "%.17g", v);
      return text;
    }
    case 1: return digits(1 + random() % 17) + "." + digits(random() % 17);
    case 2: return "-" + digits(random() % 12) + "." + digits(1 + random() % 12);
    default: break;
  }
  const char* signs[] = {"", "", "-", "+", "--"};
  cell += signs[random() % 5];
  cell += digits(random() % 25);
  if (random() % 2) cell += "." + digits(random() % 25);
  if (random() % 3 == 0) {
    cell += "eE"[random() % 2];
    cell += signs[random() % 4];
    cell += digits(random() % 6);
  }
  const char* odd[] = {"", "", "", "", " ", "x", "inf", "nan", ".", "e"};
  const char* o = odd[random() % 10];
  cell.insert(random() % (cell.size() + 1), o);
  return cell;
}

TEST(QuickNumber, ReadsWhatParseCellReads) {
  std::mt19937 random(31337);
  int quick = 0;
  for (int i = 0; i < 400000; ++i) {
    const std::string cell = random_cell(random);
    double fast = 0;
    double slow = 0;
    const bool is_quick = quick_number(cell, fast);
    const CellKind kind = parse_cell(cell, slow);
    // Blanks parse_cell trims; the scanner has trimmed every unquoted cell.
    const bool plain = !cell.empty() &&
                       (std::isdigit(static_cast<unsigned char>(cell[0])) ||
                        cell[0] == '-' || cell[0] == '.') &&
                       cell.back() != ' ';
    const bool finite_number = kind == CellKind::number && is_finite(slow);
    ASSERT_EQ(is_quick, plain && finite_number) << "\"" << cell << "\"";
    if (is_quick) {
      ++quick;
      ASSERT_EQ(bits(fast), bits(slow)) << "\"" << cell << "\"";
    }
  }
  // Most of the texts are plain numbers: the quick way is not idle.
  EXPECT_GT(quick, 100000);
}

}  // namespace
}  // namespace zolcorr
