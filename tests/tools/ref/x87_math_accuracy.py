#!/usr/bin/env python3
"""The accuracy of the tool's elementary functions (tools/corr/stats/x87_math.cpp)
against mpmath at 256 bits, on random long double arguments: prints, per
function, the median and the largest error in units of the last place of
long double (ulp: 2^(e - 63) for a result in [2^e, 2^(e+1))).

  python3 tests/tools/ref/x87_math_accuracy.py EVAL [--n 100000] [--seed 1]
          [--functions exp,log,...] [--jobs N] [--worst K]

EVAL is the program built from tests/tools/stats/x87_math_eval.cpp (the target
x87_math_eval), run natively or under an emulator; it gives the functions'
bits, and mpmath the references. Not a test: a measurement, minutes long
for the default 100,000 arguments per function.

The arguments are long doubles with random 64-bit significands, drawn from
ranges that cover each function's domain (wide ranges by a uniform
exponent, narrow ones uniformly); only results in the normal range of long
double are measured.
"""
import argparse
import multiprocessing
import random
import subprocess
import sys

import mpmath
from mpmath import mpf

PREC = 256
EMIN = -16382


# ------------------------------------------------------------------- bits

def to_bits(x):
    """The long double nearest to the mpf x (x must be normal) as 20 hex
    digits: sign and exponent, then the significand."""
    x = mpf(x)
    if x == 0:
        return "0" * 20
    sign = 0x8000 if x < 0 else 0
    m, e = mpmath.frexp(abs(x))  # x = m 2^e, 1/2 <= m < 1
    q = int(mpmath.nint(m * 2**64))
    if q == 2**64:
        q //= 2
        e += 1
    return "%04x%016x" % (sign | (e - 1 + 16383), q)


def from_bits(h):
    """The value of 20 hex digits as an mpf, or a string for NaN/inf."""
    se = int(h[:4], 16)
    m = int(h[4:], 16)
    e = se & 0x7FFF
    neg = se & 0x8000
    if e == 0x7FFF:
        if m << 1 & (2**64 - 1):
            return "nan"
        return "-inf" if neg else "inf"
    v = mpf(m) * mpf(2) ** ((e if e else 1) - 16383 - 63)
    return -v if neg else v


def random_ld(rng, lo, hi, log_scale):
    """A random long double in [lo, hi] (lo, hi > 0), by a uniform exponent
    if log_scale, else uniformly."""
    if log_scale:
        e = rng.uniform(float(mpmath.log(lo, 2)), float(mpmath.log(hi, 2)))
        v = mpf(2) ** mpf(e)
    else:
        v = mpf(lo) + (mpf(hi) - mpf(lo)) * mpf(rng.random())
    m, ex = mpmath.frexp(v)
    q = rng.getrandbits(63) | (1 << 63)
    w = mpf(q) * mpf(2) ** (ex - 64)
    return min(max(w, mpf(lo)), mpf(hi)) if not log_scale else w


def signed(rng, v):
    return v if rng.random() < 0.5 else -v


# Per function: (argument generator, reference).
def gen(segments):
    """segments: list of (kind, lo, hi); kind 'lin', 'log' (positive), 'slog'
    (either sign), 'one+' / 'one-' (1 + or 1 - a log-scaled amount)."""
    def draw(rng):
        kind, lo, hi = segments[rng.randrange(len(segments))]
        if kind == "lin":
            if lo < 0:
                v = random_ld(rng, 0, max(-lo, hi), False)
                return signed(rng, v) if -v >= lo else v
            return random_ld(rng, lo, hi, False)
        if kind == "log":
            return random_ld(rng, lo, hi, True)
        if kind == "slog":
            return signed(rng, random_ld(rng, lo, hi, True))
        d = random_ld(rng, lo, hi, True)
        m, e = mpmath.frexp(d)
        with mpmath.workprec(64):
            v = (1 + d) if kind == "one+" else (1 - d)
        return v
    return draw


P = mpf(2)
FUNCTIONS = {
    "exp": (gen([("lin", -11355, 11355), ("lin", -50, 50), ("slog", P**-70, 1)]), mpmath.exp),
    "expm1": (gen([("lin", -50, 50), ("slog", P**-70, 2), ("lin", -1, 1)]), mpmath.expm1),
    "log": (gen([("log", P**-16380, P**16380), ("lin", 0.5, 2), ("one+", P**-63, 0.5),
                 ("one-", P**-64, 0.5)]), mpmath.log),
    "log1p": (gen([("log", P**-70, P**100), ("slog", P**-70, 0.5), ("one-", P**-64, 0.5)]),
              mpmath.log1p),
    "log10": (gen([("log", P**-16380, P**16380), ("lin", 0.5, 2), ("one+", P**-63, 0.5),
                   ("one-", P**-64, 0.5)]), mpmath.log10),
    "sin": (gen([("lin", -10, 10), ("slog", P**-40, P**15), ("slog", P**15, P**16000)]), mpmath.sin),
    "cos": (gen([("lin", -10, 10), ("slog", P**-40, P**15), ("slog", P**15, P**16000)]), mpmath.cos),
    "tan": (gen([("lin", -10, 10), ("slog", P**-40, P**15), ("slog", P**15, P**16000)]), mpmath.tan),
    "asin": (gen([("lin", -1, 1), ("slog", P**-70, 1), ("one-", P**-64, 0.5)]), mpmath.asin),
    "acos": (gen([("lin", -1, 1), ("slog", P**-70, 1), ("one-", P**-64, 0.5)]), mpmath.acos),
    "atan": (gen([("slog", P**-70, P**100), ("lin", -4, 4)]), mpmath.atan),
    "sinh": (gen([("lin", -11356, 11356), ("lin", -50, 50), ("slog", P**-40, 1)]), mpmath.sinh),
    "cosh": (gen([("lin", -11356, 11356), ("lin", -50, 50), ("slog", P**-40, 1)]), mpmath.cosh),
    "tanh": (gen([("lin", -25, 25), ("slog", P**-40, 1)]), mpmath.tanh),
}


def pow_args(rng):
    """x > 0 or a negative x with an integer y; |y log x| mostly in the
    range where the result is normal."""
    k = rng.randrange(4)
    if k == 0:
        x = random_ld(rng, P**-100, P**100, True)
        y = signed(rng, random_ld(rng, P**-20, 100, True))
    elif k == 1:  # x near 1, y large: the p-values' (1 - r^2)^(n/2)
        x = gen([("one-", P**-60, 0.5), ("one+", P**-60, 0.5)])(rng)
        y = signed(rng, random_ld(rng, 1, P**40, True))
    elif k == 2:
        x = random_ld(rng, 0.5, 2, False)
        y = signed(rng, random_ld(rng, P**-30, P**14, True))
    else:
        x = -random_ld(rng, P**-30, P**30, True)
        y = mpf(rng.randrange(-300, 300))
    return x, y


def atan2_args(rng):
    y = signed(rng, random_ld(rng, P**-200, P**200, True))
    x = signed(rng, random_ld(rng, P**-200, P**200, True))
    return y, x


TWO = {"pow": (pow_args, mpmath.power), "atan2": (atan2_args, mpmath.atan2)}


def ulp_error(got, ref):
    """|got - ref| in ulps of ref, or None when ref is outside the normal
    range."""
    if ref == 0:
        return None
    e = int(mpmath.floor(mpmath.log(abs(ref), 2)))
    # floor(log2) by mpf may be off by one at powers of 2
    if mpf(2) ** e > abs(ref):
        e -= 1
    elif mpf(2) ** (e + 1) <= abs(ref):
        e += 1
    if e < EMIN or e > 16383:
        return None
    if isinstance(got, str):
        return mpf("inf")
    return abs(got - ref) / mpf(2) ** (e - 63)


def reference(job):
    name, args = job
    mpmath.mp.prec = PREC
    f = FUNCTIONS[name][1] if name in FUNCTIONS else TWO[name][1]
    vals = [from_bits(a) for a in args]
    return f(*vals)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("eval")
    ap.add_argument("--n", type=int, default=100000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--functions", default=",".join(list(FUNCTIONS) + list(TWO)))
    ap.add_argument("--jobs", type=int, default=multiprocessing.cpu_count())
    ap.add_argument("--worst", type=int, default=0, help="print the K worst cases")
    ap.add_argument("--emulator", default="", help="command to run EVAL under")
    opt = ap.parse_args()
    mpmath.mp.prec = PREC
    names = opt.functions.split(",")
    print("%-6s %8s %8s %10s %10s %9s" % ("", "measured", "median", "max", "mean", "> 0.5 ulp"))
    with multiprocessing.Pool(opt.jobs) as pool:
        for name in names:
            rng = random.Random("%s:%d" % (name, opt.seed))
            if name in TWO:
                cases = [tuple(to_bits(v) for v in TWO[name][0](rng)) for _ in range(opt.n)]
            else:
                cases = [(to_bits(FUNCTIONS[name][0](rng)),) for _ in range(opt.n)]
            text = "".join("%s %s\n" % (name, " ".join(c)) for c in cases)
            cmd = (opt.emulator.split() if opt.emulator else []) + [opt.eval]
            out = subprocess.run(cmd, input=text, capture_output=True, text=True, check=True).stdout.split()
            refs = pool.map(reference, [(name, c) for c in cases], chunksize=256)
            errors = []
            for c, got, ref in zip(cases, out, refs):
                err = ulp_error(from_bits(got), ref)
                if err is not None:
                    errors.append((err, c, got))
            errors.sort(key=lambda t: t[0])
            es = [float(e[0]) for e in errors]
            n = len(es)
            median = es[n // 2] if n % 2 else (es[n // 2 - 1] + es[n // 2]) / 2
            over = sum(1 for e in es if e > 0.5)
            print("%-6s %8d %8.3f %10.4f %10.4f %9d" % (name, n, median, es[-1], sum(es) / n, over))
            for e, c, got in reversed(errors[-opt.worst:] if opt.worst else []):
                print("    %.4f ulp: %s(%s) = %s" % (float(e), name, ", ".join(c), got))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
