#!/usr/bin/env python3
"""The constants of tools/corr/stats/x87_math.cpp: tables, split constants and
minimax polynomial coefficients, each a long double written as an exact
hexadecimal literal (64-bit significand).

Origin: written for this project (no constant is copied from a library).
Every value is computed here with mpmath at 512 bits; the polynomials come
from the Remez exchange algorithm below (weighted, linear, in mpmath),
their coefficients rounded to nearest long double, and the error of the
rounded polynomial is measured again and printed to stderr.

  python3 tests/tools/ref/x87_math_consts.py            # print the block
  python3 tests/tools/ref/x87_math_consts.py --check  tools/corr/stats/x87_math.cpp
  python3 tests/tools/ref/x87_math_consts.py --update tools/corr/stats/x87_math.cpp

--check fails (status 1) when the block between the BEGIN/END GENERATED
lines of the file differs from what this script prints; --update rewrites
that block. The output is deterministic (mpmath only, fixed grids).
"""
import sys

import mpmath
from mpmath import mpf

mpmath.mp.prec = 512

BEGIN = "// BEGIN GENERATED CONSTANTS: tests/tools/ref/x87_math_consts.py"
END = "// END GENERATED CONSTANTS"


# ---------------------------------------------------------------- rounding

def round_bits(x, bits):
    """x rounded to nearest (ties to even) with a `bits`-bit significand."""
    x = mpf(x)
    if x == 0:
        return mpf(0)
    m, e = mpmath.frexp(abs(x))  # 1/2 <= m < 1
    q = m * 2**bits
    n = int(mpmath.floor(q))
    f = q - n
    if f > 0.5 or (f == 0.5 and n % 2 == 1):
        n += 1
    v = mpf(n) * mpf(2) ** (e - bits)
    return v if x > 0 else -v


def round_ulp(x, ulp_exp):
    """x rounded to the nearest multiple of 2^ulp_exp (ties to even)."""
    q = mpf(x) * mpf(2) ** (-ulp_exp)
    n = int(mpmath.floor(q))
    f = q - n
    if f > 0.5 or (f == 0.5 and n % 2 == 1):
        n += 1
    return mpf(n) * mpf(2) ** ulp_exp


def ld(x):
    """x (which must hold at most 64 significant bits) as a C++ literal."""
    x = mpf(x)
    if x == 0:
        return "0.0L"
    sign = "-" if x < 0 else ""
    m, e = mpmath.frexp(abs(x))
    q = m * 2**64
    if q != int(q):
        raise ValueError("more than 64 significant bits: %s" % x)
    return "%s0x%016xp%dL" % (sign, int(q), e - 64)


def ld64(x):
    return ld(round_bits(x, 64))


def split_pair(x):
    """x as hi + lo, each rounded to 64 bits."""
    hi = round_bits(x, 64)
    lo = round_bits(x - hi, 64)
    return hi, lo


# ------------------------------------------------------------------- Remez

def remez(g, w, powers, a, b, grid=3000, iters=40, log=""):
    """Coefficients c of p(x) = sum c_i x^powers[i] minimising
    max over [a, b] of |w(x) (g(x) - p(x))|, by Remez exchange."""
    n = len(powers)
    npts = n + 1
    pi = mpmath.pi
    ref = [(a + b) / 2 - (b - a) / 2 * mpmath.cos(pi * k / (npts - 1))
           for k in range(npts)]
    # Keep clear of a zero of the weight at an end (it cannot alternate).
    xs = [(a + b) / 2 - (b - a) / 2 * mpmath.cos(pi * (k + mpf(0.5)) / grid)
          for k in range(grid)]
    gs = [g(x) for x in xs]
    ws = [w(x) for x in xs]

    def poly(c, x):
        return mpmath.fsum(ci * x**p for ci, p in zip(c, powers))

    def err(c, x):
        return w(x) * (g(x) - poly(c, x))

    ref = [xs[min(range(grid), key=lambda i: abs(xs[i] - r))] for r in ref]
    c = None
    for it in range(iters):
        A = mpmath.matrix(npts, npts)
        rhs = mpmath.matrix(npts, 1)
        for k, x in enumerate(ref):
            wx = w(x)
            for i, p in enumerate(powers):
                A[k, i] = wx * x**p
            A[k, n] = (-1) ** k
            rhs[k] = wx * g(x)
        sol = mpmath.lu_solve(A, rhs)
        c = [sol[i] for i in range(n)]
        level = abs(sol[n])
        es = [wx * (gx - poly(c, x)) for x, gx, wx in zip(xs, gs, ws)]
        # local extrema of the error on the grid, ends included
        ext = []
        for i in range(grid):
            left = es[i - 1] if i > 0 else None
            right = es[i + 1] if i + 1 < grid else None
            e = es[i]
            if e == 0:
                continue
            if ((left is None or abs(e) >= abs(left) or mpmath.sign(left) != mpmath.sign(e))
                    and (right is None or abs(e) >= abs(right) or mpmath.sign(right) != mpmath.sign(e))):
                ext.append((xs[i], e))
        # one per run of equal sign, the largest
        alt = []
        for x, e in ext:
            if alt and mpmath.sign(alt[-1][1]) == mpmath.sign(e):
                if abs(e) > abs(alt[-1][1]):
                    alt[-1] = (x, e)
            else:
                alt.append((x, e))
        while len(alt) > npts:
            if abs(alt[0][1]) < abs(alt[-1][1]):
                alt.pop(0)
            else:
                alt.pop()
        top = max(abs(e) for e in es)
        if len(alt) < npts:
            raise RuntimeError("%s: no alternation (%d of %d)" % (log, len(alt), npts))
        ref = [x for x, _ in alt]
        if top <= level * (1 + mpf(10) ** -8):
            break
    return c, top


def rounded_error(g, w, powers, c, a, b, grid=6000):
    """The largest weighted error of the polynomial with coefficients c
    (already rounded) on a fine grid."""
    top = mpf(0)
    for k in range(grid):
        x = a + (b - a) * (k + mpf(0.5)) / grid
        v = w(x) * (g(x) - mpmath.fsum(ci * x**p for ci, p in zip(c, powers)))
        top = max(top, abs(v))
    return top


def fit(name, g, w, first_power, degree_limit, a, b, target):
    """The lowest number of terms whose rounded coefficients meet target."""
    for terms in range(2, degree_limit):
        powers = list(range(first_power, first_power + terms))
        c, level = remez(g, w, powers, a, b, log=name)
        c = [round_bits(ci, 64) for ci in c]
        e = rounded_error(g, w, powers, c, a, b)
        if e < target:
            sys.stderr.write("%s: %d terms, weighted error 2^%.1f (target 2^%.1f)\n"
                             % (name, terms, float(mpmath.log(e, 2)),
                                float(mpmath.log(target, 2))))
            return c
    raise RuntimeError(name + ": target not met")


# --------------------------------------------------------------- constants

def main():
    out = []
    emit = out.append
    ln2 = mpmath.log(2)
    pi = mpmath.pi

    emit(BEGIN)
    emit("// Each value is the exact long double it names (64-bit significand).")

    # exp: x = n ln2/32 + r, n = 32 m + j, e^x = 2^m 2^(j/32) e^r.
    emit("")
    emit("// exp: 32/ln 2; ln2/32 = kExpL1 + kExpL2, kExpL1 of 44 bits so that")
    emit("// n kExpL1 is exact for |n| < 2^20.")
    emit("constexpr long double kExpInvL = %s;" % ld64(32 / ln2))
    l1 = round_bits(ln2 / 32, 44)
    emit("constexpr long double kExpL1 = %s;" % ld(l1))
    emit("constexpr long double kExpL2 = %s;" % ld64(ln2 / 32 - l1))
    emit("// 2^(j/32) = hi + lo, j = 0..31.")
    emit("constexpr long double kExpTable[32][2] = {")
    for j in range(32):
        hi, lo = split_pair(mpf(2) ** (mpf(j) / 32))
        emit("    {%s, %s}," % (ld(hi), ld(lo)))
    emit("};")
    R = ln2 / 64 * (1 + mpf(2) ** -30)
    c = fit("exp", lambda r: (mpmath.expm1(r) - r - r * r / 2) / r**3,
            lambda r: abs(r) ** 3, 0, 12, -R, R, mpf(2) ** -86)
    emit("// e^r - 1 - r - r^2/2 = r^3 (c0 + c1 r + ...), |r| <= ln2/64:")
    emit("// minimax, absolute error of the sum below 2^-86.")
    emit("constexpr long double kExpPoly[] = {%s};" % ", ".join(ld(x) for x in c))

    # log: x = 2^k m, m ~ 1 + j/128, G_j ~ 1/(1 + j/128) of 24 bits,
    # log x = k ln2 - log G_j + log1p(m G_j - 1).
    emit("")
    emit("// log: ln 2 = kLn2Hi + kLn2Lo, kLn2Hi a multiple of 2^-48 (49 bits).")
    ln2hi = round_ulp(ln2, -48)
    emit("constexpr long double kLn2Hi = %s;" % ld(ln2hi))
    emit("constexpr long double kLn2Lo = %s;" % ld64(ln2 - ln2hi))
    emit("// {G, -log G hi, -log G lo}, j = 0..127: G = 1/(1 + j/128) rounded to")
    emit("// 24 bits; hi a multiple of 2^-48, so that k kLn2Hi + hi is exact.")
    emit("constexpr long double kLogTable[128][3] = {")
    rmax = mpf(0)
    for j in range(128):
        G = round_bits(1 / (1 + mpf(j) / 128), 24)
        L = -mpmath.log(G)
        hi = round_ulp(L, -48)
        lo = round_bits(L - hi, 64)
        emit("    {%s, %s, %s}," % (ld(G), ld(hi), ld(lo)))
        for m in (1 + (mpf(j) - mpf(0.5)) / 128, 1 + (mpf(j) + mpf(0.5)) / 128):
            rmax = max(rmax, abs(m * G - 1))
    emit("};")
    R = rmax * (1 + mpf(2) ** -20)
    sys.stderr.write("log: |r| <= %s\n" % mpmath.nstr(R, 8))
    c = fit("log", lambda r: (mpmath.log1p(r) - r + r * r / 2 - r**3 / 3) / r**4,
            lambda r: abs(r) ** 3, 0, 12, -R, R, mpf(2) ** -90)
    emit("// log1p(r) - r + r^2/2 - r^3/3 = r^4 (c0 + c1 r + ...), |r| <= %s:"
         % mpmath.nstr(R, 6))
    emit("// minimax, error below 2^-90 |r|.")
    emit("constexpr long double kLogPoly[] = {%s};" % ", ".join(ld(x) for x in c))
    hi, lo = split_pair(mpf(1) / 3)
    emit("constexpr long double kThirdHi = %s;" % ld(hi))
    emit("constexpr long double kThirdLo = %s;" % ld(lo))
    hi, lo = split_pair(1 / mpmath.log(10))
    emit("// 1/ln 10 = hi + lo.")
    emit("constexpr long double kInvLn10Hi = %s;" % ld(hi))
    emit("constexpr long double kInvLn10Lo = %s;" % ld(lo))

    # sin, cos, tan
    emit("")
    emit("// pi/2 = kPio2_1 + kPio2_2 + kPio2_3, the first two of 48 bits so that")
    emit("// k times each is exact for |k| < 2^16; 2/pi; pi/2 and pi as hi + lo.")
    p1 = round_bits(pi / 2, 48)
    p2 = round_bits(pi / 2 - p1, 48)
    p3 = round_bits(pi / 2 - p1 - p2, 64)
    emit("constexpr long double kPio2_1 = %s;" % ld(p1))
    emit("constexpr long double kPio2_2 = %s;" % ld(p2))
    emit("constexpr long double kPio2_3 = %s;" % ld(p3))
    emit("constexpr long double kTwoOverPi = %s;" % ld64(2 / pi))
    hi, lo = split_pair(pi / 2)
    emit("constexpr long double kPio2Hi = %s;" % ld(hi))
    emit("constexpr long double kPio2Lo = %s;" % ld(lo))
    hi, lo = split_pair(pi)
    emit("constexpr long double kPiHi = %s;" % ld(hi))
    emit("constexpr long double kPiLo = %s;" % ld(lo))
    hi, lo = split_pair(-mpf(1) / 6)
    emit("// -1/6, 1/120 and 1/24 as hi + lo.")
    emit("constexpr long double kSin1Hi = %s;" % ld(hi))
    emit("constexpr long double kSin1Lo = %s;" % ld(lo))
    hi, lo = split_pair(mpf(1) / 120)
    emit("constexpr long double kSin2Hi = %s;" % ld(hi))
    emit("constexpr long double kSin2Lo = %s;" % ld(lo))
    hi, lo = split_pair(mpf(1) / 24)
    emit("constexpr long double kCos2Hi = %s;" % ld(hi))
    emit("constexpr long double kCos2Lo = %s;" % ld(lo))
    Z = (pi / 4 * (1 + mpf(2) ** -20)) ** 2

    def sin_tail(z):
        x = mpmath.sqrt(z)
        return (mpmath.sin(x) - x + x * z / 6 - x * z * z / 120) / (x * z**3)

    def cos_tail(z):
        return (mpmath.cos(mpmath.sqrt(z)) - 1 + z / 2 - z * z / 24) / z**3

    c = fit("sin", sin_tail, lambda z: z**3, 0, 14, mpf(0), Z, mpf(2) ** -76)
    emit("// sin x - x + x^3/6 - x^5/120 = x^7 (c0 + c1 z + ...), z = x^2 <= (pi/4)^2:")
    emit("// minimax, error below 2^-76 |x|.")
    emit("constexpr long double kSinPoly[] = {%s};" % ", ".join(ld(x) for x in c))
    c = fit("cos", cos_tail, lambda z: z**3, 0, 14, mpf(0), Z, mpf(2) ** -74)
    emit("// cos x - 1 + x^2/2 - x^4/24 = x^6 (c0 + c1 z + ...): minimax, error")
    emit("// below 2^-74.")
    emit("constexpr long double kCosPoly[] = {%s};" % ", ".join(ld(x) for x in c))

    # 2/pi in 32-bit words for the reduction of large arguments:
    # 2/pi = sum W[i] 2^(-32 (i + 1)).
    words = 518
    with mpmath.workprec(32 * words + 128):
        f = 2 / mpmath.pi
        ws = []
        for _ in range(words):
            f *= 2**32
            w = int(mpmath.floor(f))
            ws.append(w)
            f -= w
    emit("// The bits of 2/pi after the point, 32 to a word, most significant")
    emit("// first: 2/pi = sum kTwoOverPiBits[i] 2^(-32 (i + 1)).")
    emit("constexpr uint32_t kTwoOverPiBits[%d] = {" % words)
    for i in range(0, words, 6):
        emit("    " + " ".join("0x%08x," % w for w in ws[i:i + 6]))
    emit("};")

    # atan
    emit("")
    emit("// atan(i/16) = hi + lo, i = 0..16.")
    emit("constexpr long double kAtanTable[17][2] = {")
    for i in range(17):
        hi, lo = split_pair(mpmath.atan(mpf(i) / 16))
        emit("    {%s, %s}," % (ld(hi), ld(lo)))
    emit("};")
    V = (mpf(1) / 32) * (1 + mpf(2) ** -20)

    def atan_tail(t):
        v = mpmath.sqrt(t)
        return (mpmath.atan(v) - v) / (v * t)

    c = fit("atan", atan_tail, lambda t: t, 0, 14, mpf(0), V * V, mpf(2) ** -76)
    emit("// atan v - v = v^3 (c0 + c1 t + ...), t = v^2, |v| <= 1/32: minimax,")
    emit("// error below 2^-76 |v|.")
    emit("constexpr long double kAtanPoly[] = {%s};" % ", ".join(ld(x) for x in c))
    emit(END)
    return "\n".join(out) + "\n"


def block_of(text):
    start = text.index(BEGIN)
    end = text.index(END, start) + len(END) + 1
    return start, end


if __name__ == "__main__":
    text = main()
    if len(sys.argv) == 3 and sys.argv[1] in ("--check", "--update"):
        path = sys.argv[2]
        with open(path) as f:
            source = f.read()
        start, end = block_of(source)
        if sys.argv[1] == "--check":
            if source[start:end] != text:
                sys.stderr.write("%s: the generated constants differ\n" % path)
                sys.exit(1)
        else:
            with open(path, "w") as f:
                f.write(source[:start] + text + source[end:])
    elif len(sys.argv) == 1:
        sys.stdout.write(text)
    else:
        sys.stderr.write(__doc__)
        sys.exit(2)
