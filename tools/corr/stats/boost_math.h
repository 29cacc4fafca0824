// Boost.Math's distributions, their elementary functions taken from
// x87_math.h instead of the C library, so that every build of the tool
// computes the same bits (the C libraries' expl, logl, powl, ... differ in
// the last bit between platforms, and so would p-values printed in full).
//
// Boost.Math calls the elementary functions unqualified after the
// using-declarations of BOOST_MATH_STD_USING_CORE; that list is redefined
// here before the first Boost.Math header that uses it. Its own log1p and
// expm1 are used on every platform, not the C library's where it has them.
// tests/tools/check_math_imports.sh checks the tool imports none of them.
#ifndef ZOLCORR_BOOST_MATH_H
#define ZOLCORR_BOOST_MATH_H

#include <cmath>

#include "stats/x87_math.h"

#define BOOST_MATH_DISABLE_DEPRECATED_03_WARNING
#include <boost/config.hpp>
#include <boost/math/tools/config.hpp>

#undef BOOST_HAS_LOG1P
#undef BOOST_HAS_EXPM1
#undef BOOST_MATH_STD_USING_CORE
#define BOOST_MATH_STD_USING_CORE \
  using std::abs;                 \
  using std::fabs;                \
  using std::fmod;                \
  using std::modf;                \
  using std::frexp;               \
  using std::ldexp;               \
  using std::ceil;                \
  using std::floor;               \
  using std::sqrt;                \
  using ::zolcorr::x87::acos;     \
  using ::zolcorr::x87::asin;     \
  using ::zolcorr::x87::atan;     \
  using ::zolcorr::x87::atan2;    \
  using ::zolcorr::x87::cos;      \
  using ::zolcorr::x87::cosh;     \
  using ::zolcorr::x87::exp;      \
  using ::zolcorr::x87::log;      \
  using ::zolcorr::x87::log10;    \
  using ::zolcorr::x87::pow;      \
  using ::zolcorr::x87::sin;      \
  using ::zolcorr::x87::sinh;     \
  using ::zolcorr::x87::tan;      \
  using ::zolcorr::x87::tanh;

#include <boost/math/distributions/beta.hpp>
#include <boost/math/distributions/normal.hpp>

#endif  // ZOLCORR_BOOST_MATH_H
