// The rank statistics the tool computes beyond the module's request:
// Spearman's exact null distribution, and Kendall's tau-b with its own
// p-values.
//
// Spearman, exact: for N untied observations the null distribution of
// S = sum of squared rank differences is that of a uniformly random
// permutation. Its counts are built for N <= kSpearmanExactMax by a
// dynamic programme over the set of ranks already placed (2^N sets by the
// N(N^2 - 1)/3 + 1 possible sums; at N = 10, 1024 by 331 counts); every
// count is an exact integer, so the p-value is one division rounded once.
// The two-sided p-value is 2 min(P(S <= s), P(S >= s)), at most 1.
//
// Kendall's tau-b of a pair, with frequencies as repeated observations:
//   n0 = F(F - 1)/2 pairs of the F = sum f observations; n1, n2 the pairs
//   tied in x, in y; n3 tied in both; nd the discordant pairs;
//   S = n0 - n1 - n2 + n3 - 2 nd (concordant minus discordant);
//   tau_b = S / sqrt((n0 - n1)(n0 - n2)), and 0 when either factor is 0
//   (no variance), as the module sets r = 0.
// Knight's method: sort by (x, y); the discordant pairs are then the
// inversions of y, counted with f_i f_j by a merge sort: O(F log F) per
// pair, exact integer counts (total frequency below 2^32).
//
// Kendall's p-value: for F < kKendallExactBelow without ties, exact from
// the distribution of the number of concordant pairs (that of inversions
// of a random permutation, built by the recurrence
// P_n(k) = (1/n) sum_{j<n} P_{n-1}(k - j) in long double), two-sided as
// for Spearman; otherwise Z = S / sqrt(var S) against the standard normal,
// with the variance corrected for ties t in x and u in y:
//   var S = (v0 - vt - vu)/18 + v1 / (2 F(F - 1)) + v2 / (9 F(F - 1)(F - 2)),
//   v0 = F(F - 1)(2F + 5), vt = sum t(t - 1)(2t + 5), likewise vu,
//   v1 = sum t(t - 1) * sum u(u - 1), v2 = sum t(t-1)(t-2) * sum u(u-1)(u-2).
#ifndef ZOLCORR_RANK_TESTS_H
#define ZOLCORR_RANK_TESTS_H

#include <cstdint>
#include <optional>
#include <vector>

namespace zolcorr {

constexpr int kSpearmanExactMax = 10;
constexpr int kKendallExactBelow = 50;

// The exact two-sided p-value of Spearman's rho `r` for n untied
// observations, 2 <= n <= kSpearmanExactMax; nullopt outside that range or
// when r is not finite.
std::optional<double> spearman_exact_p_value(double r, int n);

// The ties of one variable among the observations, counted with
// frequencies: sums over the groups of equal values (t = a group's total
// frequency) of t(t - 1), t(t - 1)(t - 2) and t(t - 1)(2t + 5).
struct TieSums {
  long double t1 = 0;
  long double t2 = 0;
  long double t25 = 0;
  bool any() const { return t1 > 0; }
};
TieSums tie_sums(const std::vector<double>& x, const std::vector<double>& f);

struct KendallPair {
  double tau_b = 0;
  long double s = 0;       // concordant minus discordant pairs
  long double n0 = 0;      // F(F - 1)/2
  bool no_variance = false;  // n0 - n1 or n0 - n2 is 0
};

// tau-b of x and y, observation k counted f[k] times (f whole, >= 1; the
// vectors of one length). Throws std::invalid_argument on ragged vectors.
KendallPair kendall_tau_b(const std::vector<double>& x,
                          const std::vector<double>& y,
                          const std::vector<double>& f);

// The two-sided p-value of S for F observations (the total frequency) with
// the ties of each variable; nullopt when F < 2 or the variance is 0.
std::optional<double> kendall_p_value(long double s, double total,
                                      const TieSums& x, const TieSums& y);

}  // namespace zolcorr

#endif  // ZOLCORR_RANK_TESTS_H
