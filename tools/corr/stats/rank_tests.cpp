/*
 * Exact and approximate tests for rank correlations. Spearman's exact p-value counts the
 * permutations of 1..n by sum of squared rank differences, using a dynamic programme over subsets.
 * Kendall's exact one uses the recurrence for concordant pairs among n untied observations. Both
 * tables are cached per n behind a mutex, and two_sided folds either one into a two-sided p.
 * kendall_tau_b gets S and tau-b from frequency-weighted tie counts and a merge-sort count of
 * discordant pairs. kendall_p_value uses the exact table or a tie-corrected normal approximation
 * built from tie_sums.
 */
#include "stats/rank_tests.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <mutex>
#include <numeric>
#include <stdexcept>

#include "common/number.h"

#include "boost_math.h"
#include "stats/x87_math.h"

namespace zolcorr {
namespace {

// counts[s]: the permutations of 1..n with sum of squared differences s.
std::vector<uint64_t> spearman_counts(int n) {
  // Subsets of the values 0..n-1 are bit masks. The largest sum of squared differences, reached by
  // the reversed order, is n(n^2 - 1)/3, e.g. 8 for n = 3.
  const std::size_t sets = std::size_t{1} << n;
  const std::size_t sums = static_cast<std::size_t>(n * (n * n - 1) / 3) + 1;
  // ways[set * sums + s]: the ways of giving the ranks 1..|set| the values
  // in `set` with sum s; a set is only extended by larger ones.
  std::vector<uint64_t> ways(sets * sums, 0);
  ways[0] = 1;
  for (std::size_t set = 0; set < sets; ++set) {
    int placed = 0;
    // placed, the number of set bits, is the next rank position to fill.
    for (int v = 0; v < n; ++v) placed += (set >> v) & 1;
    // Sets are visited in increasing order, so each one is complete before it is read: adding a
    // bit always gives a larger mask.
    if (placed == n) continue;
    const uint64_t* from = &ways[set * sums];
    for (int v = 0; v < n; ++v) {
      if ((set >> v) & 1) continue;
      const std::size_t d2 =
          static_cast<std::size_t>((placed - v) * (placed - v));
      uint64_t* to = &ways[(set | (std::size_t{1} << v)) * sums];
      for (std::size_t s = 0; s + d2 < sums; ++s) to[s + d2] += from[s];
    }
  }
  // The last row is the full set, holding the counts over all n! permutations.
  return std::vector<uint64_t>(ways.end() - static_cast<std::ptrdiff_t>(sums),
                               ways.end());
}

// Built once per N for the whole run; groups may ask from several threads.
const std::vector<uint64_t>& spearman_counts_cached(int n) {
  // A std::map keeps its elements in place on insertion, so returned references stay valid.
  // Building under the lock makes other threads wait instead of building the same table again.
  static std::mutex lock;
  static std::map<int, std::vector<uint64_t>> cache;
  std::lock_guard<std::mutex> hold(lock);
  auto found = cache.find(n);
  if (found == cache.end()) {
    found = cache.emplace(n, spearman_counts(n)).first;
  }
  return found->second;
}

// The probabilities of k = 0 .. n(n-1)/2 concordant pairs among n untied
// observations.
const std::vector<long double>& kendall_distribution(int n) {
  static std::mutex lock;
  static std::map<int, std::vector<long double>> cache;
  std::lock_guard<std::mutex> hold(lock);
  auto found = cache.find(n);
  if (found != cache.end()) return found->second;
  std::vector<long double> p{1.0L};
  // The recurrence starts from P_1 = {1}; e.g. m = 2 gives {0.5, 0.5}.
  for (int m = 2; m <= n; ++m) {
    // P_m(k) = (1/m) sum_{j=0}^{m-1} P_{m-1}(k - j), as a running sum.
    std::vector<long double> next(p.size() + static_cast<std::size_t>(m - 1));
    long double window = 0;
    for (std::size_t k = 0; k < next.size(); ++k) {
      if (k < p.size()) window += p[k];
      // This drops p[k - m] once it falls out of the window of the last m entries.
      if (k >= static_cast<std::size_t>(m) &&
          k - static_cast<std::size_t>(m) < p.size()) {
        window -= p[k - static_cast<std::size_t>(m)];
      }
      next[k] = window / static_cast<long double>(m);
    }
    p = std::move(next);
  }
  return cache.emplace(n, std::move(p)).first->second;
}

// Two-sided from a distribution symmetric about its middle: twice the
// smaller tail at q, at most 1.
template <typename T>
long double two_sided(const std::vector<T>& weight, std::size_t q,
                      long double total) {
  long double lower = 0;
  long double upper = 0;
  for (std::size_t k = 0; k < weight.size(); ++k) {
    if (k <= q) lower += static_cast<long double>(weight[k]);
    if (k >= q) upper += static_cast<long double>(weight[k]);
  }
  // Both tails include q, so at the middle both exceed 1/2 and the doubled result is capped at 1.
  const long double tail = std::min(lower, upper) / total;
  return std::min(1.0L, 2.0L * tail);
}

// Sum over i < j of f_i f_j [y_i > y_j], sorting y[lo, hi) as it goes.
uint64_t weighted_inversions(std::vector<double>& y, std::vector<uint64_t>& f,
                             std::size_t lo, std::size_t hi,
                             std::vector<double>& y_tmp,
                             std::vector<uint64_t>& f_tmp) {
  if (hi - lo < 2) return 0;
  const std::size_t mid = lo + (hi - lo) / 2;
  uint64_t count = weighted_inversions(y, f, lo, mid, y_tmp, f_tmp) +
                   weighted_inversions(y, f, mid, hi, y_tmp, f_tmp);
  // Frequency of the left half not yet merged: each right element that
  // goes first is below all of it.
  uint64_t left_rest = 0;
  for (std::size_t k = lo; k < mid; ++k) left_rest += f[k];
  std::size_t a = lo, b = mid, out = lo;
  while (a < mid || b < hi) {
    // For equal y the left element goes first, so only strict inversions are counted.
    if (b == hi || (a < mid && !(y[b] < y[a]))) {
      left_rest -= f[a];
      y_tmp[out] = y[a];
      f_tmp[out++] = f[a++];
    } else {
      // Example: left {3 with frequency 2} and right {1 with frequency 1} add 2 * 1 = 2.
      count += left_rest * f[b];
      y_tmp[out] = y[b];
      f_tmp[out++] = f[b++];
    }
  }
  std::copy(y_tmp.begin() + static_cast<std::ptrdiff_t>(lo),
            y_tmp.begin() + static_cast<std::ptrdiff_t>(hi),
            y.begin() + static_cast<std::ptrdiff_t>(lo));
  std::copy(f_tmp.begin() + static_cast<std::ptrdiff_t>(lo),
            f_tmp.begin() + static_cast<std::ptrdiff_t>(hi),
            f.begin() + static_cast<std::ptrdiff_t>(lo));
  return count;
}

// pairs(0) is 0 too: the product is 0 even though t - 1 wraps.
uint64_t pairs(uint64_t t) { return t * (t - 1) / 2; }

}  // namespace

std::optional<double> spearman_exact_p_value(double r, int n) {
  if (n < 2 || n > kSpearmanExactMax || !is_finite(r)) return std::nullopt;
  X87Extended x87;
  const long double cube = static_cast<long double>(n) * n * n - n;
  // This inverts rho = 1 - 6S/(n^3 - n); for n = 3 and r = 0.5, S = 24 * 0.5 / 6 = 2.
  const long double s_real = cube * (1.0L - static_cast<long double>(r)) / 6;
  const std::vector<uint64_t>& counts = spearman_counts_cached(n);
  // S is rounded to the nearest integer and clamped to the table, since r carries rounding error.
  long double s_round = std::floor(s_real + 0.5L);
  s_round = std::max(0.0L, std::min(s_round,
                                    static_cast<long double>(counts.size() - 1)));
  long double total = 1;
  // total = n!, the sum of all the counts.
  for (int k = 2; k <= n; ++k) total *= k;
  return static_cast<double>(
      two_sided(counts, static_cast<std::size_t>(s_round), total));
}

TieSums tie_sums(const std::vector<double>& x, const std::vector<double>& f) {
  std::vector<std::size_t> order(x.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return x[a] < x[b]; });
  TieSums sums;
  X87Extended x87;
  // The loop walks runs of equal x in sorted order, and t is a run's frequency sum. For example, x
  // = {1, 1, 2} with unit frequencies gives t1 = 2, t2 = 0 and t25 = 18, all from the run of two.
  for (std::size_t g = 0; g < order.size();) {
    long double t = 0;
    std::size_t end = g;
    while (end < order.size() && x[order[end]] == x[order[g]]) {
      t += f[order[end++]];
    }
    sums.t1 += t * (t - 1);
    sums.t2 += t * (t - 1) * (t - 2);
    sums.t25 += t * (t - 1) * (2 * t + 5);
    g = end;
  }
  return sums;
}

KendallPair kendall_tau_b(const std::vector<double>& x,
                          const std::vector<double>& y,
                          const std::vector<double>& f) {
  if (x.size() != y.size() || x.size() != f.size()) {
    throw std::invalid_argument("kendall_tau_b: vectors of different lengths");
  }
  const std::size_t n = x.size();
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Sorting by x then y puts pairs tied in x in ascending y, so they never count as inversions,
  // and it makes pairs tied in both adjacent.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return x[a] < x[b] || (x[a] == x[b] && y[a] < y[b]);
  });
  std::vector<double> ys(n);
  std::vector<uint64_t> fs(n);
  uint64_t total = 0;
  for (std::size_t k = 0; k < n; ++k) {
    ys[k] = y[order[k]];
    // The cast truncates; kendall_matrix passes frequencies that are already floored.
    fs[k] = static_cast<uint64_t>(f[order[k]]);
    total += fs[k];
  }
  // Ties in x and in both, over the runs of the (x, y) order.
  uint64_t n1 = 0, n3 = 0;
  for (std::size_t g = 0; g < n;) {
    std::size_t end = g;
    uint64_t tx = 0;
    while (end < n && x[order[end]] == x[order[g]]) {
      uint64_t txy = 0;
      const std::size_t run = end;
      while (end < n && x[order[end]] == x[order[g]] &&
             ys[end] == ys[run]) {
        txy += fs[end++];
      }
      n3 += pairs(txy);
      tx += txy;
    }
    n1 += pairs(tx);
    g = end;
  }
  std::vector<double> y_tmp(n);
  std::vector<uint64_t> f_tmp(n);
  // nd is the frequency-weighted count of discordant pairs.
  const uint64_t nd = weighted_inversions(ys, fs, 0, n, y_tmp, f_tmp);
  // ys is sorted now: the ties in y.
  uint64_t n2 = 0;
  for (std::size_t g = 0; g < n;) {
    std::size_t end = g;
    uint64_t t = 0;
    while (end < n && ys[end] == ys[g]) t += fs[end++];
    n2 += pairs(t);
    g = end;
  }
  const uint64_t n0 = total > 0 ? pairs(total) : 0;
  KendallPair out;
  X87Extended x87;
  out.n0 = static_cast<long double>(n0);
  // n0 - n1 - n2 + n3 >= 0 and 2 nd <= it; in long double, exact below 2^64.
  out.s = static_cast<long double>(n0 - n1 - n2 + n3) -
          2.0L * static_cast<long double>(nd);
  // When every pair is tied in one variable the denominator would be zero, so tau_b keeps its
  // default.
  if (n0 == n1 || n0 == n2) {
    out.no_variance = true;
    return out;
  }
  const long double denominator =
      std::sqrt(static_cast<long double>(n0 - n1) *
                static_cast<long double>(n0 - n2));
  // Example: x = {1, 2, 3}, y = {1, 3, 2} gives n0 = 3, no ties, nd = 1, s = 1 and tau_b = 1/3.
  out.tau_b = static_cast<double>(out.s / denominator);
  return out;
}

std::optional<double> kendall_p_value(long double s, double total,
                                      const TieSums& x, const TieSums& y) {
  // The negated test also rejects NaN.
  if (!(total >= 2)) return std::nullopt;
  X87Extended x87;
  const long double n = total;
  if (!x.any() && !y.any() && total < kKendallExactBelow) {
    const int count = static_cast<int>(total);
    const std::vector<long double>& p = kendall_distribution(count);
    const long double n0 = n * (n - 1) / 2;
    // S = C - D and C + D = n0, so C = (S + n0)/2, an integer since S = 2C - n0; for n = 4 and S =
    // 2, C = 4.
    const long double concordant = (s + n0) / 2;
    return static_cast<double>(
        two_sided(p, static_cast<std::size_t>(concordant), 1.0L));
  }
  // This is the tie-corrected variance of S; with no ties it is n(n - 1)(2n + 5)/18.
  const long double v0 = n * (n - 1) * (2 * n + 5);
  long double variance = (v0 - x.t25 - y.t25) / 18;
  variance += x.t1 * y.t1 / (2 * n * (n - 1));
  // The guard keeps n = 2 from dividing by zero.
  if (n > 2) variance += x.t2 * y.t2 / (9 * n * (n - 1) * (n - 2));
  if (!(variance > 0)) return std::nullopt;
  const long double z = (s < 0 ? -s : s) / std::sqrt(variance);
  try {
    boost::math::normal_distribution<long double> standard;
    return static_cast<double>(
        2.0L * boost::math::cdf(boost::math::complement(standard, z)));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace zolcorr
