// The tool's CSV reader on arbitrary bytes, and what it must satisfy.
//
// decode_csv takes a delimiter, a chunk size and a column selection from the
// first three bytes and the text from the rest; check_csv reads the text and
// returns one line per broken rule:
//  (1) the reader and read_table either succeed or throw ToolError with the
//      data status; nothing else escapes, nothing crashes;
//  (2) the records, their line numbers and any error do not depend on the
//      chunk size the input is read in, nor does read_table's table;
//  (3) the records start on strictly increasing lines, and a completed read
//      has consumed every byte;
//  (4) the records written back with every field quoted read back as the
//      same records;
//  (5) read_table's table is consistent: one value per column per row, one
//      row per record after the header, the analysis variables among the
//      columns;
//  (6) a cell read as a number gives back the same bits from its shortest
//      text, and a plain decimal cell reads as strtod reads it;
//  (7) the parallel reader, cutting the input into chunks of the chunk size
//      (quotes and CR LF pairs meet the cuts) on two worker threads and on
//      the caller's thread alone, gives read_table's table, notes and error.
#ifndef MOXDREL_TESTS_TRUST_CSV_CASE_H
#define MOXDREL_TESTS_TRUST_CSV_CASE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace moxdrel_trust {

struct CsvCase {
  char delimiter = ',';
  std::size_t chunk_size = 1 << 16;
  int selection = 0;        // 0 every numeric column, 1 the first two
                            // header names, 2 the first as frequency,
                            // 3 a name the header lacks
  bool bad_as_missing = false;
  std::string text;
};

CsvCase decode_csv(const uint8_t* data, std::size_t size);

std::vector<std::string> check_csv(const CsvCase& c);

}  // namespace moxdrel_trust

#endif  // MOXDREL_TESTS_TRUST_CSV_CASE_H
