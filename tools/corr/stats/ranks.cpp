/*
 * Prepares rank statistics from a row-major table. rank_in_place replaces each analysis column by
 * frequency-weighted midranks, kendall_matrix packs tau-b, S and tie sums for every pair, and
 * SpreadWatch records whether each analysis column varies as rows stream in. All three see the
 * same rows through kept_frequency. It drops a row with a non-finite or below-1 frequency, a
 * non-finite or non-positive weight, or any non-finite analysis value.
 */
#include "stats/ranks.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "common/number.h"
#include "stats/x87_math.h"

namespace zolcorr {
namespace {

// The floored frequency of a row the module keeps, or 0 for one it skips;
// 1 without a frequency column. (1)
double kept_frequency(const double* row, const RankLayout& layout) {
  double f = 1;
  if (layout.freq) {
    const double raw = row[*layout.freq];
    if (!is_finite(raw)) return 0;
    // The frequency is floored, so 2.9 counts as 2 and 0.7 drops the row.
    f = std::floor(raw);
    if (!(f >= 1)) return 0;
  }
  if (layout.weight) {
    const double w = row[*layout.weight];
    if (!is_finite(w) || !(w > 0)) return 0;
  }
  for (std::size_t column : layout.analysis) {
    if (!is_finite(row[column])) return 0;
  }
  return f;
}

}  // namespace

uint64_t rank_in_place(std::vector<double>& rows, const RankLayout& layout,
                       std::vector<bool>* tied) {
  // One flag per analysis column is reset, even for an empty layout.
  if (tied) tied->assign(layout.analysis.size(), false);
  if (layout.width == 0) return 0;
  if (rows.size() % layout.width != 0) {
    throw std::invalid_argument("rank_in_place: ragged table");
  }
  const std::size_t count = rows.size() / layout.width;
  std::vector<std::size_t> kept;
  std::vector<double> freq;
  for (std::size_t i = 0; i < count; ++i) {
    const double f = kept_frequency(rows.data() + i * layout.width, layout);
    // Skipped rows keep their values unranked.
    if (f > 0) {
      kept.push_back(i);
      freq.push_back(f);
    }
  }

  std::vector<std::size_t> order(kept.size());
  std::vector<double> ranks(kept.size());
  for (std::size_t c = 0; c < layout.analysis.size(); ++c) {
    const std::size_t column = layout.analysis[c];
    auto value = [&](std::size_t k) {
      return rows[kept[k] * layout.width + column];
    };
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    // The sort is stable, and non-finite values are already out, so < orders every kept value.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) {
                       return value(a) < value(b);
                     });
    // (2) One group of equal values at a time; -0 and +0 are one value.
    double below = 0;
    for (std::size_t g = 0; g < order.size();) {
      std::size_t end = g;
      double total = 0;
      while (end < order.size() && value(order[end]) == value(order[g])) {
        total += freq[order[end]];
        ++end;
      }
      // A single row with frequency 2 counts as a tie too.
      if (tied && total > 1) (*tied)[c] = true;
      // Example: with 2 observations below, a group of total 3 takes ranks 3, 4 and 5, so each
      // gets 2 + 4/2 = 4.
      const double mid = below + (total + 1) / 2;
      for (std::size_t k = g; k < end; ++k) ranks[order[k]] = mid;
      below += total;
      g = end;
    }
    for (std::size_t k = 0; k < kept.size(); ++k) {
      rows[kept[k] * layout.width + column] = ranks[k];
    }
  }
  // This is the count of kept rows, not their frequency sum.
  return kept.size();
}

KendallMatrix kendall_matrix(const std::vector<double>& rows,
                             const RankLayout& layout) {
  if (layout.weight) {
    throw std::invalid_argument("kendall_matrix: weights are not defined");
  }
  KendallMatrix out;
  const std::size_t p = layout.analysis.size();
  std::vector<std::vector<double>> values(p);
  std::vector<double> freq;
  const std::size_t count = layout.width ? rows.size() / layout.width : 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double* row = rows.data() + i * layout.width;
    const double f = kept_frequency(row, layout);
    if (f > 0) {
      freq.push_back(f);
      for (std::size_t c = 0; c < p; ++c) {
        values[c].push_back(row[layout.analysis[c]]);
      }
      // total is the frequency sum F, not the row count.
      out.total += f;
    }
  }
  for (std::size_t c = 0; c < p; ++c) {
    out.ties.push_back(tie_sums(values[c], freq));
  }
  out.tau.assign(p * (p + 1) / 2, 0.0);
  out.s.assign(p * (p + 1) / 2, 0.0L);
  out.no_variance.assign(p, false);
  std::size_t cell = 0;
  for (std::size_t i = 0; i < p; ++i) {
    for (std::size_t j = 0; j < i; ++j, ++cell) {
      // Pairs run with i > j, in the packing order of the correlations.
      const KendallPair pair = kendall_tau_b(values[i], values[j], freq);
      out.tau[cell] = pair.tau_b;
      out.s[cell] = pair.s;
    }
    // As the module's diagonal: 1, or 0 without variance (every pair tied:
    // one group of ties holding all F observations, sum t(t - 1) = F(F - 1),
    // exact in 64-bit significands).
    X87Extended x87;
    const long double total = out.total;
    // Fewer than 2 observations also count as no variance.
    out.no_variance[i] = out.ties[i].t1 == total * (total - 1) || total < 2;
    out.tau[cell] = out.no_variance[i] ? 0.0 : 1.0;
    // The diagonal S is F(F - 1)/2, e.g. 6 for F = 4.
    out.s[cell] = out.no_variance[i] ? 0.0L : total * (total - 1) / 2;
    ++cell;
  }
  return out;
}

SpreadWatch::SpreadWatch(RankLayout layout)
    : layout_(std::move(layout)),
      first_(layout_.analysis.size()),
      varies_(layout_.analysis.size(), false) {}

void SpreadWatch::add(const double* row) {
  if (kept_frequency(row, layout_) == 0) return;
  for (std::size_t c = 0; c < first_.size(); ++c) {
    const double v = row[layout_.analysis[c]];
    // The first kept row sets the reference. -0 and +0 compare equal, so they do not make a column
    // vary.
    if (!seen_) {
      first_[c] = v;
    } else if (v != first_[c]) {
      varies_[c] = true;
    }
  }
  seen_ = true;
}

void SpreadWatch::add_rows(const double* rows, std::size_t count) {
  // Rows are consecutive, layout_.width values apart.
  for (std::size_t i = 0; i < count; ++i) add(rows + i * layout_.width);
}

}  // namespace zolcorr
