#!/usr/bin/env python3
"""Reference values for tests/tools/stats/stats_test.cpp, computed
independently of the tool and of Boost with Python's standard library alone.

  python3 tests/tools/ref/stats_ref.py > /tmp/ref.txt

prints the C++ table rows that the test carries, each computed from the exact
binary value of its double inputs:

- p-values of r under H0: rho = 0: the closed-form Student's t distribution
  function for an integer number of degrees of freedom nu = N - 2 (a finite
  series in cos(theta), sin(theta) = |r|; Abramowitz and Stegun 26.7.3 and
  26.7.4), in 400-digit decimal arithmetic;
- Fisher-z intervals tanh(atanh(r) -+ z / sqrt(N - 3)), with z solved from
  erfc(z / sqrt 2) = alpha by Newton's method on the erf series;
- weighted covariances of screened data in exact rational arithmetic, by
  numpy's cov(fweights=f, aweights=w) formula with the request's divisor in
  place of numpy's ddof term;
- Spearman correlations by ranking the data (rows repeated by their
  frequency, ties given their mean rank) and taking Pearson's r of the ranks
  exactly (the square root last, in decimal);
- normal critical values for tiny alpha, by mpmath's root finder on
  ln(erfc(z / sqrt 2) / 2) = ln(alpha / 2) at 60 digits;
- Spearman's exact p-values by enumerating every permutation of 1..N;
- Kendall's tau-b by comparing every pair of rows (repeated by their
  frequency), its exact p-values from the inversion counts of every
  permutation (N <= 8) or the product of (1 + q + ... + q^(i-1)) in
  integers, and its tie-corrected normal p-values in 60 digits;
- partial correlations as -P_ab / sqrt(P_aa P_bb), P the exact rational
  inverse of the correlation matrix of a, b and the controls (Gauss-Jordan
  on fractions);
- adjusted p-values from each method's definition, in fractions.
"""
from decimal import Decimal, getcontext
from fractions import Fraction
import math

getcontext().prec = 400


def dec(x):
    """The exact value of a double."""
    return Decimal(float(x))


def d_atan(x):
    # Halve the argument until the Taylor series converges fast.
    halvings = 0
    while abs(x) > Decimal("0.01"):
        x = x / (1 + (1 + x * x).sqrt())
        halvings += 1
    term, total, k, x2 = x, x, 1, x * x
    eps = Decimal(10) ** (-getcontext().prec + 5)
    while abs(term) > eps:
        term = -term * x2
        total += term / (2 * k + 1)
        k += 1
    return total * (2 ** halvings)


PI = 4 * d_atan(Decimal(1))


def p_value(r, n):
    """Two-sided P(|T| > |t|), T ~ Student's t with nu = n - 2."""
    nu = int(n) - 2
    s = abs(dec(r))               # sin(theta)
    c2 = 1 - s * s                # cos(theta)^2
    c = c2.sqrt()
    if nu % 2 == 0:
        a, term, total = Decimal(1), Decimal(1), Decimal(0)
        for k in range(0, nu // 2):
            if k > 0:
                a = a * (2 * k - 1) / (2 * k)
                term = term * c2
            total += a * term
        return 1 - s * total
    theta = d_atan(s / c)
    if nu == 1:
        return 1 - 2 * theta / PI
    b, term, total = Decimal(1), c, Decimal(0)
    for k in range(0, (nu - 1) // 2):
        if k > 0:
            b = b * (2 * k) / (2 * k + 1)
            term = term * c2
        total += b * term
    return 1 - 2 / PI * (theta + s * total)


def erf(x):
    # erf(x) = 2/sqrt(pi) sum (-1)^n x^(2n+1) / (n! (2n+1))
    term, total, n = x, x, 0
    eps = Decimal(10) ** (-getcontext().prec + 5)
    while abs(term) > eps:
        n += 1
        term = -term * x * x / n
        total += term / (2 * n + 1)
    return 2 / PI.sqrt() * total


def critical_value(alpha):
    """z with erfc(z / sqrt(2)) = alpha: bisection, then Newton."""
    a = dec(alpha)
    root2 = Decimal(2).sqrt()
    low, high = Decimal(0), Decimal(8)      # bisection to start Newton close
    for _ in range(40):
        mid = (low + high) / 2
        if 1 - erf(mid / root2) > a:
            low = mid
        else:
            high = mid
    z = (low + high) / 2
    for _ in range(100):
        f = 1 - erf(z / root2) - a
        slope = -(2 / PI).sqrt() * (-(z * z) / 2).exp()
        step = f / slope
        z -= step
        if abs(step) < Decimal(10) ** -300:
            break
    return z


def d_tanh(y):
    e = (2 * y).exp()
    return (e - 1) / (e + 1)


def interval(r, n, alpha):
    z = critical_value(alpha)
    rr = dec(r)
    centre = ((1 + rr) / (1 - rr)).ln() / 2
    half = z / (Decimal(n) - 3).sqrt()
    return d_tanh(centre - half), d_tanh(centre + half)


def kept(rows, nvar, has_freq, has_weight):
    """The module's screening: (values, floored frequency, weight)."""
    out = []
    for row in rows:
        values = row[:nvar]
        f = row[nvar] if has_freq else 1.0
        w = row[nvar + (1 if has_freq else 0)] if has_weight else 1.0
        if not math.isfinite(f) or math.floor(f) < 1:
            continue
        if not math.isfinite(w) or not w > 0:
            continue
        if not all(math.isfinite(v) for v in values):
            continue
        out.append(([Fraction(v) for v in values], Fraction(math.floor(f)),
                    Fraction(w)))
    return out


def covariance(rows, nvar, has_freq, has_weight, vardef):
    obs = kept(rows, nvar, has_freq, has_weight)
    fw = [f * w for _, f, w in obs]       # numpy: w = fweights * aweights
    v1 = sum(fw)
    n = sum(f for _, f, _ in obs)
    mean = [sum(x[i] * q for (x, _, _), q in zip(obs, fw)) / v1
            for i in range(nvar)]
    divisor = {"DF": n - 1, "N": n, "WDF": v1 - 1, "WEIGHT": v1}[vardef]
    return [[sum(q * (x[i] - mean[i]) * (x[j] - mean[j])
                 for (x, _, _), q in zip(obs, fw)) / divisor
             for j in range(nvar)] for i in range(nvar)]


def mean_ranks(values):
    order = sorted(range(len(values)), key=lambda k: values[k])
    ranks = [None] * len(values)
    g = 0
    while g < len(order):
        e = g
        while e < len(order) and values[order[e]] == values[order[g]]:
            e += 1
        for k in range(g, e):
            ranks[order[k]] = Fraction(g + 1 + e, 2)   # mean of g+1 .. e
        g = e
    return ranks


def spearman(rows, nvar, has_freq):
    expanded = []
    for x, f, _ in kept(rows, nvar, has_freq, False):
        expanded += [x] * int(f)
    ranks = [mean_ranks([x[i] for x in expanded]) for i in range(nvar)]
    m = len(expanded)
    mean = [sum(r) / m for r in ranks]
    def s(i, j):
        return sum((ranks[i][k] - mean[i]) * (ranks[j][k] - mean[j])
                   for k in range(m))
    out = []
    for i in range(nvar):
        row = []
        for j in range(nvar):
            num = s(i, j)
            den = s(i, i) * s(j, j)
            row.append(Decimal(num.numerator) / Decimal(num.denominator) /
                       (Decimal(den.numerator) / Decimal(den.denominator))
                       .sqrt() if den else Decimal(0))
        out.append(row)
    return out


P_CASES = [
    (0.5, 10), (-0.3, 20), (0.1, 1000), (0.01, 100001), (0.9, 5),
    (0.99, 4), (0.999999, 50), (0.3, 3), (-0.75, 3), (1e-8, 30),
    (0.6754511004067258, 32), (-0.3607330346847108, 32), (0.002, 1000000),
    (0.001, 999999), (0.999, 200),
]

CI_CASES = [
    (0.5, 10, 0.05), (-0.3607330346847108, 32, 0.05), (0.1, 1000, 0.01),
    (0.99, 4, 0.05), (0.0, 100, 0.1), (0.999, 1000000, 0.05),
    (-0.2, 5, 0.5), (0.3, 50, 1e-6),
]

NAN = float("nan")
# Columns: three analysis values, frequency, weight. Row 3 has a missing
# value, row 5 a frequency whose floor is 0, row 7 a weight of 0; 2.7 counts
# as 2.
COV_ROWS = [
    [1.5, 200.25, -3.0, 1, 0.5],
    [2.25, 180.5, -2.5, 2.7, 1.25],
    [0.75, NAN, -4.0, 1, 2.0],
    [3.0, 240.0, -1.75, 3, 0.75],
    [2.0, 199.0, -3.25, 0.5, 1.0],
    [1.0, 210.125, -2.0, 1, 3.5],
    [2.5, 190.0, -2.75, 2, 0.0],
    [4.0, 260.5, -1.0, 1, 1.5],
    [1.25, 205.0, -3.5, 4, 0.25],
]

# Spearman: two analysis columns and a frequency, with ties in both.
SPEARMAN_ROWS = [
    [3, 10, 1], [1, 20, 1], [3, 10, 2], [2, 30, 1], [5, 20, 1],
    [3, 40, 3], [1, 10, 1], [4, 50, 1], [NAN, 60, 1], [2, 0.5, 0.9],
]


def tiny_critical_value(alpha):
    import mpmath
    mpmath.mp.dps = 60
    target = mpmath.log(mpmath.mpf(float(alpha)) / 2)
    f = lambda z: mpmath.log(mpmath.erfc(z / mpmath.sqrt(2)) / 2) - target
    return mpmath.findroot(f, mpmath.sqrt(-2 * target))


def spearman_exact(n, r):
    """2 min(P(S <= s), P(S >= s)) over all permutations, s from r."""
    from itertools import permutations
    s = round(Fraction(n ** 3 - n) * (1 - Fraction(r)) / 6)
    low = high = total = 0
    for perm in permutations(range(n)):
        d2 = sum((i - v) ** 2 for i, v in enumerate(perm))
        total += 1
        low += d2 <= s
        high += d2 >= s
    return min(Fraction(1), 2 * Fraction(min(low, high), total))


def kendall(rows):
    """(tau_b, S) of rows (x, y, f), each repeated f times."""
    obs = []
    for x, y, f in rows:
        obs += [(x, y)] * int(f)
    conc = disc = tx = ty = 0
    for a in range(len(obs)):
        for b in range(a + 1, len(obs)):
            dx = obs[a][0] - obs[b][0]
            dy = obs[a][1] - obs[b][1]
            if dx == 0:
                tx += 1
            if dy == 0:
                ty += 1
            if dx * dy > 0:
                conc += 1
            elif dx * dy < 0:
                disc += 1
    n0 = len(obs) * (len(obs) - 1) // 2
    s = conc - disc
    den = Decimal((n0 - tx) * (n0 - ty)).sqrt()
    return Decimal(s) / den, s, obs


def inversion_counts(n):
    if n <= 8:
        from itertools import permutations
        counts = [0] * (n * (n - 1) // 2 + 1)
        for perm in permutations(range(n)):
            counts[sum(perm[i] > perm[j] for i in range(n)
                       for j in range(i + 1, n))] += 1
        return counts
    poly = [1]
    for i in range(1, n + 1):
        new = [0] * (len(poly) + i - 1)
        for k, c in enumerate(poly):
            for j in range(i):
                new[k + j] += c
        poly = new
    return poly


def kendall_p(rows):
    import mpmath
    mpmath.mp.dps = 60
    tau, s, obs = kendall(rows)
    n = len(obs)
    def ties(col):
        groups = {}
        for o in obs:
            groups[o[col]] = groups.get(o[col], 0) + 1
        return [t for t in groups.values() if t > 1]
    tx, ty = ties(0), ties(1)
    if not tx and not ty and n < 50:
        counts = inversion_counts(n)
        q = (s + n * (n - 1) // 2) // 2          # concordant pairs
        low = sum(counts[:q + 1])
        high = sum(counts[q:])
        return tau, min(Fraction(1), 2 * Fraction(min(low, high),
                                                  sum(counts)))
    v0 = n * (n - 1) * (2 * n + 5)
    vt = sum(t * (t - 1) * (2 * t + 5) for t in tx)
    vu = sum(u * (u - 1) * (2 * u + 5) for u in ty)
    v1 = sum(t * (t - 1) for t in tx) * sum(u * (u - 1) for u in ty)
    v2 = (sum(t * (t - 1) * (t - 2) for t in tx) *
          sum(u * (u - 1) * (u - 2) for u in ty))
    var = (Fraction(v0 - vt - vu, 18) + Fraction(v1, 2 * n * (n - 1)) +
           Fraction(v2, 9 * n * (n - 1) * (n - 2)))
    z = abs(s) / mpmath.sqrt(mpmath.mpf(var.numerator) / var.denominator)
    return tau, mpmath.erfc(z / mpmath.sqrt(2))


def inverse(m):
    n = len(m)
    a = [[Fraction(v) for v in row] + [Fraction(int(i == j))
                                        for j in range(n)]
         for i, row in enumerate(m)]
    for c in range(n):
        piv = next(r for r in range(c, n) if a[r][c] != 0)
        a[c], a[piv] = a[piv], a[c]
        lead = a[c][c]
        a[c] = [v / lead for v in a[c]]
        for r in range(n):
            if r != c and a[r][c] != 0:
                f = a[r][c]
                a[r] = [v - f * w for v, w in zip(a[r], a[c])]
    return [row[n:] for row in a]


def partial(corr, a, b, controls):
    idx = [a, b] + controls
    m = [[corr[i][j] for j in idx] for i in idx]
    p = inverse(m)
    num = -p[0][1]
    den = p[0][0] * p[1][1]
    return (Decimal(num.numerator) / Decimal(num.denominator) /
            (Decimal(den.numerator) / Decimal(den.denominator)).sqrt())


def p_adjust_ref(p, method):
    """Each adjusted p-value from its definition, in fractions."""
    m = len(p)
    ps = [Fraction(v) for v in p]
    order = sorted(range(m), key=lambda i: p[i])
    rank = {i: k + 1 for k, i in enumerate(order)}
    srt = [ps[i] for i in order]
    out = []
    for i in range(m):
        k = rank[i]
        if method == "bonferroni":
            v = m * ps[i]
        elif method == "holm":
            v = max((m - j + 1) * srt[j - 1] for j in range(1, k + 1))
        elif method == "hochberg":
            v = min((m - j + 1) * srt[j - 1] for j in range(k, m + 1))
        elif method == "bh":
            v = min(Fraction(m, j) * srt[j - 1] for j in range(k, m + 1))
        else:
            q = sum(Fraction(1, j) for j in range(1, m + 1))
            v = min(q * Fraction(m, j) * srt[j - 1] for j in range(k, m + 1))
        out.append(min(Fraction(1), v))
    return out


TINY_ALPHAS = [5e-324, 1e-320, 1e-310, 2.0 ** -1000, 2.0 ** -999, 1e-300,
               1e-200, 1e-100]

# Spearman exact: {N, rho}.
SPEARMAN_EXACT = [(5, 1.0), (5, -1.0), (5, 0.9), (4, 0.8), (3, 0.5),
                  (10, 0.6363636363636364), (10, -0.2), (10, 1.0), (7, 0.0),
                  (2, 1.0), (9, 0.55)]

# Kendall: columns x, y, frequency.
KENDALL_SETS = {
    "untied_8": [(1, 3, 1), (2, 1, 1), (3, 4, 1), (4, 2, 1), (5, 6, 1),
                 (6, 5, 1), (7, 8, 1), (8, 7, 1)],
    "untied_20": [(i, (i * 7) % 20, 1) for i in range(20)],
    "ties": [(1, 2, 1), (1, 3, 1), (2, 3, 1), (3, 1, 1), (3, 5, 1),
             (4, 5, 1), (5, 4, 1), (5, 6, 1), (6, 6, 1)],
    "freq": [(1, 2, 2), (2, 1, 1), (3, 4, 3), (4, 3, 1), (5, 5, 2)],
    "untied_60": [(i, (i * 13) % 61, 1) for i in range(60)],
}

PARTIAL_CORR = [
    [1.0, 0.62, 0.45, 0.3],
    [0.62, 1.0, 0.51, -0.2],
    [0.45, 0.51, 1.0, 0.1],
    [0.3, -0.2, 0.1, 1.0],
]

P_ADJUST = [0.01, 0.04, 0.03, 0.005, 0.04, 0.2, 0.5, 0.001, 0.9, 0.03]


def main_new():
    print("// tiny alpha critical values: {alpha, z}")
    for a in TINY_ALPHAS:
        print("    {%r, %r}," % (a, float(tiny_critical_value(a))))
    print("// Spearman exact: {N, rho, p}")
    for n, r in SPEARMAN_EXACT:
        print("    {%d, %r, %r}," % (n, r, float(spearman_exact(n, r))))
    print("// Kendall: {set, tau_b, S, p}")
    for name, rows in KENDALL_SETS.items():
        tau, p = kendall_p(rows)
        print("    {\"%s\", %r, %d, %r}," % (name, float(tau),
                                            kendall(rows)[1], float(p)))
    print("// partial correlations: {a, b, controls, r}")
    for a, b, ctl in [(0, 1, [2]), (0, 1, [2, 3]), (1, 2, [0]),
                      (2, 3, [0, 1]), (0, 3, [1])]:
        print("    {%d, %d, {%s}, %r}," % (a, b, ", ".join(map(str, ctl)),
                                          float(partial(PARTIAL_CORR, a, b,
                                                        ctl))))
    print("// p-adjust: method, then the adjusted p-values")
    for method in ("bonferroni", "holm", "hochberg", "bh", "by"):
        print("    {\"%s\", {%s}}," % (method, ", ".join(
            repr(float(v)) for v in p_adjust_ref(P_ADJUST, method))))


def main():
    print("// p-values: {r, N, p}")
    for r, n in P_CASES:
        print("    {%r, %r, %r}," % (r, float(n), float(p_value(r, n))))
    print("// intervals: {r, N, alpha, low, high}")
    for r, n, a in CI_CASES:
        lo, hi = interval(r, n, a)
        print("    {%r, %r, %r, %r, %r}," % (r, float(n), a, float(lo),
                                             float(hi)))
    print("// critical values: {alpha, z}")
    for a in (0.05, 0.01, 0.1, 0.5, 1e-6):
        print("    {%r, %r}," % (a, float(critical_value(a))))
    for vardef in ("DF", "N", "WDF", "WEIGHT"):
        print("// covariances with frequency and weight, vardef %s" % vardef)
        for row in covariance(COV_ROWS, 3, True, True, vardef):
            print("    " + ", ".join(repr(float(v)) for v in row) + ",")
    print("// covariances, no frequency or weight, vardef DF")
    plain = [r[:3] for r in COV_ROWS]
    for row in covariance(plain, 3, False, False, "DF"):
        print("    " + ", ".join(repr(float(v)) for v in row) + ",")
    print("// Spearman, with frequencies")
    for row in spearman(SPEARMAN_ROWS, 2, True):
        print("    " + ", ".join(repr(float(v)) for v in row) + ",")
    print("// Spearman, unweighted (the frequency column ignored)")
    for row in spearman([r[:2] for r in SPEARMAN_ROWS], 2, False):
        print("    " + ", ".join(repr(float(v)) for v in row) + ",")


if __name__ == "__main__":
    main()
    main_new()
