#include "csv/csv_scan.h"

#include <algorithm>
#include <cstring>

namespace zolcorr {

RecordScanner::RecordScanner(char delimiter) : delim_(delimiter) {}

void RecordScanner::reset(const char* data, std::size_t size, bool at_end,
                          bool skip_lf) {
  data_ = data;
  size_ = size;
  at_end_ = at_end;
  skip_lf_ = skip_lf;
  pos_ = 0;
  lines_ = 0;
  record_line_ = 0;
  open_quote_line_ = -1;
  fields_.clear();
}

RecordScanner::Result RecordScanner::fail(int64_t line, std::string message) {
  error_.line = line;
  error_.message = std::move(message);
  return Result::error;
}

// Moves past line ends and lines of blanks before the next record. False
// when the buffer ends first.
bool RecordScanner::skip_empty_lines() {
  for (;;) {
    std::size_t i = pos_;
    if (skip_lf_) {
      if (i == size_) return false;
      if (data_[i] == '\n') ++i;
      pos_ = i;
      skip_lf_ = false;
    }
    while (i < size_ && blank(data_[i])) ++i;
    if (i == size_) return false;
    const char c = data_[i];
    if (c != '\n' && c != '\r') return true;
    ++lines_;
    pos_ = i + 1;
    skip_lf_ = c == '\r';
  }
}

// A quoted field from its opening quote at `i`; on return `i` is just past
// the closing quote.
RecordScanner::Result RecordScanner::scan_quoted(std::size_t& i,
                                                 int64_t& line) {
  const int64_t quote_line = line;
  const std::size_t start = ++i;
  std::string* out = nullptr;  // set once a doubled quote is met
  for (;;) {
    const void* q = std::memchr(data_ + i, '"', size_ - i);
    const std::size_t j =
        q == nullptr ? size_ : static_cast<const char*>(q) - data_;
    line += std::count(data_ + i, data_ + j, '\n');
    if (q == nullptr || (j + 1 == size_ && !at_end_)) {
      open_quote_line_ = quote_line;
      if (q == nullptr && at_end_) {
        return fail(quote_line,
                    "quoted field not closed before the end of the input");
      }
      return Result::need_more;
    }
    if (j + 1 < size_ && data_[j + 1] == '"') {
      if (out == nullptr) {
        if (unescaped_used_ == unescaped_.size()) unescaped_.emplace_back();
        out = &unescaped_[unescaped_used_++];
        out->assign(data_ + start, j + 1 - start);
      } else {
        out->append(data_ + i, j + 1 - i);
      }
      i = j + 2;
      continue;
    }
    if (out != nullptr) {
      out->append(data_ + i, j - i);
      fields_.emplace_back(*out);
    } else {
      fields_.emplace_back(data_ + start, j - start);
    }
    i = j + 1;
    return Result::record;
  }
}

RecordScanner::Result RecordScanner::next() {
  fields_.clear();
  unescaped_used_ = 0;
  open_quote_line_ = -1;
  if (!skip_empty_lines()) {
    if (!at_end_) return Result::need_more;
    pos_ = size_;
    return Result::end;
  }
  record_line_ = lines_;
  int64_t line = lines_;
  std::size_t i = pos_;
  for (;;) {  // one field each time round
    while (i < size_ && blank(data_[i])) ++i;
    if (i < size_ && data_[i] == '"') {
      const Result r = scan_quoted(i, line);
      if (r != Result::record) return r;
      while (i < size_ && blank(data_[i])) ++i;
      if (i == size_) {
        if (!at_end_) return Result::need_more;
        break;
      }
      const char c = data_[i];
      if (c != delim_ && c != '\n' && c != '\r') {
        return fail(line, "field " + std::to_string(fields_.size()) +
                              ": text after the closing quote of a quoted "
                              "field");
      }
    } else {
      const std::size_t start = i;
      while (i < size_) {
        const char c = data_[i];
        if (c == delim_ || c == '\n' || c == '\r') break;
        ++i;
      }
      if (i == size_ && !at_end_) return Result::need_more;
      std::size_t end = i;
      while (end > start && blank(data_[end - 1])) --end;
      fields_.emplace_back(data_ + start, end - start);
      if (i == size_) break;
    }
    const char c = data_[i++];
    if (c == delim_) continue;
    ++line;  // a line end
    skip_lf_ = c == '\r';
    pos_ = i;
    lines_ = line;
    return Result::record;
  }
  pos_ = size_;  // the input ends the record
  lines_ = line;
  return Result::record;
}

}  // namespace zolcorr
