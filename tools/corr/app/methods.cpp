/*
 * Adapts a request to its correlation method, before the request runs and after it. Before:
 * prepare_table works on a table held in memory. It finds the request's columns with layout_of and
 * records which analysis variables vary. For Spearman it overwrites the values with ranks; for
 * Kendall it builds the tau-b matrix. WatchedStream records the same variation for rows that
 * stream in instead. After: apply_method swaps Kendall's matrix into the report, or with --partial
 * computes partial correlations and trims every per-variable field. It treats the last
 * partial.size() variables as the controls, the order that partial_last produces.
 */
#include "methods.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "common/errors.h"
#include "stats/partial.h"

namespace zolcorr {
namespace {

// An exact, case-sensitive search where the first match wins. A missing name throws
// std::logic_error, not ToolError, so it does not produce a data-error exit status.
std::size_t column_of(const std::vector<std::string>& columns,
                      const std::string& name) {
  for (std::size_t k = 0; k < columns.size(); ++k) {
    if (columns[k] == name) return k;
  }
  throw std::logic_error("layout_of: no column " + name);
}

// Names the option in prepare_table's memory messages. kendall gets its own spelling and every
// other method gets spearman's.
const char* method_option(Method method) {
  return method == Method::kendall ? "--method kendall" : "--method spearman";
}

// Cuts an optional per-variable vector down to its first `count` entries. An absent vector, or one
// already short enough, is left as it is.
template <typename T>
void keep_first(std::optional<std::vector<T>>& values, std::size_t count) {
  if (values && values->size() > count) values->resize(count);
}

}  // namespace

// `width` is the table's column count, which prepare_table needs to count rows in its flat
// storage. `analysis` lists column indices in the order of wanted.variables. freq and weight are
// set only when they are named.
RankLayout layout_of(const std::vector<std::string>& columns,
                     const RequestSpec& wanted) {
  RankLayout layout;
  layout.width = columns.size();
  for (const std::string& v : wanted.variables) {
    layout.analysis.push_back(column_of(columns, v));
  }
  if (!wanted.freq.empty()) layout.freq = column_of(columns, wanted.freq);
  if (!wanted.weight.empty()) layout.weight = column_of(columns, wanted.weight);
  return layout;
}

// Example: variables A,B,C,D with --partial D,B gives A,C,D,B. The empty-partial guard below means
// a request without --partial never throws here, even when it has no variables.
std::vector<std::string> partial_last(const std::vector<std::string>& variables,
                                      const std::vector<std::string>& partial) {
  std::vector<std::string> out;
  for (const std::string& v : variables) {
    if (std::find(partial.begin(), partial.end(), v) == partial.end()) {
      out.push_back(v);
    }
  }
  for (const std::string& z : partial) {
    if (std::find(variables.begin(), variables.end(), z) == variables.end()) {
      throw ToolError(kExitData, "--partial: \"" + z +
                                     "\" is not a numeric column of the "
                                     "input");
    }
    out.push_back(z);
  }
  // Every variable was a control (A,B with --partial A,B), so nothing would be left to correlate.
  if (!partial.empty() && out.size() == partial.size()) {
    throw ToolError(kExitData,
                    "--partial: no analysis variable is left besides the "
                    "variables held constant");
  }
  return out;
}

MethodData prepare_table(Table& table, const RequestSpec& wanted,
                         Method method) {
  MethodData data;
  data.method = method;
  const RankLayout layout = layout_of(table.columns, wanted);
  try {
    // The watch runs before rank_in_place, so `varies` describes the original values, not their
    // ranks.
    SpreadWatch watch(layout);
    // Rows lie flat, `width` cells each, so cells divided by width gives the row count. A zero
    // width counts as zero rows rather than dividing by zero.
    watch.add_rows(table.rows.data(),
                   layout.width ? table.rows.size() / layout.width : 0);
    data.varies = watch.varies();
    if (method == Method::spearman) {
      rank_in_place(table.rows, layout, &data.tied);
    } else if (method == Method::kendall) {
      data.kendall = kendall_matrix(table.rows, layout);
    }
  } catch (const std::bad_alloc&) {
    // Both allocation failures, std::bad_alloc and std::length_error, map to kExitNoMemory, with
    // the method named because it keeps every observation in memory.
    throw ToolError(kExitNoMemory,
                    std::string("out of memory while ranking the "
                                "observations for ") +
                        method_option(method) +
                        ", which holds them all in memory");
  } catch (const std::length_error&) {
    throw ToolError(kExitNoMemory,
                    std::string("too many observations to rank for ") +
                        method_option(method) +
                        ", which holds them all in memory");
  }
  return data;
}

// Each batch is passed on unchanged after the watch records it, so the watch sees exactly the rows
// the request consumes.
zol::RowBatch WatchedStream::next_batch() {
  zol::RowBatch batch = inner_.next_batch();
  watch_.add_rows(batch.rows, static_cast<std::size_t>(batch.count));
  return batch;
}

// Every method-specific field is reset first, so nothing from an earlier use of the report
// survives.
void apply_method(Report& report, const MethodData& data,
                  const std::vector<std::string>& partial) {
  report.method = data.method;
  report.partial_on = partial;
  report.partial_notes.clear();
  report.kendall_s.clear();
  report.kendall_ties.clear();
  report.tied = data.tied;
  const std::size_t all = report.request.variables.size();
  const std::size_t k = partial.size();
  // `all` includes the controls; `p` is what remains once they are dropped.
  const std::size_t p = all - k;
  // With no result there is nothing to replace; only the variable list is trimmed to p.
  if (!report.succeeded() || !report.packed_corr) {
    report.request.variables.resize(p);
    return;
  }
  // Kendall's tau-b replaces the module's matrix. Spread is then taken from the Kendall pass, not
  // from the module's roots.
  if (data.kendall) {
    report.packed_corr = data.kendall->tau;
    report.kendall_s = data.kendall->s;
    report.kendall_ties = data.kendall->ties;
    // Ranks do not square the values: only a constant variable is left
    // without inference.
    report.spread.assign(all, Spread::varies);
    for (std::size_t i = 0; i < all; ++i) {
      if (data.kendall->no_variance[i]) report.spread[i] = Spread::constant;
    }
  } else if (report.roots) {
    report.spread = spread_of(*report.roots, data.varies);
  }
  if (k == 0) return;

  // --partial: the controls must spread, and their correlations must not be
  // singular.
  std::string refused;
  // Only the control columns p..all-1 are checked. The loop stops at the first one that is
  // constant or too small. Where no spread was computed, a control counts as varying.
  for (std::size_t c = p; c < all; ++c) {
    const Spread s = c < report.spread.size() ? report.spread[c]
                                              : Spread::varies;
    if (s == Spread::constant) {
      refused = "no partial correlations: " + report.request.variables[c] +
                ", held constant, has no variance";
    } else if (s == Spread::too_small && refused.empty()) {
      refused = "no partial correlations: the values of " +
                report.request.variables[c] +
                ", held constant, are too small for the sums of squares; "
                "rescale the data";
    }
    if (!refused.empty()) break;
  }
  // Stays default-constructed when a control was refused. Otherwise partial_correlations works on
  // the packed matrix, with the p analysis variables first and the k controls last. An empty
  // `packed` carries the reason it refused.
  PartialResult result;
  if (refused.empty()) {
    result = partial_correlations(*report.packed_corr, p, k);
    if (!result.packed) refused = result.reason;
  }
  std::vector<double> corr;
  if (refused.empty()) {
    corr = std::move(*result.packed);
  } else {
    report.partial_notes.push_back(refused);
    // The plain correlations stay out: a reader would take them for
    // partial ones.
  }
  report.spread.resize(p);
  // Analysis variables that the controls fully explain are marked constant, so their pairs get no
  // inference.
  for (std::size_t a : result.explained) {
    report.spread[a] = Spread::constant;
    report.partial_notes.push_back(
        report.request.variables[a] +
        " is a linear function of the variables held constant: its partial "
        "correlations are 0");
  }
  if (report.tied.size() > p) report.tied.resize(p);
  report.request.variables.resize(p);
  keep_first(report.means, p);
  keep_first(report.stddevs, p);
  keep_first(report.roots, p);
  // After a refusal the report keeps its means and deviations but no correlation matrix.
  if (corr.empty()) {
    report.packed_corr.reset();
  } else {
    report.packed_corr = std::move(corr);
  }
}

}  // namespace zolcorr
