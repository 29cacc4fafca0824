#!/usr/bin/env python3
"""The table of tests/tools/stats/x87_math_test.cpp: per case, a function of
tools/corr/stats/include/stats/x87_math.h, its long double argument(s), the value from mpmath at
256 bits as two long doubles (hi + lo, about 128 bits), and the bits the
tool's function gives, which the test requires exactly.

  python3 tests/tools/ref/x87_math_ref.py EVAL                # print rows
  python3 tests/tools/ref/x87_math_ref.py EVAL --update tests/tools/stats/x87_math_test.cpp

EVAL is the program of tests/tools/stats/x87_math_eval.cpp (target
zolcorr_x87_math_eval). This script fails (status 1) when a function's
result lies further from the reference than the test's bound (BOUND below
and kBound in the test: ulps of long double at the reference; results below
the normal range have the subnormal spacing as their ulp), so the recorded
bits are checked against mpmath here and again by the test.

Rows are printed again (with --update, written between the BEGIN/END ROWS
lines of the test) only after a deliberate change of the functions: the
test's point is that their bits do not change unnoticed.
"""
import argparse
import os
import random
import subprocess
import sys

import mpmath
from mpmath import mpf

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from x87_math_accuracy import FUNCTIONS, TWO, from_bits, to_bits  # noqa: E402

mpmath.mp.prec = 256
BOUND = mpf("0.51")  # ulps, normal results
BOUND_SUBNORMAL = mpf(1)
BEGIN = "// BEGIN ROWS: tests/tools/ref/x87_math_ref.py"
END = "// END ROWS"

P = mpf(2)
E = mpmath.e
PI = mpmath.pi
LN2 = mpmath.log(2)
# The double nearest to a multiple of pi/2 (J.-M. Muller, Elementary
# Functions): its reduced argument is about 4.7e-19.
NEAR_PIO2 = mpf(6381956970095103) * P**797


def ld_value(x):
    """x rounded to the nearest long double (normal or subnormal)."""
    x = mpf(x)
    if x == 0:
        return x
    m, e = mpmath.frexp(abs(x))
    bits = 64 if e - 1 >= -16382 else 64 - (-16382 - (e - 1))
    q = int(mpmath.nint(m * 2**bits))
    v = mpf(q) * P ** (e - bits)
    return v if x > 0 else -v


def literal(x):
    """A long double value as an exact C++ literal."""
    x = mpf(x)
    if x == 0:
        return "0.0L"
    sign = "-" if x < 0 else ""
    m, e = mpmath.frexp(abs(x))
    if e - 1 < -16382:  # subnormal: spacing 2^-16445
        q = abs(x) * P**16445
        assert q == int(q)
        return "%s0x%016xp-16445L" % (sign, int(q))
    q = m * 2**64
    assert q == int(q), x
    return "%s0x%016xp%dL" % (sign, int(q), e - 64)


def bits_of(x):
    """20 hex digits of a long double value (normal or subnormal)."""
    x = mpf(x)
    if x == 0:
        return "0" * 20
    sign = 0x8000 if x < 0 else 0
    m, e = mpmath.frexp(abs(x))
    if e - 1 < -16382:
        return "%04x%016x" % (sign, int(abs(x) * P**16445))
    return "%04x%016x" % (sign | (e - 1 + 16383), int(m * 2**64))


# Arguments chosen for each function: ends of the reduction ranges, the
# neighbourhood of 1 and 0, results near overflow and underflow, and the
# arguments of the tool's statistics. Each is rounded to a long double.
ONE = {
    "exp": [-11390.25, -11355.5, -700.5, -20.25, -1, -0.0108, -0.0109, -1e-10, P**-70,
            0.0108, 0.0109, 0.3, LN2, 1, 2.5, 40, 709, 5000, 11356.5],
    "expm1": [-45.9, -30, -0.6, -0.0108, 0.0108, -1e-5, 1e-300, P**-64, 1.5 * P**-66,
              1e-12, 0.25, 0.68, 0.7, 3, 50, 10999.5],
    "log": [P**-16400 * 1.5, 1e-300, 0.1, 0.7, 0.75, 1 - P**-64, 1 - P**-40,
            1 - P**-9, 1 + P**-63, 1 + P**-52, 1 + P**-8 * 1.01, 1.2, 2 - P**-62, 2, 3,
            E, 1e300, P**16383 * (2 - P**-63)],
    "log1p": [-1 + P**-64, -0.9, -0.5, -0.2, -P**-10, -1e-15, 1.5 * P**-66, 1.61 * P**-64,
              1e-8, P**-9, 0.0039, 0.28, 0.3, 1, 7, 1e200, P**16000],
    "log10": [1e-5, 0.9, 1 + P**-50, 2, 10, 12345, mpf(10)**27, 1e300],
    "sin": [1e-8, P**-33, 0.5, PI / 4, 1.5, PI / 2, 3, PI, 10, 100, 1e4, 32767.9, 32768.5,
            1e6, 1e22, P**100, NEAR_PIO2, P**16000 * 1.3],
    "cos": [1e-8, 0.5, PI / 4, 1.5, PI / 2, 3, PI, 10, 100, 1e4, 32767.9, 32768.5, 1e6,
            1e22, P**100, NEAR_PIO2, P**16000 * 1.3],
    "tan": [1e-8, 0.1, PI / 4, 1, 1.5, PI / 2, 3, 100, 32768.5, 1e22, NEAR_PIO2,
            P**16000 * 1.3],
    "asin": [-1 + P**-64, -0.99, -0.5, 1e-9, P**-33, 0.5, 0.5 + P**-60, mpf(1) / mpmath.sqrt(2),
             0.999999, 1 - P**-64],
    "acos": [-1 + P**-64, -0.99, -0.5, -1e-9, P**-70, 1e-9, 0.5, 0.5 + P**-60, 0.999999,
             1 - P**-64],
    "atan": ["-1e4000", -3, 1e-9, P**-33, 0.03125, 0.0937, 0.5, 1, 1.0000001, 15.9, 1e10,
             P**69, P**71],
    "sinh": [-20, -1e-6, 0.005, 0.0108, 0.0109, 0.5, 3, 45.9, 46.5, 1000, 11357],
    "cosh": [-20, 1e-6, 0.0108, 0.5, 3, 45.9, 46.5, 1000, -11357],
    "tanh": [-20, -0.3, 1e-7, 0.005, 0.0054, 0.9, 5, 22.9, 23],
}
TWO_CASES = {
    "pow": [(2, 10), (0.5, 1000.5), (0.999, 12345.5), (1 + P**-30, 1e9), (10, -300.5),
            (3.7, 0.5), (1e-5, 0.25), (-2, 3), (-0.5, -4), (7, -1), (10, 27),
            (1 - P**-60, P**60), (0.36, 5000.5), (1 - 1e-4, 250000.5), (2, -16400.5),
            (1.0001, 1e8), (P**-16000, 1.0001), (-1.5, 1001)],
    "atan2": [(1, -1), (-1e-3, 2), (3, 0.5), ("1e-4000", "3e-4000"), ("1e4000", "1e-4000"),
              ("1e-4000", "1e4000"), (-2, -3), (1, P**-90), (P**-90, -1), (-1, 1e-30)],
}
RANDOM_PER_FUNCTION = 6


def cases():
    out = []
    for name, args in ONE.items():
        for a in args:
            out.append((name, [ld_value(a)]))
        rng = random.Random("table:" + name)
        for _ in range(RANDOM_PER_FUNCTION):
            out.append((name, [from_bits(to_bits(FUNCTIONS[name][0](rng)))]))
    for name, args in TWO_CASES.items():
        for a, b in args:
            out.append((name, [ld_value(a), ld_value(b)]))
        rng = random.Random("table:" + name)
        for _ in range(RANDOM_PER_FUNCTION):
            out.append((name, [from_bits(to_bits(v)) for v in TWO[name][0](rng)]))
    return out


def reference(name, args):
    f = FUNCTIONS[name][1] if name in FUNCTIONS else TWO[name][1]
    return f(*args)


def error_in_ulps(got, ref):
    """|got - ref| in ulps of long double at ref."""
    e = int(mpmath.floor(mpmath.log(abs(ref), 2)))
    if P**e > abs(ref):
        e -= 1
    elif P ** (e + 1) <= abs(ref):
        e += 1
    subnormal = e < -16382
    return abs(got - ref) / P ** (max(e, -16382) - 63), subnormal


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("eval")
    ap.add_argument("--update", metavar="TEST_CPP")
    ap.add_argument("--emulator", default="")
    opt = ap.parse_args()
    table = cases()
    text = "".join("%s %s\n" % (name, " ".join(bits_of(a) for a in args)) for name, args in table)
    cmd = (opt.emulator.split() if opt.emulator else []) + [opt.eval]
    got = subprocess.run(cmd, input=text, capture_output=True, text=True, check=True).stdout.split()
    rows = [BEGIN]
    bad = 0
    worst = {}
    for (name, args), g in zip(table, got):
        ref = reference(name, args)
        value = from_bits(g)
        if isinstance(value, str) or ref == 0 or not mpmath.isfinite(ref):
            sys.stderr.write("%s%s: not a finite nonzero result (%s); keep it out of the table\n"
                             % (name, args, value))
            bad += 1
            continue
        err, subnormal = error_in_ulps(value, ref)
        bound = BOUND_SUBNORMAL if subnormal else BOUND
        worst[name] = max(worst.get(name, 0), err)
        if err > bound:
            sys.stderr.write("%s(%s) = %s: %s ulp, above %s\n"
                             % (name, ", ".join(bits_of(a) for a in args), g,
                                mpmath.nstr(err, 5), bound))
            bad += 1
        hi = ld_value(ref)
        lo = ld_value(ref - hi)
        b = literal(args[1]) if len(args) > 1 else "0.0L"
        rows.append('    {"%s", %s, %s, %s, %s, %s},'
                    % (name, literal(args[0]), b, literal(hi), literal(lo), literal(value)))
    rows.append(END)
    for name in worst:
        sys.stderr.write("%-6s largest error in the table %.4f ulp\n" % (name, float(worst[name])))
    if bad:
        sys.exit(1)
    block = "\n".join(rows) + "\n"
    if opt.update:
        with open(opt.update) as f:
            source = f.read()
        start = source.index(BEGIN)
        end = source.index(END, start) + len(END) + 1
        with open(opt.update, "w") as f:
            f.write(source[:start] + block + source[end:])
    else:
        sys.stdout.write(block)


if __name__ == "__main__":
    main()
