#include "stats/ranks.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "common/number.h"

namespace zolcorr {
namespace {

// The floored frequency of a row the module keeps, or 0 for one it skips;
// 1 without a frequency column. (1)
double kept_frequency(const double* row, const RankLayout& layout) {
  double f = 1;
  if (layout.freq) {
    const double raw = row[*layout.freq];
    if (!is_finite(raw)) return 0;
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

uint64_t rank_in_place(std::vector<double>& rows, const RankLayout& layout) {
  if (layout.width == 0) return 0;
  if (rows.size() % layout.width != 0) {
    throw std::invalid_argument("rank_in_place: ragged table");
  }
  const std::size_t count = rows.size() / layout.width;
  std::vector<std::size_t> kept;
  std::vector<double> freq;
  for (std::size_t i = 0; i < count; ++i) {
    const double f = kept_frequency(rows.data() + i * layout.width, layout);
    if (f > 0) {
      kept.push_back(i);
      freq.push_back(f);
    }
  }

  std::vector<std::size_t> order(kept.size());
  std::vector<double> ranks(kept.size());
  for (std::size_t column : layout.analysis) {
    auto value = [&](std::size_t k) {
      return rows[kept[k] * layout.width + column];
    };
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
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
      const double mid = below + (total + 1) / 2;
      for (std::size_t k = g; k < end; ++k) ranks[order[k]] = mid;
      below += total;
      g = end;
    }
    for (std::size_t k = 0; k < kept.size(); ++k) {
      rows[kept[k] * layout.width + column] = ranks[k];
    }
  }
  return kept.size();
}

}  // namespace zolcorr
