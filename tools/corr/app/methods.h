// What a correlation method and --partial add to a request: before it, the
// table in memory prepared (ranks for Spearman, tau-b for Kendall) and the
// columns' spread watched; after it, the report's correlations replaced
// (tau-b, partial correlations) and what its inference needs filled in.
#ifndef ZOLCORR_METHODS_H
#define ZOLCORR_METHODS_H

#include <optional>
#include <string>
#include <vector>

#include "csv/table.h"
#include "host/row_stream.h"
#include "report/report.h"
#include "stats/ranks.h"
#include "stats/stats.h"

namespace zolcorr {

// Where the request's variables (analysis, frequency, weight) sit in a
// table of `columns`.
RankLayout layout_of(const std::vector<std::string>& columns,
                     const RequestSpec& wanted);

// The request's variables with the controls of --partial moved to the end,
// in their order. Throws ToolError (kExitData) for a control that is not
// among `variables` (a column that is not numeric, or is not there).
std::vector<std::string> partial_last(const std::vector<std::string>& variables,
                                      const std::vector<std::string>& partial);

// What the method took from the table before the request.
struct MethodData {
  Method method = Method::pearson;
  std::vector<bool> tied;               // Spearman: per analysis variable
  std::optional<KendallMatrix> kendall;  // Kendall
  std::vector<bool> varies;  // per analysis variable, among the kept rows
};

// Spearman: the table's analysis values become their mid-ranks; Kendall:
// tau-b of every pair, the table unchanged. Both record how each variable
// spreads. Throws ToolError (kExitNoMemory) when memory runs out.
MethodData prepare_table(Table& table, const RequestSpec& wanted,
                         Method method);

// A stream that watches the rows it passes on: whether each analysis
// variable's values vary among the observations the module keeps.
class WatchedStream : public zol::RowStream {
 public:
  WatchedStream(zol::RowStream& inner, RankLayout layout)
      : inner_(inner), watch_(std::move(layout)) {}
  zol::RowBatch next_batch() override;
  const std::vector<bool>& varies() const { return watch_.varies(); }

 private:
  zol::RowStream& inner_;
  SpreadWatch watch_;
};

// After the request: the method's correlations and inference inputs in
// `report`; with `partial` (the variables held constant, the last
// partial.size() of report.request.variables), the partial correlations of
// the others, which alone stay in the report.
void apply_method(Report& report, const MethodData& data,
                  const std::vector<std::string>& partial);

}  // namespace zolcorr

#endif  // ZOLCORR_METHODS_H
