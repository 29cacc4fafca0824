#include "csv/csv_scan.h"

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace zolcorr {
namespace {

// Bit k set where data[k] is the delimiter, a line end or a double quote,
// for the 16 bytes from `data`.
#ifdef __SSE2__
inline uint32_t stops16(const char* data, __m128i delimiter) {
  const __m128i bytes =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
  const __m128i hits = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(bytes, delimiter),
                   _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'))),
      _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')),
                   _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r'))));
  return static_cast<uint32_t>(_mm_movemask_epi8(hits));
}
#endif

// The same for the `n` (< 16 or without SSE2: <= 16) bytes from `data`.
inline uint32_t stops_short(const char* data, std::size_t n, char delimiter) {
  uint32_t bits = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const char c = data[k];
    if (c == delimiter || c == '"' || c == '\n' || c == '\r') {
      bits |= uint32_t{1} << k;
    }
  }
  return bits;
}

}  // namespace

RecordScanner::RecordScanner(char delimiter, bool plain_records)
    : delim_(delimiter), plain_records_(plain_records) {}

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

// The line ends in [from, to): each LF, and each CR not followed by a LF.
// A CR at `to` - 1 is counted when `to` is a byte of the buffer (a quote);
// at the end of the buffer the scan is repeated with more.
int64_t RecordScanner::line_ends(std::size_t from, std::size_t to) const {
  int64_t n = 0;
  for (std::size_t k = from; k < to; ++k) {
    const char c = data_[k];
    if (c == '\n' || (c == '\r' && (k + 1 == size_ || data_[k + 1] != '\n'))) {
      ++n;
    }
  }
  return n;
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
    line += line_ends(i, j);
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

// The common record: no double quote before its line end, which lies in
// the buffer. Its fields are what the general scan below makes of it (every
// field unquoted, split at each delimiter, trimmed of blanks), found sixteen
// bytes at a time: each delimiter, line end or quote sets a bit of a mask,
// and the fields lie between the bits. False, with nothing consumed and no
// field kept, for any other record, which the general scan then reads.
bool RecordScanner::scan_plain_record() {
  std::size_t start = pos_;
  std::size_t window = pos_;
#ifdef __SSE2__
  const __m128i delimiter = _mm_set1_epi8(delim_);
#endif
  while (window < size_) {
    const std::size_t n = std::min<std::size_t>(16, size_ - window);
#ifdef __SSE2__
    uint32_t stops = n == 16 ? stops16(data_ + window, delimiter)
                             : stops_short(data_ + window, n, delim_);
#else
    uint32_t stops = stops_short(data_ + window, n, delim_);
#endif
    while (stops != 0) {
      const std::size_t j = window + static_cast<std::size_t>(__builtin_ctz(stops));
      stops &= stops - 1;
      const char c = data_[j];
      if (c == '"') {
        fields_.clear();
        return false;
      }
      std::size_t first = start;
      std::size_t end = j;
      while (first < end && blank(data_[first])) ++first;
      while (end > first && blank(data_[end - 1])) --end;
      fields_.emplace_back(data_ + first, end - first);
      start = j + 1;
      if (c == delim_) continue;
      skip_lf_ = c == '\r';
      pos_ = j + 1;
      lines_ += 1;
      return true;
    }
    window += n;
  }
  fields_.clear();
  return false;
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
  if (plain_records_ && scan_plain_record()) return Result::record;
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
