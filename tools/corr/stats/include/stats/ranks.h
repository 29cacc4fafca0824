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
//     copies below it. Weights do not enter the ranks.
// (3) Skipped observations stay as they are, so the module skips them for
//     the same reason and counts them in the same messages.
// (4) Frequencies and weights are left untouched.
#ifndef ZOLCORR_RANKS_H
#define ZOLCORR_RANKS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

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
uint64_t rank_in_place(std::vector<double>& rows, const RankLayout& layout);

}  // namespace zolcorr

#endif  // ZOLCORR_RANKS_H
