/*
 * Splits CSV input into records with a four-state machine, reading the file into a fixed buffer
 * with fill. next_row copies each field's text into row_text_ and records where each field ends,
 * so a record may span any number of refills. Line numbers advance on LF inside quoted fields and
 * on every record end; skip_lf_ carries a CR line end into the next call so that a following LF,
 * even at the start of a new buffer, is dropped.
 */
#include "csv_reader.h"

#include <cerrno>
#include <cstring>

#include "errors.h"

namespace zolcorr {
namespace {

enum class State {
  field_start,  // nothing of the field read yet
  unquoted,     // inside an unquoted field
  quoted,       // inside a quoted field
  after_quote,  // a quote inside a quoted field: its end, or half of ""
};

}  // namespace

CsvReader::CsvReader(std::FILE* in, std::string source, char delimiter,
                     std::size_t chunk_size)
    : in_(in),
      source_(std::move(source)),
      delimiter_(delimiter),
      chunk_(chunk_size == 0 ? 1 : chunk_size) {}

bool CsvReader::fill() {
  if (at_eof_) return false;
  // Each read overwrites the buffer from its start, so next_row copies the text it needs before
  // refilling.
  std::size_t n = std::fread(chunk_.data(), 1, chunk_.size(), in_);
  if (n == 0) {
    if (std::ferror(in_)) {
      // errno is taken before the message is built, since building it could change errno.
      int error = errno;
      throw ToolError(kExitNoInput,
                      source_ + ": cannot read: " + std::strerror(error));
    }
    at_eof_ = true;
    return false;
  }
  pos_ = 0;
  end_ = n;
  bytes_read_ += n;
  return true;
}

void CsvReader::malformed(int64_t line, const std::string& what) const {
  throw ToolError(kExitData,
                  source_ + ":" + std::to_string(line) + ": " + what);
}

bool CsvReader::next_row() {
  row_text_.clear();
  field_ends_.clear();
  row_line_ = line_;
  bool started = false;    // the record has a character: not a blank line
  int64_t quote_line = 0;  // where the open quoted field began
  State state = State::field_start;
  for (;;) {
    // At the end of the input an open quote is an error at its line, an empty record means no
    // record, and otherwise the last field is closed, so "a,b" with no line end is still a record
    // of two fields.
    if (pos_ == end_ && !fill()) {
      if (state == State::quoted) {
        malformed(quote_line,
                  "quoted field not closed before the end of "
                  "the input");
      }
      if (!started) return false;
      field_ends_.push_back(row_text_.size());
      return true;
    }
    const char* data = chunk_.data();
    char c = data[pos_];
    // The flag outlives a refill, so a CR LF split across two reads is still one line end.
    if (skip_lf_) {
      skip_lf_ = false;
      if (c == '\n') {
        ++pos_;
        continue;
      }
    }
    switch (state) {
      case State::field_start:
        // Only a quote at a field's start opens a quoted field.
        if (c == '"') {
          started = true;
          quote_line = line_;
          state = State::quoted;
          ++pos_;
          break;
        }
        state = State::unquoted;
        [[fallthrough]];
      case State::unquoted: {
        std::size_t begin = pos_;
        while (pos_ < end_) {
          c = data[pos_];
          if (c == delimiter_ || c == '\n' || c == '\r') break;
          ++pos_;
        }
        if (pos_ > begin) {
          started = true;
          row_text_.append(data + begin, pos_ - begin);
        }
        if (pos_ == end_) break;  // the field goes on in the next chunk
        ++pos_;
        if (c == delimiter_) {
          // A delimiter starts the record, so a line holding only "," is a record of two empty
          // fields.
          started = true;
          field_ends_.push_back(row_text_.size());
          state = State::field_start;
          break;
        }
        ++line_;
        skip_lf_ = c == '\r';
        if (!started) {  // a blank line
          row_line_ = line_;
          state = State::field_start;
          break;
        }
        field_ends_.push_back(row_text_.size());
        return true;
      }
      case State::quoted: {
        std::size_t begin = pos_;
        // Only LF counts a line here; quotes and delimiters are taken up whole.
        while (pos_ < end_ && data[pos_] != '"') {
          if (data[pos_] == '\n') ++line_;
          ++pos_;
        }
        row_text_.append(data + begin, pos_ - begin);
        if (pos_ == end_) break;
        ++pos_;
        state = State::after_quote;
        break;
      }
      case State::after_quote:
        if (c == '"') {
          row_text_.push_back('"');
          state = State::quoted;
          ++pos_;
        } else if (c == delimiter_ || c == '\n' || c == '\r') {
          state = State::unquoted;  // handles the delimiter or line end
        } else {
          malformed(line_, "text after the closing quote of a quoted field");
        }
        break;
    }
  }
}

}  // namespace zolcorr
