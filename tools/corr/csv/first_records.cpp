/*
 * Builds the ColumnPlan from the first records and keeps the records read for inference, as
 * strings with their lines, so they can be converted once the plan is final. convert_or_throw
 * turns a failed conversion into a ToolError.
 */
#include "csv/first_records.h"

#include "common/errors.h"

namespace zolcorr {

ColumnPlan read_plan(CsvReader& reader, const Selection& selection,
                     HeldRecords& held) {
  if (!reader.next_row()) {
    throw ToolError(kExitData, reader.source() + ": empty file: no header row");
  }
  ColumnPlan plan(reader.fields(), reader.line(), selection, reader.source());
  std::size_t bytes = 0;
  // Without a header the record read above is the first observation.
  if (selection.no_header) {
    if (plan.inferring()) plan.observe(reader.fields(), reader.line());
    // Fields are copied because the views point into the reader's buffer, which later reads move.
    held.fields.emplace_back(reader.fields().begin(), reader.fields().end());
    held.lines.push_back(reader.line());
  }
  while (plan.inferring()) {
    // Inference ends after infer_rows() held records or about kInferBytes of them, counting 16
    // bytes per field beside its text. The no-header first record counts toward the rows but not
    // the bytes.
    if (int64_t(held.lines.size()) >= plan.infer_rows() || bytes >= kInferBytes) {
      plan.decide(false);
    } else if (!reader.next_row()) {
      // The input ended first, so every row was seen and the notes drop the "first N rows"
      // wording.
      plan.decide(true);
    } else {
      plan.observe(reader.fields(), reader.line());
      held.fields.emplace_back(reader.fields().begin(), reader.fields().end());
      held.lines.push_back(reader.line());
      for (const std::string& f : held.fields.back()) bytes += f.size() + 16;
    }
  }
  return plan;
}

void convert_or_throw(const ColumnPlan& plan, const std::string& source,
                      const std::vector<std::string_view>& fields, int64_t line,
                      double* row, std::vector<ColumnTally>& tallies) {
  RecordError error;
  if (!plan.convert(fields, line, row, tallies, error)) {
    throw_bad_data(source, error.line, error.message);
  }
}

}  // namespace zolcorr
