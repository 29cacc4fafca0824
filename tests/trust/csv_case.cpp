/*
 * Implements the checks declared in csv_case.h, with every helper appending to one shared problems
 * list instead of stopping at the first failure. decode_csv turns the first three input bytes into
 * a delimiter, chunk size and selection. check_csv then reads the text twice, once as a single
 * chunk and once in the case's chunk size, and compares the two renderings from show(). It writes
 * the records back quoted and checks each cell, then builds a Selection from the header of the
 * whole reading. That selection drives read_table_text at both chunk sizes and parallel_table_text
 * on one and two threads, each opening its own stream through open_text.
 */
#include "csv_case.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <sstream>

#include "common/errors.h"
#include "common/number.h"
#include "csv/csv_reader.h"
#include "csv/parallel_reader.h"
#include "csv/table.h"

namespace moxdrel_trust {
namespace {

// Chunk sizes a case can pick; the small ones put cuts inside fields, quotes and CR LF pairs.
// data[1] chooses by remainder, e.g. byte 9 gives 9 % 7 = 2, so 3 bytes.
const std::size_t kChunkSizes[] = {1, 2, 3, 5, 16, 4096, 1 << 16};
// Chunk size of the reference readings that chunked and parallel results are compared against.
constexpr std::size_t kWholeChunk = 1 << 16;

// Lets File close its stream on every return path, including after a caught exception.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The text as a stream: in memory where the C library can, else through a
// temporary file.
File open_text(const std::string& text) {
#if defined(__GLIBC__)
  // Empty text takes the temporary-file path below.
  if (!text.empty()) {
    // The stream reads the string's own buffer, so the text must stay alive while f is open; every
    // caller keeps both in the same scope.
    return File(fmemopen(const_cast<char*>(text.data()), text.size(), "rb"));
  }
#endif
  // tmpfile can fail; callers then get a null File and report it.
  File f(std::tmpfile());
  if (f) {
    std::fwrite(text.data(), 1, text.size(), f.get());
    // Rewinds so that reading starts at the first byte written.
    std::rewind(f.get());
  }
  return f;
}

// Compares doubles by representation, so 0.0 and -0.0 differ, and hex output of these bits tells
// two tables apart exactly.
uint64_t bits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Everything a reader gave: its records with their lines, or the error that
// stopped it, and the bytes it consumed.
struct Reading {
  std::vector<std::pair<int64_t, std::vector<std::string>>> records;
  std::string error;     // "status: message", empty when the read completed
  // Set after the loop, so it is recorded even when an error stopped the read.
  uint64_t bytes_read = 0;
};

// (1) Any exception but ToolError is reported as a problem.
Reading read_records(const std::string& text, char delimiter, std::size_t chunk,
                     std::vector<std::string>& problems) {
  Reading r;
  File f = open_text(text);
  if (!f) {
    problems.push_back("cannot open the text as a stream");
    return r;
  }
  zolcorr::CsvReader reader(f.get(), "in.csv", delimiter, chunk);
  try {
    while (reader.next_row()) {
      std::vector<std::string> fields;
      for (std::size_t i = 0; i < reader.size(); ++i) {
        // Each field is stored as its own string, so the Reading holds every record after the
        // reader has moved on.
        fields.emplace_back(reader.field(i));
      }
      r.records.emplace_back(reader.line(), std::move(fields));
    }
  } catch (const zolcorr::ToolError& e) {
    // The error text is kept even for the data status, so show() also compares the errors of
    // different chunk sizes.
    r.error = std::to_string(e.status()) + ": " + e.what();
    if (e.status() != zolcorr::kExitData) {
      problems.push_back("reader error with status " + std::to_string(e.status()) +
                         ": " + e.what());
    }
  } catch (const std::exception& e) {
    problems.push_back(std::string("reader threw ") + e.what());
  }
  r.bytes_read = reader.bytes_read();
  return r;
}

std::string show(const Reading& r) {
  std::ostringstream s;
  for (const auto& rec : r.records) {
    s << rec.first << ":";
    for (const std::string& f : rec.second) s << " [" << f << "]";
    s << "\n";
  }
  if (!r.error.empty()) s << "error " << r.error << "\n";
  return s.str();
}

// The table, or its error, as text that tells two results apart bit for bit.
std::string read_table_text(const CsvCase& c, const zolcorr::Selection& sel,
                            std::size_t chunk, std::size_t records,
                            std::vector<std::string>& problems) {
  File f = open_text(c.text);
  if (!f) return "no stream";
  zolcorr::CsvReader reader(f.get(), "in.csv", c.delimiter, chunk);
  std::ostringstream s;
  try {
    const zolcorr::Table t = zolcorr::read_table(reader, sel);
    // (5)
    if (t.rows.size() != t.columns.size() * t.row_count) {
      problems.push_back("table of " + std::to_string(t.columns.size()) +
                         " columns and " + std::to_string(t.row_count) +
                         " rows holds " + std::to_string(t.rows.size()) + " values");
    }
    // The first record is the header, so n records give n - 1 rows; with no records, a table that
    // still came back counts as a problem.
    if (records == 0 || t.row_count != records - 1) {
      problems.push_back("table of " + std::to_string(t.row_count) + " rows from " +
                         std::to_string(records) + " records");
    }
    if (t.variables.empty()) problems.push_back("table without analysis variables");
    for (const std::string& v : t.variables) {
      bool found = false;
      for (const std::string& col : t.columns) found |= col == v;
      if (!found) problems.push_back("analysis variable '" + v + "' is not a column");
    }
    for (const std::string& col : t.columns) s << "column " << col << "\n";
    for (const std::string& v : t.variables) s << "variable " << v << "\n";
    for (const std::string& n : t.notes) s << "note " << n << "\n";
    // Values go out as hex bit patterns, one per value, so t1 and t2 match only when every bit
    // matches.
    for (double v : t.rows) s << std::hex << bits(v) << " ";
  } catch (const zolcorr::ToolError& e) {
    if (e.status() != zolcorr::kExitData) {
      problems.push_back("read_table error with status " +
                         std::to_string(e.status()) + ": " + e.what());
    }
    // The error is part of the text, so chunk sizes must also agree on how a read fails.
    s << "error " << e.status() << ": " << e.what();
  } catch (const std::exception& e) {
    problems.push_back(std::string("read_table threw ") + e.what());
  }
  return s.str();
}

// The parallel reader's table in read_table_text's form: chunks of `chunk`
// bytes (cut at record boundaries, so quotes and CR LF meet the cuts) on
// `threads` workers, or on the caller's thread alone with 1.
std::string parallel_table_text(const CsvCase& c, const zolcorr::Selection& sel,
                                std::size_t chunk, int threads,
                                std::vector<std::string>& problems) {
  File f = open_text(c.text);
  if (!f) return "no stream";
  zolcorr::ReaderOptions options;
  options.delimiter = c.delimiter;
  options.threads = threads;
  options.chunk_bytes = chunk;
  options.read_size = chunk;
  std::ostringstream s;
  try {
    zolcorr::ParallelReader reader(f.get(), "in.csv", sel, options);
    std::vector<double> rows;
    // Each batch holds count rows of this width.
    const std::size_t width = reader.columns().size();
    for (zol::RowBatch b = reader.next_batch(); b.count > 0;
         b = reader.next_batch()) {
      rows.insert(rows.end(), b.rows, b.rows + b.count * width);
    }
    // Checked after the last batch, when rows() is final.
    if (rows.size() != width * reader.rows()) {
      problems.push_back("the parallel reader counted " +
                         std::to_string(reader.rows()) + " rows for " +
                         std::to_string(rows.size()) + " values");
    }
    for (const std::string& col : reader.columns()) s << "column " << col << "\n";
    for (const std::string& v : reader.variables()) s << "variable " << v << "\n";
    for (const std::string& n : reader.notes()) s << "note " << n << "\n";
    for (double v : rows) s << std::hex << bits(v) << " ";
  } catch (const zolcorr::ToolError& e) {
    // Any status is only recorded here; a difference from read_table shows up when check_csv
    // compares the texts.
    s << "error " << e.status() << ": " << e.what();
  } catch (const std::exception& e) {
    problems.push_back(std::string("the parallel reader threw ") + e.what());
  }
  return s.str();
}

// Doubles each quote inside the field, e.g. a"b becomes "a""b".
std::string quoted(const std::string& field) {
  std::string out = "\"";
  for (char ch : field) {
    if (ch == '"') out += '"';
    out += ch;
  }
  return out + "\"";
}

// Digits with at most one point and an optional exponent, optionally signed:
// the text on which parse_cell and strtod must agree.
bool plain_decimal(const std::string& t) {
  // Accepts "-1.5e+3", ".5" and "1."; rejects ".", "e5", "1e", "1x" and "1.2.3", where the second
  // point stops the loop short of the end.
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::size_t digits = 0;
  bool point = false;
  for (; i < t.size(); ++i) {
    if (t[i] >= '0' && t[i] <= '9') {
      ++digits;
    } else if (t[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  return i == t.size();
}

// (6)
void check_cell(const std::string& cell, std::vector<std::string>& problems) {
  double value = 0;
  // Only cells that parse_cell classifies as numbers are checked.
  if (zolcorr::parse_cell(cell, value) != zolcorr::CellKind::number) return;
  const std::string text = zolcorr::shortest(value);
  double again = 0;
  if (zolcorr::parse_cell(text, again) != zolcorr::CellKind::number ||
      (bits(again) != bits(value) && !(std::isnan(again) && std::isnan(value)))) {
    problems.push_back("cell \"" + cell + "\" reads as " + text +
                       ", which does not read back the same");
  }
  std::size_t begin = cell.find_first_not_of(" \t");
  std::size_t end = cell.find_last_not_of(" \t");
  // A cell of only spaces and tabs trims to "", which plain_decimal rejects.
  const std::string trimmed =
      begin == std::string::npos ? "" : cell.substr(begin, end - begin + 1);
  if (plain_decimal(trimmed)) {
    const double expected = std::strtod(trimmed.c_str(), nullptr);
    if (bits(expected) != bits(value)) {
      char buf[96];
      // %a prints both values exactly, so a one-bit difference is visible.
      std::snprintf(buf, sizeof buf, "%a where strtod gives %a", value, expected);
      problems.push_back("cell \"" + cell + "\" reads as " + buf);
    }
  }
}

}  // namespace

CsvCase decode_csv(const uint8_t* data, std::size_t size) {
  CsvCase c;
  // Empty input keeps the comma.
  const uint8_t d = size > 0 ? data[0] : ',';
  // A quote, LF or CR would clash with quoting or record ends, so they become a comma.
  c.delimiter = (d == '"' || d == '\n' || d == '\r') ? ',' : static_cast<char>(d);
  // Most inputs use a common delimiter, so that the fields are interesting.
  if (d >= 0x80) c.delimiter = "\t,;| "[d % 5];
  const uint8_t chunk = size > 1 ? data[1] : 0;
  c.chunk_size = kChunkSizes[chunk % (sizeof kChunkSizes / sizeof kChunkSizes[0])];
  const uint8_t sel = size > 2 ? data[2] : 0;
  // e.g. byte 6 gives selection 2 with bad_as_missing set.
  c.selection = sel % 4;
  c.bad_as_missing = (sel & 4) != 0;
  // Inputs of three bytes or fewer have empty text.
  if (size > 3) c.text.assign(reinterpret_cast<const char*>(data) + 3, size - 3);
  return c;
}

std::vector<std::string> check_csv(const CsvCase& c) {
  std::vector<std::string> problems;
  // Read first: the header and the record count used further down come from it.
  const Reading whole = read_records(c.text, c.delimiter, kWholeChunk, problems);
  const Reading chunked = read_records(c.text, c.delimiter, c.chunk_size, problems);

  // (2)
  const std::string a = show(whole), b = show(chunked);
  // The rendering includes line numbers and any error, so all three must agree.
  if (a != b) {
    problems.push_back("chunks of " + std::to_string(c.chunk_size) +
                       " bytes read\n" + b + "where one chunk reads\n" + a);
  }
  // (3)
  for (std::size_t i = 0; i < whole.records.size(); ++i) {
    const int64_t line = whole.records[i].first;
    // Lines start at 1 and rise strictly from record to record.
    if (line < 1 || (i > 0 && line <= whole.records[i - 1].first)) {
      problems.push_back("record " + std::to_string(i) + " starts on line " +
                         std::to_string(line));
    }
  }
  // Only a completed read must have consumed every byte.
  if (whole.error.empty() && whole.bytes_read != c.text.size()) {
    problems.push_back("read " + std::to_string(whole.bytes_read) + " of " +
                       std::to_string(c.text.size()) + " bytes");
  }

  // Write-back and cell checks need the full record list, so they run only on completed reads.
  if (whole.error.empty()) {
    // (4)
    std::string written;
    for (const auto& rec : whole.records) {
      for (std::size_t i = 0; i < rec.second.size(); ++i) {
        if (i > 0) written += c.delimiter;
        written += quoted(rec.second[i]);
      }
      written += '\n';
    }
    const Reading again = read_records(written, c.delimiter, c.chunk_size, problems);
    // Only the fields are compared; the written text lays its records out on its own lines.
    bool same = again.error.empty() && again.records.size() == whole.records.size();
    for (std::size_t i = 0; same && i < whole.records.size(); ++i) {
      same = again.records[i].second == whole.records[i].second;
    }
    if (!same) {
      problems.push_back("the records written back quoted read as\n" + show(again) +
                         "instead of\n" + a);
    }
    // (6)
    for (const auto& rec : whole.records) {
      for (const std::string& cell : rec.second) check_cell(cell, problems);
    }
  }

  // (5), and (2) for the table.
  zolcorr::Selection sel;
  sel.bad_as_missing = c.bad_as_missing;
  const std::vector<std::string> header =
      whole.records.empty() ? std::vector<std::string>{} : whole.records[0].second;
  switch (c.selection) {
    case 1:
      // Up to the first two header names, skipping empty ones.
      for (std::size_t i = 0; i < header.size() && i < 2; ++i) {
        if (!header[i].empty()) sel.variables.push_back(header[i]);
      }
      break;
    case 2:
      if (!header.empty() && !header[0].empty()) sel.freq = header[0];
      break;
    case 3:
      // A name the header lacks, so read_table should end with the data status.
      sel.variables = {"no such column"};
      break;
    default:
      break;
  }
  const std::string t1 =
      read_table_text(c, sel, kWholeChunk, whole.records.size(), problems);
  const std::string t2 =
      read_table_text(c, sel, c.chunk_size, whole.records.size(), problems);
  if (t1 != t2) {
    problems.push_back("read_table in chunks of " + std::to_string(c.chunk_size) +
                       " bytes gave\n" + t2 + "\ninstead of\n" + t1);
  }
  // (7)
  for (int threads : {1, 2}) {
    const std::string t3 =
        parallel_table_text(c, sel, c.chunk_size, threads, problems);
    if (t1 != t3) {
      problems.push_back("the parallel reader in chunks of " +
                         std::to_string(c.chunk_size) + " bytes on " +
                         std::to_string(threads) + " thread(s) gave\n" + t3 +
                         "\ninstead of\n" + t1);
    }
  }
  // Empty when every rule held.
  return problems;
}

}  // namespace moxdrel_trust
