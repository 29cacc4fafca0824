#include "stats/x87_math.h"

namespace zolcorr {

X87Extended::X87Extended() {
  const uint16_t cw = 0x037F;
  __asm__ __volatile__("fnstcw %0\n\tfldcw %1" : "=m"(saved_) : "m"(cw));
}

X87Extended::~X87Extended() { __asm__ __volatile__("fldcw %0" : : "m"(saved_)); }

namespace x87 {
namespace {

// ln 2 in two parts: the upper one has 48 significant bits, so that n times
// it is exact for every |n| < 2^16; log2(e) rounded to 64 bits.
constexpr long double kLn2Hi = 0xb17217f7d1cfp-48L;
constexpr long double kLn2Lo = 0xf35793c7673007e6p-113L;
constexpr long double kLog2e = 0xb8aa3b295c17f0bcp-63L;
constexpr long double kInf = __builtin_infl();
constexpr long double kNaN = __builtin_nanl("");

bool is_nan(long double x) { return x != x; }

// 2^t - 1 for |t| <= 1.
long double f2xm1(long double t) {
  long double r;
  __asm__("f2xm1" : "=t"(r) : "0"(t));
  return r;
}

// m * 2^n for an integral n.
long double scale(long double m, long double n) {
  long double r;
  __asm__("fscale" : "=t"(r) : "0"(m), "u"(n));
  return r;
}

long double round_to_integer(long double x) {
  long double r;
  __asm__("frndint" : "=t"(r) : "0"(x));
  return r;
}

// y * log2(x), the product formed inside the instruction.
long double y_log2_x(long double y, long double x) {
  long double r;
  __asm__("fyl2x" : "=t"(r) : "0"(x), "u"(y) : "st(1)");
  return r;
}

// y * log2(1 + x) for |x| < 1 - sqrt(2)/2.
long double y_log2_1p(long double y, long double x) {
  long double r;
  __asm__("fyl2xp1" : "=t"(r) : "0"(x), "u"(y) : "st(1)");
  return r;
}

long double ln2() {
  long double r;
  __asm__("fldln2" : "=t"(r));
  return r;
}

long double lg2() {
  long double r;
  __asm__("fldlg2" : "=t"(r));
  return r;
}

// 2^z for any z: 2^f with |f| <= 1/2 on f2xm1, then scaled by 2^n.
long double exp2_of(long double z) {
  if (is_nan(z)) return z;
  if (z > 16400.0L) return kInf;
  if (z < -16500.0L) return 0.0L;
  const long double n = round_to_integer(z);
  return scale(1.0L + f2xm1(z - n), n);
}

// log base b of x, b given as y = log_b(2): y * log2(x), taking log2(1 + u)
// with u = x - 1 exact near 1, where fyl2x would lose the small result's
// leading digits to 1 + u.
long double log_with(long double x, long double y) {
  if (is_nan(x)) return x;
  if (x < 0.0L) return kNaN;
  if (x == 0.0L) return -kInf;
  if (x == kInf) return x;
  if (x > 0.71L && x < 1.29L) return y_log2_1p(y, x - 1.0L);
  return y_log2_x(y, x);
}

bool is_integer(long double x) { return round_to_integer(x) == x; }

bool is_odd_integer(long double x) {
  if (!is_integer(x)) return false;
  const long double half = x * 0.5L;
  return !is_integer(half);
}

// The root of (1 - x)(1 + x), exact factors for |x| <= 1.
long double cofactor(long double x) {
  long double r;
  const long double product = (1.0L - x) * (1.0L + x);
  __asm__("fsqrt" : "=t"(r) : "0"(product));
  return r;
}

// pi/2 in three parts, the first two of 48 significant bits, so that k times
// each of them is exact for |k| < 2^16; 2/pi rounded to 64 bits.
constexpr long double kPio2Hi = 0xc90fdaa22168p-47L;
constexpr long double kPio2Mid = 0xc234c4c6628bp-95L;
constexpr long double kPio2Lo = 0x80dc1cd129024e09p-159L;
constexpr long double kTwoOverPi = 0xa2f9836e4e44152ap-64L;
// Beyond this the reduction above is no longer exact; fsin and fcos reduce
// such angles themselves.
constexpr long double kLargeAngle = 65536.0L;

long double fsin(long double x) {
  long double r;
  __asm__("fsin" : "=t"(r) : "0"(x));
  return r;
}

long double fcos(long double x) {
  long double r;
  __asm__("fcos" : "=t"(r) : "0"(x));
  return r;
}

// x = k pi/2 + r, |r| <= pi/4 (and a little), quadrant = k mod 4.
struct Reduced {
  long double r;
  unsigned quadrant;
};

Reduced reduce(long double x) {
  const long double k = round_to_integer(x * kTwoOverPi);
  const long double r = ((x - k * kPio2Hi) - k * kPio2Mid) - k * kPio2Lo;
  return {r, static_cast<unsigned>(static_cast<long long>(k) & 3)};
}

// sin r = r (1 - r^2/(2 3) (1 - r^2/(4 5) (1 - ...))) and
// cos r = 1 - r^2/(1 2) (1 - r^2/(3 4) (1 - ...)), innermost term first;
// twelve terms reach below 2^-64 for |r| <= pi/4.
long double sin_series(long double r) {
  const long double z = r * r;
  long double s = 1.0L;
  for (int k = 12; k >= 1; --k) s = 1.0L - z / ((2.0L * k) * (2.0L * k + 1.0L)) * s;
  return r * s;
}

long double cos_series(long double r) {
  const long double z = r * r;
  long double c = 1.0L;
  for (int k = 12; k >= 1; --k) c = 1.0L - z / ((2.0L * k - 1.0L) * (2.0L * k)) * c;
  return c;
}

}  // namespace

// e^x = 2^(x log2 e), the reduction x - n ln 2 done in two parts so that
// it is exact, and only the remainder |r| <= ln2/2 is multiplied by log2 e.
long double exp(long double x) {
  if (is_nan(x)) return x;
  if (x > 11357.3L) return kInf;
  if (x < -11400.0L) return 0.0L;
  const long double n = round_to_integer(x * kLog2e);
  const long double r = (x - n * kLn2Hi) - n * kLn2Lo;
  return scale(1.0L + f2xm1(r * kLog2e), n);
}

long double expm1(long double x) {
  if (is_nan(x)) return x;
  if (x > -0.69L && x < 0.69L) return f2xm1(x * kLog2e);  // |t| < 1
  if (x < -46.0L) return -1.0L;  // e^x < 2^-66: -1 in long double
  return exp(x) - 1.0L;
}

long double log(long double x) { return log_with(x, ln2()); }

long double log10(long double x) { return log_with(x, lg2()); }

long double log1p(long double x) {
  if (is_nan(x)) return x;
  if (x < -1.0L) return kNaN;
  if (x == -1.0L) return -kInf;
  if (x > -0.29L && x < 0.29L) return y_log2_1p(ln2(), x);
  return log(1.0L + x);
}

long double pow(long double x, long double y) {
  if (y == 0.0L || x == 1.0L) return 1.0L;
  if (is_nan(x) || is_nan(y)) return kNaN;
  const bool odd = is_odd_integer(y);
  if (x < 0.0L) {
    if (x == -kInf || y == kInf || y == -kInf) {
      return pow(-x, y) * (odd ? -1.0L : 1.0L);
    }
    if (!is_integer(y)) return kNaN;
    const long double r = pow(-x, y);
    return odd ? -r : r;
  }
  if (x == 0.0L) {
    if (y > 0.0L) return odd ? x : 0.0L;
    return odd ? 1.0L / x : kInf;
  }
  if (x == kInf) return y > 0.0L ? kInf : 0.0L;
  if (y == kInf) return x < 1.0L ? 0.0L : kInf;
  if (y == -kInf) return x < 1.0L ? kInf : 0.0L;
  if (y == 1.0L) return x;
  if (x > 0.71L && x < 1.29L) return exp2_of(y_log2_1p(y, x - 1.0L));
  return exp2_of(y_log2_x(y, x));
}

long double sin(long double x) {
  if (is_nan(x)) return x;
  if (!(x > -kLargeAngle && x < kLargeAngle)) return fsin(x);
  const Reduced a = reduce(x);
  const long double v = (a.quadrant & 1) ? cos_series(a.r) : sin_series(a.r);
  return (a.quadrant & 2) ? -v : v;
}

long double cos(long double x) {
  if (is_nan(x)) return x;
  if (!(x > -kLargeAngle && x < kLargeAngle)) return fcos(x);
  const Reduced a = reduce(x);
  const long double v = (a.quadrant & 1) ? sin_series(a.r) : cos_series(a.r);
  return ((a.quadrant + 1) & 2) ? -v : v;
}

long double tan(long double x) { return sin(x) / cos(x); }

long double atan2(long double y, long double x) {
  long double r;
  __asm__("fpatan" : "=t"(r) : "0"(x), "u"(y) : "st(1)");
  return r;
}

long double atan(long double x) { return atan2(x, 1.0L); }

long double asin(long double x) {
  if (x > 1.0L || x < -1.0L) return kNaN;
  return atan2(x, cofactor(x));
}

long double acos(long double x) {
  if (x > 1.0L || x < -1.0L) return kNaN;
  return atan2(cofactor(x), x);
}

long double sinh(long double x) {
  if (is_nan(x)) return x;
  const long double a = x < 0.0L ? -x : x;
  long double s = kInf;
  if (a < 11356.0L) {
    const long double m = expm1(a);  // e^|x| - 1
    s = 0.5L * (m + m / (m + 1.0L));
  }
  return x < 0.0L ? -s : s;
}

long double cosh(long double x) {
  const long double e = exp(x < 0.0L ? -x : x);
  return 0.5L * (e + 1.0L / e);
}

long double tanh(long double x) {
  if (is_nan(x)) return x;
  const long double m = expm1(-2.0L * (x < 0.0L ? -x : x));  // e^-2|x| - 1
  const long double t = -m / (2.0L + m);
  return x < 0.0L ? -t : t;
}

}  // namespace x87
}  // namespace zolcorr
