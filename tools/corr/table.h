// Reading a CSV file into the columns a request needs, row-major, ready to
// become a host data set: the header and the first records decide the
// columns (columns.h), then every record is converted in turn. The parallel
// reader (parallel_reader.h) does the same on every core and streams.
#ifndef ZOLCORR_TABLE_H
#define ZOLCORR_TABLE_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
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

// The groups of --by, numbered in order of first appearance. A row's key is
// its BY cells trimmed of blanks, compared exactly as text. Unless
// `unsorted`, a group may not come back once another has begun: that row is
// bad data. Every reader forms groups through one GroupIndex.
class GroupIndex {
 public:
  GroupIndex(std::vector<std::string> by, bool unsorted)
      : by_(std::move(by)), unsorted_(unsorted) {}
  // The group of the row at `line` of `source` whose key is `key`; it
  // becomes the current group. Throws ToolError (kExitData) for a group
  // that comes back.
  uint32_t enter(std::vector<std::string> key, int64_t line,
                 const std::string& source);
  // The BY columns as the header spells them, and each group's key.
  const std::vector<std::string>& by() const { return by_; }
  const std::vector<std::vector<std::string>>& keys() const { return keys_; }

 private:
  std::vector<std::string> by_;
  bool unsorted_;
  std::map<std::vector<std::string>, uint32_t> index_;
  std::vector<std::vector<std::string>> keys_;
  uint32_t current_ = 0;
};

// The key of a record: its cells in `columns`, trimmed of blanks.
std::vector<std::string> group_key(const std::vector<std::string_view>& fields,
                                   const std::vector<std::size_t>& columns);
// Whether a record's cells in `columns`, trimmed, are `key`.
bool same_key(const std::vector<std::string_view>& fields,
              const std::vector<std::size_t>& columns,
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
