// Spearman's rank correlation as a preparation of the data: each analysis
// value is replaced by its rank, and the module's ordinary request on the
// ranks gives the rank correlations, with the same frequencies, weights,
// screening, messages and divisor as on the values.
//
// (1) An observation is kept as the module keeps it: a finite frequency
//     whose floor is at least 1 (when there is a frequency column), a
//     finite weight above 0 (when there is a weight column) and finite
//     values in every analysis column.
// (2) Among the kept observations, a value's rank counts each observation
//     as many times as its floored frequency: the k-th smallest of n
//     copies has rank k. Tied values share the mean of their ranks (the
//     mid-rank): c + (f + 1) / 2 for a group of total frequency f with c
//     copies below it. Weights do not enter the ranks; the tool refuses
//     weights with rank correlations.
// (3) Skipped observations stay as they are, so the module skips them for
//     the same reason and counts them in the same messages.
// (4) Frequencies and weights are left untouched.
#ifndef ZOLCORR_RANKS_H
#define ZOLCORR_RANKS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "stats/rank_tests.h"

namespace zolcorr {

// Where the request's columns sit in a row-major table.
struct RankLayout {
  std::size_t width = 0;              // doubles per row
  std::vector<std::size_t> analysis;  // the analysis columns
  std::optional<std::size_t> freq;    // the frequency column
  std::optional<std::size_t> weight;  // the weight column
};

// Replaces the analysis values of the kept observations of `rows` by their
// mid-ranks; returns the number of rows kept. Needs one index per kept row
// beside the table.
// `tied`, when given, receives per analysis column whether any two kept
// observations share a rank (an observation of frequency 2 or more ties
// with itself).
uint64_t rank_in_place(std::vector<double>& rows, const RankLayout& layout,
                       std::vector<bool>* tied = nullptr);

// Kendall's tau-b of every pair of analysis columns among the kept
// observations (1), each counted as often as its floored frequency
// (rank_tests.h); weights are not defined for it: throws
// std::invalid_argument when the layout has a weight column.
struct KendallMatrix {
  std::vector<double> tau;      // packed like the module's correlations
  std::vector<long double> s;   // S of each cell, packed the same way
  std::vector<TieSums> ties;    // per analysis column
  std::vector<bool> no_variance;  // per analysis column: all values equal
  double total = 0;             // the kept observations with frequencies
};
KendallMatrix kendall_matrix(const std::vector<double>& rows,
                             const RankLayout& layout);

// Whether each analysis column's values vary among the observations the
// module keeps (1), fed one row at a time: what tells a variable without
// variance from one whose values are too small for their squares.
class SpreadWatch {
 public:
  explicit SpreadWatch(RankLayout layout);
  void add(const double* row);
  void add_rows(const double* rows, std::size_t count);
  const std::vector<bool>& varies() const { return varies_; }

 private:
  RankLayout layout_;
  bool seen_ = false;
  std::vector<double> first_;
  std::vector<bool> varies_;
};

}  // namespace zolcorr

#endif  // ZOLCORR_RANKS_H
