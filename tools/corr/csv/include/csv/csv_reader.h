// A sequential reader of comma-separated values: the records of a stream
// one at a time, split by RecordScanner (csv_scan.h states the rules). Only
// the current record's bytes and one chunk are held; a UTF-8 byte order
// mark at the start is dropped before the first record. Line numbers count
// physical lines from 1, so a record whose quoted field holds line ends
// spans several; line() is where it begins.
#ifndef ZOLCORR_CSV_READER_H
#define ZOLCORR_CSV_READER_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "csv/csv_scan.h"

namespace zolcorr {

// No record may be longer: a quote left open would otherwise take the rest
// of the file into one field.
constexpr std::size_t kMaxRecordBytes = std::size_t(64) << 20;

class CsvReader {
 public:
  // Reads `in` (not owned; stays open) under the name `source` used in
  // error messages.
  CsvReader(std::FILE* in, std::string source, char delimiter,
            std::size_t chunk_size = 1 << 16,
            std::size_t max_record = kMaxRecordBytes);

  // Moves to the next record. Returns false at the end of the input. Throws
  // ToolError: kExitData for malformed quoting or a record longer than
  // max_record, kExitNoInput when the input cannot be read.
  bool next_row();

  // Fields of the current record, valid until the next call.
  std::size_t size() const { return scanner_.size(); }
  std::string_view field(std::size_t i) const { return scanner_.field(i); }
  const std::vector<std::string_view>& fields() const {
    return scanner_.fields();
  }

  int64_t line() const { return row_line_; }
  uint64_t bytes_read() const { return bytes_read_; }

  // Hands over the bytes read but not yet split, from the end of the
  // current record: their first line, whether a LF first belongs to the
  // line end before them, and whether the input has ended. The reader is
  // then done.
  struct Rest {
    std::vector<char> bytes;
    int64_t line = 1;
    bool pending_lf = false;
    bool at_eof = false;
  };
  Rest take_rest();
  const std::string& source() const { return source_; }

 private:
  bool fill();
  void start();
  void read_more();

  std::FILE* in_;
  std::string source_;
  std::size_t chunk_size_;
  std::size_t max_record_;
  RecordScanner scanner_;
  std::vector<char> buffer_;
  std::size_t filled_ = 0;
  bool started_ = false;
  bool at_eof_ = false;
  uint64_t bytes_read_ = 0;
  int64_t base_line_ = 1;  // line of the buffer's first byte
  int64_t row_line_ = 0;
};

// The byte order mark's length when `data` starts with one, else 0.
std::size_t bom_length(const char* data, std::size_t size);

// "SOURCE:LINE: MESSAGE" as a bad-data ToolError.
[[noreturn]] void throw_bad_data(const std::string& source, int64_t line,
                                 const std::string& message);

// The message for a record longer than `max_record` that began on `line`,
// its open quote (if any) on `quote_line`.
std::string too_long_message(std::size_t max_record, int64_t quote_line);

}  // namespace zolcorr

#endif  // ZOLCORR_CSV_READER_H
