/*
 * Converts between the --p-adjust names and PAdjust, and adjusts a vector of p-values for multiple
 * testing as one family. NaN entries pass through and are left out of the family size m.
 * Bonferroni scales each p by m; Holm takes a running maximum over the ascending p-values;
 * Hochberg, BH and BY take a running minimum from the largest down. Every result is at most 1.
 */
#include "stats/p_adjust.h"

#include <algorithm>
#include <cstddef>
#include <numeric>

namespace zolcorr {

std::optional<PAdjust> p_adjust_from_name(const std::string& name) {
  for (PAdjust m : {PAdjust::none, PAdjust::bonferroni, PAdjust::holm,
                    PAdjust::hochberg, PAdjust::bh, PAdjust::by}) {
    // This is the inverse of p_adjust_name; an unknown name gives nullopt.
    if (name == p_adjust_name(m)) return m;
  }
  return std::nullopt;
}

const char* p_adjust_name(PAdjust method) {
  switch (method) {
    case PAdjust::none: return "none";
    case PAdjust::bonferroni: return "bonferroni";
    case PAdjust::holm: return "holm";
    case PAdjust::hochberg: return "hochberg";
    case PAdjust::bh: return "bh";
    case PAdjust::by: return "by";
  }
  return "none";
}

std::vector<double> p_adjust(const std::vector<double>& p, PAdjust method) {
  std::vector<double> out = p;
  if (method == PAdjust::none) return out;
  // (1) The tests: the positions of the p-values that are numbers.
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < p.size(); ++i) {
    // Only NaN fails p == p, so {0.01, NaN, 0.04} gives m = 2 and the NaN stays as it is in out.
    if (p[i] == p[i]) order.push_back(i);
  }
  const std::size_t m = order.size();
  if (m == 0) return out;
  const double md = static_cast<double>(m);
  if (method == PAdjust::bonferroni) {
    for (std::size_t i : order) out[i] = std::min(1.0, md * p[i]);
    return out;
  }
  // The sort is stable, so equal p-values keep their input order.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return p[a] < p[b]; });
  if (method == PAdjust::holm) {
    // Step-down: a running maximum from the smallest p-value up.
    double running = 0;
    for (std::size_t j = 0; j < m; ++j) {
      const double term = (md - static_cast<double>(j)) * p[order[j]];
      running = std::max(running, term);
      out[order[j]] = std::min(1.0, running);
    }
    return out;
  }
  double q = 1;
  if (method == PAdjust::by) {
    q = 0;
    // BY's factor is the harmonic sum, e.g. 1 + 1/2 + 1/3 = 11/6 for m = 3.
    for (std::size_t k = 1; k <= m; ++k) q += 1.0 / static_cast<double>(k);
  }
  // Step-up: a running minimum from the largest p-value down.
  double running = 1;
  for (std::size_t j = m; j-- > 0;) {
    const double rank = static_cast<double>(j + 1);
    double term;
    if (method == PAdjust::hochberg) {
      term = (md - rank + 1) * p[order[j]];
    } else if (method == PAdjust::bh) {
      // For sorted p = 0.01, 0.02, 0.04 (m = 3) the terms from the top are 0.04, 0.03, 0.03, so
      // out = 0.03, 0.03, 0.04.
      term = md / rank * p[order[j]];
    } else {
      term = q * md / rank * p[order[j]];
    }
    running = std::min(running, term);
    out[order[j]] = running;
  }
  return out;
}

}  // namespace zolcorr
