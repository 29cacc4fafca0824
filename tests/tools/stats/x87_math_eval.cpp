// Evaluates the tool's elementary functions on arguments given by their
// bits, for tests/tools/ref/x87_math_ref.py (the table of
// x87_math_test.cpp) and tests/tools/ref/x87_math_accuracy.py (the
// accuracy against mpmath). Not a test itself.
//
// Each line of standard input is a function name and one or two long
// doubles, each written as 20 hexadecimal digits: the 16 bits of sign and
// exponent, then the 64-bit significand. Each line of output is the result
// the same way.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "stats/x87_math.h"

namespace {

long double from_hex(const char* s) {
  unsigned se = 0;
  uint64_t m = 0;
  std::sscanf(s, "%4x%16" SCNx64, &se, &m);
  long double x = 0.0L;
  const uint16_t se16 = static_cast<uint16_t>(se);
  std::memcpy(&x, &m, sizeof m);
  std::memcpy(reinterpret_cast<unsigned char*>(&x) + 8, &se16, sizeof se16);
  return x;
}

void print_hex(long double x) {
  uint64_t m;
  uint16_t se;
  std::memcpy(&m, &x, sizeof m);
  std::memcpy(&se, reinterpret_cast<const unsigned char*>(&x) + 8, sizeof se);
  std::printf("%04x%016" PRIx64 "\n", static_cast<unsigned>(se), m);
}

}  // namespace

int main() {
  using namespace zolcorr;
  X87Extended extended;
  char name[32];
  char a[64];
  char b[64];
  char line[256];
  while (std::fgets(line, sizeof line, stdin)) {
    b[0] = '\0';
    if (std::sscanf(line, "%31s %63s %63s", name, a, b) < 2) continue;
    const std::string f = name;
    const long double x = from_hex(a);
    const long double y = b[0] ? from_hex(b) : 0.0L;
    long double r;
    if (f == "exp") r = x87::exp(x);
    else if (f == "expm1") r = x87::expm1(x);
    else if (f == "log") r = x87::log(x);
    else if (f == "log1p") r = x87::log1p(x);
    else if (f == "log10") r = x87::log10(x);
    else if (f == "pow") r = x87::pow(x, y);
    else if (f == "sin") r = x87::sin(x);
    else if (f == "cos") r = x87::cos(x);
    else if (f == "tan") r = x87::tan(x);
    else if (f == "asin") r = x87::asin(x);
    else if (f == "acos") r = x87::acos(x);
    else if (f == "atan") r = x87::atan(x);
    else if (f == "atan2") r = x87::atan2(x, y);
    else if (f == "sinh") r = x87::sinh(x);
    else if (f == "cosh") r = x87::cosh(x);
    else if (f == "tanh") r = x87::tanh(x);
    else {
      std::fprintf(stderr, "x87_math_eval: no function %s\n", name);
      return 2;
    }
    print_hex(r);
  }
  return 0;
}
