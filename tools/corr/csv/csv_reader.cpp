/*
 * Reads CSV records from a stdio stream, chunk by chunk, into one growing buffer that a
 * RecordScanner splits into fields. next_row() starts on first use by dropping a UTF-8 byte order
 * mark. Whenever the scanner needs more bytes, read_more() moves the unfinished record to the
 * buffer's front, adds the lines already passed to base_line_ and reads another chunk, so a
 * record's line is base_line_ plus the scanner's own count. take_rest() hands over the unscanned
 * bytes with that line state and frees the buffer. Bad data throw ToolError (kExitData) prefixed
 * with "source:line: ".
 */
#include "csv/csv_reader.h"

#include <cerrno>
#include <cstring>

#include "common/errors.h"

namespace zolcorr {

std::size_t bom_length(const char* data, std::size_t size) {
  // Returns the mark's length when `data` begins with kUtf8Bom, else 0; data shorter than the mark
  // never match.
  return size >= kUtf8Bom.size() &&
                 std::memcmp(data, kUtf8Bom.data(), kUtf8Bom.size()) == 0
             ? kUtf8Bom.size()
             : 0;
}

void throw_bad_data(const std::string& source, int64_t line,
                    const std::string& message) {
  throw ToolError(kExitData,
                  source + ":" + std::to_string(line) + ": " + message);
}

std::string too_long_message(std::size_t max_record, int64_t quote_line) {
  std::string text = "a record longer than " +
                     std::to_string(max_record >> 20) + " MiB";
  if (quote_line > 0) {
    text += ", the most one record may hold: the quoted field opened on "
            "line " + std::to_string(quote_line) + " is still open after that "
            "many bytes (a closing quote missing, or a field that long)";
  }
  return text;
}

CsvReader::CsvReader(std::FILE* in, std::string source, char delimiter,
                     std::size_t chunk_size, std::size_t max_record)
    : in_(in),
      source_(std::move(source)),
      chunk_size_(chunk_size == 0 ? 1 : chunk_size),
      max_record_(max_record),
      scanner_(delimiter) {}

// Appends up to one chunk to the buffer; false at the end of the input.
bool CsvReader::fill() {
  if (at_eof_) return false;
  if (buffer_.size() < filled_ + chunk_size_) {
    buffer_.resize(filled_ + chunk_size_);
  }
  const std::size_t n = std::fread(buffer_.data() + filled_, 1, chunk_size_, in_);
  if (n == 0) {
    // A zero-byte read is the end of input unless the stream reports an error, which throws with
    // errno.
    if (std::ferror(in_)) throw read_failure(source_, errno);
    at_eof_ = true;
    return false;
  }
  filled_ += n;
  bytes_read_ += n;
  return true;
}

// Reads enough to tell a byte order mark and drops it.
void CsvReader::start() {
  started_ = true;
  // A short read can return fewer bytes than the mark, so reading goes on until enough are held or
  // the input ends.
  while (filled_ < kUtf8Bom.size() && fill()) {
  }
  const std::size_t bom = bom_length(buffer_.data(), filled_);
  buffer_.erase(buffer_.begin(), buffer_.begin() + bom);
  filled_ -= bom;
  scanner_.reset(buffer_.data(), filled_, at_eof_, false);
}

// Keeps the unfinished record at the front of the buffer and reads on.
void CsvReader::read_more() {
  const std::size_t keep = scanner_.position();
  const int64_t quote = scanner_.open_quote_line();
  const int64_t quote_line = quote < 0 ? 0 : base_line_ + quote;
  base_line_ += scanner_.lines();
  // The flag is carried over so that a CR at the end of one chunk and the LF that opens the next
  // end only one line.
  const bool lf = scanner_.pending_lf();
  std::memmove(buffer_.data(), buffer_.data() + keep, filled_ - keep);
  filled_ -= keep;
  // Only the unfinished record remains, so reaching max_record_ here means one record is that
  // long; the message names the open quote's line when a quoted field is still open.
  if (filled_ >= max_record_) {
    throw_bad_data(source_, base_line_, too_long_message(max_record_, quote_line));
  }
  // At the end of input fill() adds nothing, and resetting with at_eof_ lets the scanner finish a
  // last record that has no line end.
  fill();
  scanner_.reset(buffer_.data(), filled_, at_eof_, lf);
}

CsvReader::Rest CsvReader::take_rest() {
  if (!started_) start();
  Rest rest;
  const std::size_t from = scanner_.position();
  rest.bytes.assign(buffer_.begin() + from, buffer_.begin() + filled_);
  rest.line = base_line_ + scanner_.lines();
  rest.pending_lf = scanner_.pending_lf();
  rest.at_eof = at_eof_;
  // A fresh vector releases the buffer's memory, and the scanner is left empty at its end, so a
  // later next_row() returns false.
  buffer_ = std::vector<char>();
  filled_ = 0;
  scanner_.reset(nullptr, 0, true, false);
  return rest;
}

bool CsvReader::next_row() {
  if (!started_) start();
  for (;;) {
    switch (scanner_.next()) {
      case RecordScanner::Result::record:
        row_line_ = base_line_ + scanner_.record_line();
        return true;
      case RecordScanner::Result::end:
        return false;
      case RecordScanner::Result::error:
        // throw_bad_data always throws, so this case never falls into need_more.
        throw_bad_data(source_, base_line_ + scanner_.error().line,
                       scanner_.error().message);
      case RecordScanner::Result::need_more:
        read_more();
        break;
    }
  }
}

}  // namespace zolcorr
