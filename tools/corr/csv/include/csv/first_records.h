// The header and the first records of a CSV file, which decide its columns
// (columns.h), and the conversion of a record that throws on bad data. Every
// reader starts through read_plan.
#ifndef ZOLCORR_FIRST_RECORDS_H
#define ZOLCORR_FIRST_RECORDS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "csv/columns.h"
#include "csv/csv_reader.h"

namespace zolcorr {

// The records read while a plan infers its columns, held to be converted.
struct HeldRecords {
  std::vector<std::vector<std::string>> fields;
  std::vector<int64_t> lines;
};

// Reads the header and, while the plan infers, the first records (into
// `held`), and decides the columns. Throws ToolError (kExitData,
// kExitNoInput).
ColumnPlan read_plan(CsvReader& reader, const Selection& selection,
                     HeldRecords& held);

// Converts a record; throws ToolError (kExitData) for bad data.
void convert_or_throw(const ColumnPlan& plan, const std::string& source,
                      const std::vector<std::string_view>& fields, int64_t line,
                      double* row, std::vector<ColumnTally>& tallies);

}  // namespace zolcorr

#endif  // ZOLCORR_FIRST_RECORDS_H
