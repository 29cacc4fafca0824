// Elementary functions of long double for the statistics the tool derives
// (Boost.Math's distributions through boost_math.h, and stats.cpp), built
// from + - * / and the square root only: each of those is correctly rounded
// by IEEE 754 in the x87's 64-bit significand, and the functions use them in
// a fixed order, with exact operations on the bits (powers of 2, exponent
// and significand), so that every x86 CPU, OS and emulator gives the same
// bits. The x87's own transcendental instructions (f2xm1, fyl2x, fpatan,
// fsin, ...) are not specified to the last bit and differ between makers
// and under emulation; tests/tools/stats/check_x87_instructions.sh keeps them out
// of the tool, and the C libraries' functions, which differ too, are kept
// out by check_math_imports.sh.
//
// (1) Each function expects the control word that X87Extended sets:
//     64-bit significands, round to nearest. Callers hold one for the whole
//     computation, since Boost.Math's long double arithmetic depends on it
//     as much as these functions do.
// (2) Accuracy: the correctly rounded result but for rare cases within a
//     hair of half an ulp. Measured against mpmath at 256 bits on 100,000
//     random arguments per function (tests/tools/ref/x87_math_accuracy.py,
//     the results in the normal range): median error 0.19 to 0.25 ulp of
//     long double; largest 0.5019 ulp (tan), 0.5010 (sin), 0.5007 (cos),
//     0.5003 (acos), and under half an ulp, i.e. correctly rounded on every
//     argument tried, for exp, expm1, log, log1p, log10, pow, asin, atan,
//     atan2, sinh, cosh and tanh. pow keeps that whatever |y log x|: log x
//     is carried in two words (about 2^-86 relative) into e^z, which takes
//     z in two. Each function works in a double-word (hi + lo, exact sums
//     and products) where one long double is not enough and rounds once at
//     the end; results below the normal range are rounded once too (exp,
//     pow). Special values follow C99 Annex F (NaN in, NaN out; signed
//     zeros; log(0) = -inf; exp overflow = inf; the special cases of pow
//     and atan2).
// (3) The double and float overloads compute in long double and round once,
//     so that Boost.Math code instantiated for those types calls them too.
#ifndef ZOLCORR_X87_MATH_H
#define ZOLCORR_X87_MATH_H

#include <cstdint>

namespace zolcorr {

// Holds the x87 control word at 0x037F (all exceptions masked, 64-bit
// significands, round to nearest) for its lifetime; restores the caller's.
class X87Extended {
 public:
  X87Extended();
  ~X87Extended();
  X87Extended(const X87Extended&) = delete;
  X87Extended& operator=(const X87Extended&) = delete;

 private:
  uint16_t saved_;
};

namespace x87 {

long double exp(long double x);
long double expm1(long double x);
long double log(long double x);
long double log1p(long double x);
long double log10(long double x);
long double pow(long double x, long double y);
long double sin(long double x);
long double cos(long double x);
long double tan(long double x);
long double asin(long double x);
long double acos(long double x);
long double atan(long double x);
long double atan2(long double y, long double x);
long double sinh(long double x);
long double cosh(long double x);
long double tanh(long double x);

#define ZOLCORR_X87_NARROW_1(name)                                      \
  inline double name(double x) {                                        \
    return static_cast<double>(name(static_cast<long double>(x)));      \
  }                                                                     \
  inline float name(float x) {                                          \
    return static_cast<float>(name(static_cast<long double>(x)));       \
  }
#define ZOLCORR_X87_NARROW_2(name)                                      \
  inline double name(double a, double b) {                              \
    return static_cast<double>(                                         \
        name(static_cast<long double>(a), static_cast<long double>(b))); \
  }                                                                     \
  inline float name(float a, float b) {                                 \
    return static_cast<float>(                                          \
        name(static_cast<long double>(a), static_cast<long double>(b))); \
  }
ZOLCORR_X87_NARROW_1(exp)
ZOLCORR_X87_NARROW_1(expm1)
ZOLCORR_X87_NARROW_1(log)
ZOLCORR_X87_NARROW_1(log1p)
ZOLCORR_X87_NARROW_1(log10)
ZOLCORR_X87_NARROW_2(pow)
ZOLCORR_X87_NARROW_1(sin)
ZOLCORR_X87_NARROW_1(cos)
ZOLCORR_X87_NARROW_1(tan)
ZOLCORR_X87_NARROW_1(asin)
ZOLCORR_X87_NARROW_1(acos)
ZOLCORR_X87_NARROW_1(atan)
ZOLCORR_X87_NARROW_2(atan2)
ZOLCORR_X87_NARROW_1(sinh)
ZOLCORR_X87_NARROW_1(cosh)
ZOLCORR_X87_NARROW_1(tanh)
#undef ZOLCORR_X87_NARROW_1
#undef ZOLCORR_X87_NARROW_2

}  // namespace x87
}  // namespace zolcorr

#endif  // ZOLCORR_X87_MATH_H
