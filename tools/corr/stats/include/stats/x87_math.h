// Elementary functions of long double on the x87's own instructions
// (f2xm1, fyl2x, fyl2xp1, fscale, fpatan; sine and cosine by their series
// after an exact reduction), for the statistics the tool derives: every
// build of the tool runs the same instructions on the same bits, where the
// C libraries of the platforms each have their own algorithms and differ in
// the last bit.
//
// (1) Each function expects the control word that X87Extended sets:
//     64-bit significands, round to nearest. Callers hold one for the whole
//     computation, since Boost.Math's long double arithmetic depends on it
//     as much as these functions do.
// (2) Accuracy is a few units in the last place of long double for
//     arguments whose result is a normal double (pow: that times
//     |y log2 x|), which is what the double results built from them need. Special values follow C99 Annex F
//     where the tool can meet them (NaN in, NaN out; log(0) = -inf;
//     exp overflow = inf).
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
