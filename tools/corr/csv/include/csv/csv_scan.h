// The CSV record scanner: splits the records of one buffer into fields
// without copying them. Every reader of the tool (the sequential CsvReader
// and the parallel chunk reader) goes through it, so they agree on every
// rule:
//
// (1) A field that begins with a double quote (after blanks) is quoted: it
//     ends at the next lone quote, a doubled quote stands for one quote, and
//     delimiters and line ends inside it belong to the field. After the
//     closing quote only blanks, then a delimiter, a line end or the end of
//     the input may follow.
// (2) In an unquoted field a double quote is an ordinary character.
// (3) Blanks are spaces and tabs (less the delimiter). An unquoted field is
//     trimmed of blanks at either end; a quoted one keeps what the quotes
//     hold.
// (4) A record ends at LF, CR LF or a lone CR, or at the end of the input.
// (5) Lines holding nothing or only blanks are skipped; a line holding only
//     "" is a record with one empty field.
// (6) Lines are physical lines: LF, CR LF and a lone CR each end one, inside
//     a quoted field as well (a file of CR line ends counts its lines by
//     them wherever they stand).
//
// Line numbers are offsets from the start of the buffer (0 for its first
// line); the caller adds where the buffer begins.
#ifndef ZOLCORR_CSV_SCAN_H
#define ZOLCORR_CSV_SCAN_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace zolcorr {

// The UTF-8 byte order mark, dropped from the start of an input.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// What stopped a scan: where, and why (without the source or line).
struct ScanError {
  int64_t line = 0;        // offset from the buffer's first line
  std::string message;
};

class RecordScanner {
 public:
  enum class Result {
    record,     // a record: size(), field(i), record_line()
    need_more,  // the buffer ends inside a record (only when !at_end)
    end,        // no more records
    error,      // malformed quoting: error()
  };

  // `plain_records`: records without a double quote take the quick path
  // (the general scan alone with false, for the tests that hold the two to
  // the same results).
  explicit RecordScanner(char delimiter, bool plain_records = true);

  // Scans `size` bytes at `data` from a record boundary. `at_end`: nothing
  // follows them. `skip_lf`: the byte before them was a CR that ended a
  // line, so a LF first is part of that line end.
  void reset(const char* data, std::size_t size, bool at_end, bool skip_lf);

  Result next();

  std::size_t size() const { return fields_.size(); }
  std::string_view field(std::size_t i) const { return fields_[i]; }
  const std::vector<std::string_view>& fields() const { return fields_; }
  int64_t record_line() const { return record_line_; }
  const ScanError& error() const { return error_; }

  // Bytes consumed: the end of the last record (or skipped lines), where
  // scanning goes on; lines counted up to there; and whether a LF there is
  // still to be skipped.
  std::size_t position() const { return pos_; }
  int64_t lines() const { return lines_; }
  bool pending_lf() const { return skip_lf_; }
  // The line of the quote that opened a field left open by need_more or
  // error, as an offset; -1 when none.
  int64_t open_quote_line() const { return open_quote_line_; }

 private:
  bool blank(char c) const { return (c == ' ' || c == '\t') && c != delim_; }
  bool skip_empty_lines();
  bool scan_plain_record();
  Result scan_quoted(std::size_t& i, int64_t& line);
  int64_t line_ends(std::size_t from, std::size_t to) const;
  Result fail(int64_t line, std::string message);

  char delim_;
  bool plain_records_;
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  bool at_end_ = true;
  std::size_t pos_ = 0;
  int64_t lines_ = 0;
  bool skip_lf_ = false;
  int64_t record_line_ = 0;
  int64_t open_quote_line_ = -1;
  std::vector<std::string_view> fields_;
  // Quoted fields holding doubled quotes, unescaped; fields_ points into
  // them. A deque-like list keeps earlier ones in place.
  std::deque<std::string> unescaped_;
  std::size_t unescaped_used_ = 0;
  ScanError error_;
};

}  // namespace zolcorr

#endif  // ZOLCORR_CSV_SCAN_H
