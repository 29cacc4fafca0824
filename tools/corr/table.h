// Reading a CSV file into the columns a request needs, row-major, ready to
// become a host data set: the header and the first records decide the
// columns (columns.h), then every record is converted in turn. The parallel
// reader (parallel_reader.h) does the same on every core and streams.
#ifndef ZOLCORR_TABLE_H
#define ZOLCORR_TABLE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "columns.h"
#include "csv_reader.h"

namespace zolcorr {

struct Table {
  std::vector<std::string> columns;  // data set variables, in file order
  std::vector<double> rows;          // row-major, columns.size() per row
  uint64_t row_count = 0;
  std::vector<std::string> variables;  // analysis variables of the request
  std::string freq;                    // frequency variable, or empty
  std::string weight;                  // weight variable, or empty
  std::vector<std::string> notes;      // one line each, for standard error
  // With Selection::by: the BY columns as the header spells them, each
  // group's key (trimmed cells, one per BY column) in order of first
  // appearance, and the group of every row.
  std::vector<std::string> by;
  std::vector<std::vector<std::string>> group_keys;
  std::vector<uint32_t> group_of_row;
};

// "region=North, year=2020": a group's key for messages.
std::string group_label(const std::vector<std::string>& by,
                        const std::vector<std::string>& key);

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

// Reads the header and every record, on the caller's thread (the parallel
// reader does not form groups). `progress`, when set, is called now and
// then with the bytes read so far. Throws ToolError (kExitData, kExitNoInput).
Table read_table(CsvReader& reader, const Selection& selection,
                 const std::function<void(uint64_t)>& progress = {});

}  // namespace zolcorr

#endif  // ZOLCORR_TABLE_H
