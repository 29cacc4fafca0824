#!/usr/bin/env python3
"""Reference values for tests/tools/x87_math_test.cpp, computed with mpmath
at 256 bits and rounded to the x87's 64-bit significand:

  python3 tests/tools/ref/x87_math_ref.py

prints the C++ table rows the test carries: function, argument(s), value,
each as a hexadecimal long double literal. The arguments are doubles, so
each is exact in both languages.
"""
import mpmath

mpmath.mp.prec = 256


def ld(x):
    """x rounded to nearest with a 64-bit significand, as a C literal."""
    x = mpmath.mpf(x)
    if x == 0:
        return "0.0L"
    sign = "-" if x < 0 else ""
    x = abs(x)
    m, e = mpmath.frexp(x)  # x = m 2^e, 1/2 <= m < 1
    q = int(mpmath.nint(m * 2**64))
    if q == 2**64:
        q //= 2
        e += 1
    return "%s0x%xp%dL" % (sign, q, e - 64)


def arg(a):
    return float(a).hex()


ONE = [
    ("exp", mpmath.exp, [-700.5, -20.25, -1.0, -1e-10, 0.3, 1.0, 2.5, 40.0, 709.0, 5000.0]),
    ("expm1", mpmath.expm1, [-30.0, -0.6, -1e-5, 1e-300, 1e-12, 0.25, 0.68, 0.7, 3.0]),
    ("log", mpmath.log, [1e-300, 0.1, 0.7, 0.75, 1.0 - 2**-40, 1.0 + 2**-52, 1.2, 3.0, 1e300]),
    ("log1p", mpmath.log1p, [-0.9, -0.2, -1e-15, 1e-8, 0.28, 0.3, 7.0, 1e200]),
    ("log10", mpmath.log10, [1e-5, 0.9, 2.0, 12345.0]),
    ("sin", mpmath.sin, [1e-8, 0.5, 1.5, 3.0]),
    ("cos", mpmath.cos, [1e-8, 0.5, 1.5, 3.0]),
    ("tan", mpmath.tan, [0.1, 1.0, 1.5]),
    ("asin", mpmath.asin, [-0.99, 1e-9, 0.5, 0.999999]),
    ("acos", mpmath.acos, [-0.99, 1e-9, 0.5, 0.999999]),
    ("atan", mpmath.atan, [-3.0, 1e-9, 0.5, 1e10]),
    ("sinh", mpmath.sinh, [-20.0, -1e-6, 0.5, 3.0]),
    ("cosh", mpmath.cosh, [-20.0, 1e-6, 0.5, 3.0]),
    ("tanh", mpmath.tanh, [-20.0, -0.3, 1e-7, 0.9, 5.0]),
]
TWO = [
    ("pow", mpmath.power, [(2.0, 10.0), (0.5, 1000.5), (0.999, 12345.5),
                           (1.0 + 2**-30, 1e9), (10.0, -300.5), (3.7, 0.5),
                           (1e-5, 0.25), (-2.0, 3.0), (-0.5, -4.0), (7.0, -1.0)]),
    ("atan2", mpmath.atan2, [(1.0, -1.0), (-1e-3, 2.0), (3.0, 0.5)]),
]

for name, f, args in ONE:
    for a in args:
        print('    {"%s", %s, 0, %s},' % (name, arg(a), ld(f(mpmath.mpf(a)))))
for name, f, args in TWO:
    for a, b in args:
        v = f(mpmath.mpf(a), mpmath.mpf(b))
        print('    {"%s", %s, %s, %s},' % (name, arg(a), arg(b), ld(v)))
