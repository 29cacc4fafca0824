// A streaming reader of comma-separated values (RFC 4180 quoting). The input
// is read in chunks and split into records one at a time; only the current
// record's text is kept.
//
// (1) A field that begins with a double quote is quoted: it ends at the next
//     lone quote, a doubled quote stands for one quote, and delimiters and
//     line ends inside it belong to the field. After the closing quote only
//     a delimiter, a line end or the end of the input may follow.
// (2) In an unquoted field a double quote is an ordinary character.
// (3) A record ends at LF, CR LF or a lone CR, or at the end of the input.
// (4) Blank lines (no characters at all) are skipped; a line holding only
//     "" is a record with one empty field.
// (5) Line numbers count physical lines from 1, so a record whose quoted
//     field holds line ends spans several; line() is where it begins.
#ifndef ZOLCORR_CSV_READER_H
#define ZOLCORR_CSV_READER_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace zolcorr {

class CsvReader {
 public:
  // Reads `in` (not owned; stays open) under the name `source` used in
  // error messages.
  CsvReader(std::FILE* in, std::string source, char delimiter,
            std::size_t chunk_size = 1 << 16);

  // Moves to the next record. Returns false at the end of the input. Throws
  // ToolError: kExitData for a malformed quoted field, kExitNoInput when the
  // input cannot be read.
  bool next_row();

  // Fields of the current record.
  std::size_t size() const { return field_ends_.size(); }
  std::string_view field(std::size_t i) const {
    std::size_t begin = i == 0 ? 0 : field_ends_[i - 1];
    return std::string_view(row_text_).substr(begin, field_ends_[i] - begin);
  }

  int64_t line() const { return row_line_; }
  uint64_t bytes_read() const { return bytes_read_; }
  const std::string& source() const { return source_; }

 private:
  bool fill();
  [[noreturn]] void malformed(int64_t line, const std::string& what) const;

  std::FILE* in_;
  std::string source_;
  char delimiter_;
  std::vector<char> chunk_;
  std::size_t pos_ = 0;  // next unread byte of chunk_
  std::size_t end_ = 0;  // bytes of chunk_ filled
  uint64_t bytes_read_ = 0;
  bool at_eof_ = false;
  bool skip_lf_ = false;  // a CR ended the last line; drop a LF after it
  int64_t line_ = 1;      // physical line of the next unread byte
  int64_t row_line_ = 0;
  std::string row_text_;  // the current record's fields, unquoted, end
                          // to end
  std::vector<std::size_t> field_ends_;
};

}  // namespace zolcorr

#endif  // ZOLCORR_CSV_READER_H
