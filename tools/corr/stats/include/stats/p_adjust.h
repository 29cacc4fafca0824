// Adjusted p-values for a family of tests, each method as it is commonly
// defined for m tests with p-values p_(1) <= ... <= p_(m) (sorted; the
// adjusted values are returned in the input's order):
//
//   bonferroni  min(1, m p_i)
//   holm        min(1, max over j <= i of (m - j + 1) p_(j))
//   hochberg    min(1, min over j >= i of (m - j + 1) p_(j))
//   bh          min(1, min over j >= i of (m / j) p_(j))
//   by          bh with each term multiplied by q = 1 + 1/2 + ... + 1/m
//   none        p_i
//
// (1) A NaN p-value is not a test: it stays NaN and does not count in m.
// (2) Each product is formed in the order written, in double, with ties in
//     the sort kept in input order, so equal p-values get equal results.
#ifndef ZOLCORR_P_ADJUST_H
#define ZOLCORR_P_ADJUST_H

#include <optional>
#include <string>
#include <vector>

namespace zolcorr {

enum class PAdjust { none, bonferroni, holm, hochberg, bh, by };

// "none", "bonferroni", "holm", "hochberg", "bh", "by"; nullopt otherwise.
std::optional<PAdjust> p_adjust_from_name(const std::string& name);
const char* p_adjust_name(PAdjust method);

std::vector<double> p_adjust(const std::vector<double>& p, PAdjust method);

}  // namespace zolcorr

#endif  // ZOLCORR_P_ADJUST_H
