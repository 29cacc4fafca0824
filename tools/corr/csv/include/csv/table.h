// Reading a CSV file into the columns a request needs, row-major, ready to
// become a host data set: the header and the first records decide the
// columns (first_records.h), then every record is converted in turn. This
// sequential reader is the reference the parallel reader (parallel_reader.h),
// which does the same on every core and streams, is held to; Table is also
// the shape of the data a run hands the host.
#ifndef ZOLCORR_TABLE_H
#define ZOLCORR_TABLE_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "csv/columns.h"
#include "csv/csv_reader.h"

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

// Reads the header and every record, on the caller's thread (the parallel
// reader does not form groups). `progress`, when set, is called now and
// then with the bytes read so far. Throws ToolError (kExitData, kExitNoInput).
Table read_table(CsvReader& reader, const Selection& selection,
                 const std::function<void(uint64_t)>& progress = {});

}  // namespace zolcorr

#endif  // ZOLCORR_TABLE_H
