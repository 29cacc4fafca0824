// Reading a CSV file into the columns a request needs, row-major, ready to
// become a host data set.
//
// (1) The first record is the header of column names. A name may be used
//     only once, ignoring case as the host does; columns without a name are
//     never analysed. Requests name columns ignoring case too, and the
//     table gives the names as the header spells them.
// (2) Only the columns the request needs are converted; the others may
//     hold anything.
// (3) A cell is a number, missing (empty, "." or "NA", stored as a quiet
//     NaN) or text. Text in a chosen column is an error unless
//     bad_as_missing, which stores it as missing.
// (4) Without a variable list every column is analysed that holds at least
//     one number and no text, apart from the frequency and weight columns
//     and the reserved _TYPE_ and _NAME_; each column passed over for its
//     text or for want of numbers gets a note.
// (5) Columns named _TYPE_ or _NAME_ join the data set (as missing values
//     unless analysed), so the request sees the data set as the file has it.
// (6) Every record has as many fields as the header.
#ifndef ZOLCORR_TABLE_H
#define ZOLCORR_TABLE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "csv_reader.h"

namespace zolcorr {

struct Selection {
  std::vector<std::string> variables;  // empty: by (4)
  std::string freq;                    // empty: none
  std::string weight;                  // empty: none
  bool bad_as_missing = false;
  // --no-header: the first record is data and the columns are c1, c2, ...
  bool no_header = false;
  // --na: the cells read as missing besides the empty one ("." and "NA"
  // unless given).
  std::vector<std::string> missing = {".", "NA"};
  // --by: the columns whose values form groups, and whether a group's rows
  // may reappear after another group's (otherwise bad data).
  std::vector<std::string> by;
  bool by_unsorted = false;
};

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

// Reads the header and every record. `progress`, when set, is called now and
// then with the bytes read so far. Throws ToolError (kExitData, kExitNoInput).
Table read_table(CsvReader& reader, const Selection& selection,
                 const std::function<void(uint64_t)>& progress = {});

}  // namespace zolcorr

#endif  // ZOLCORR_TABLE_H
