/*
 * Decides which columns of a CSV input are analysed and turns each record into a row of doubles.
 * The ColumnPlan constructor reads the header, matches requested names without regard to ASCII
 * case, and marks chosen, BY, reserved and, when no variables are named, candidate columns. While
 * inferring() holds, observe() is fed the first records, and decide() keeps the candidates that
 * held numbers and no text. decide() ends in set_used(), which fixes the used columns that
 * convert() fills, one double each, in header order. convert() counts unreadable and non-finite
 * cells per used column in a ColumnTally, which merge() combines and notes() reports.
 */
#include "csv/columns.h"

#include <algorithm>
#include <limits>
#include <system_error>
#include <unordered_map>

#include "common/errors.h"
#include "common/number.h"
#include "fast_float/fast_float.h"

namespace zolcorr {

// Fast path for plain numeric cells. It returns true, with `value` set, only when the whole cell
// parses as a finite double, and leaves `value` alone otherwise. For example "2.5" and "-1e3"
// pass, while " 2.5", "+2", "2.5kg" and an overflowing "1e999" return false and go to the full
// parse.
bool quick_number(std::string_view cell, double& value) {
  if (cell.empty()) return false;
  const char c = cell[0];
  // Only a digit, '-' or '.' may start a cell here, so blanks, '+', quotes and words such as nan
  // or inf are left to parse_cell.
  if (!((c >= '0' && c <= '9') || c == '-' || c == '.')) return false;
  const char* last = cell.data() + cell.size();
  double parsed;
  const fast_float::from_chars_result r =
      fast_float::from_chars(cell.data(), last, parsed);
  // The parse must consume the whole cell, so a trailing unit or blank sends the cell to the slow
  // path.
  if (r.ec != std::errc() || r.ptr != last) return false;
  if (!is_finite(parsed)) return false;
  value = parsed;
  return true;
}

namespace {

// Only ASCII letters change, so names differing in the case of other letters stay distinct.
std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return u;
}

std::string at_line(const std::string& source, int64_t line) {
  return source + ":" + std::to_string(line) + ": ";
}

// The first of a kind of cell: kept with its line.
void first_of(int64_t& line_out, std::string& sample_out, int64_t line,
              std::string_view cell) {
  // A line of 0 marks that nothing is kept yet, so later cells of the same kind leave the line and
  // sample as they are.
  if (line_out == 0) {
    line_out = line;
    sample_out = sample(cell);
  }
}

// Each named column by its upper-cased name: names are told apart as the
// host tells variables apart, ignoring the case of ASCII letters. Throws
// ToolError (kExitData) for a name that comes twice; `where` begins the
// message.
std::unordered_map<std::string, std::size_t> name_index(
    const std::vector<std::string>& header, const std::string& where) {
  std::unordered_map<std::string, std::size_t> index;
  index.reserve(header.size());
  for (std::size_t i = 0; i < header.size(); ++i) {
    // Unnamed columns are not indexed, so several may exist and none can be requested by name.
    if (header[i].empty()) continue;
    // emplace keeps the earlier column on a clash, so `it` points at the first use of the name.
    auto [it, added] = index.emplace(upper(header[i]), i);
    if (!added) {
      const std::string& first = header[it->second];
      throw ToolError(kExitData,
                      where + "duplicate column name \"" + header[i] +
                          "\" (columns " + std::to_string(it->second + 1) +
                          " and " + std::to_string(i + 1) +
                          (first == header[i]
                               ? ""
                               : ", \"" + first + "\" differing only in case") +
                          ")");
    }
  }
  return index;
}

// A file in UTF-16 reads as fields full of NUL bytes: refused at its first
// record, with its encoding named, rather than as columns without numbers.
void refuse_utf16(const std::vector<std::string_view>& first,
                  const std::string& source) {
  if (first.empty()) return;
  const std::string_view f = first[0];
  const char* order = nullptr;
  // Only the first field is checked for a byte order mark, as it opens the file; NUL bytes are
  // looked for in every field of the record.
  if (f.substr(0, 2) == "\xFF\xFE") order = " (little-endian)";
  if (f.substr(0, 2) == "\xFE\xFF") order = " (big-endian)";
  bool nul = false;
  for (std::string_view field : first) {
    nul = nul || field.find('\0') != std::string_view::npos;
  }
  if (order == nullptr && !nul) return;
  throw ToolError(kExitData,
                  source + ": the file is " +
                      (order != nullptr ? std::string("UTF-16") + order
                                        : std::string("not text: its first line "
                                                      "holds NUL bytes, as "
                                                      "UTF-16 or UTF-32 does")) +
                      "; save it as UTF-8 text");
}

}  // namespace

// Quotes at most the first 40 bytes of a cell for a message, with control bytes and DEL shown as
// '?' so that line ends and tabs cannot break the message. A 45-byte cell gives its first 40 bytes
// followed by "...".
std::string sample(std::string_view text) {
  std::string out = "\"";
  const std::size_t n = text.size() < 40 ? text.size() : 40;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    out.push_back(c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c));
  }
  if (text.size() > n) out += "...";
  out += "\"";
  return out;
}

void ColumnTally::merge(const ColumnTally& later, int64_t line_offset) {
  if (text_line == 0 && later.text_line != 0) {
    text_line = later.text_line + line_offset;
    text_sample = later.text_sample;
  }
  if (non_finite_line == 0 && later.non_finite_line != 0) {
    non_finite_line = later.non_finite_line + line_offset;
    non_finite_sample = later.non_finite_sample;
  }
  text += later.text;
  non_finite += later.non_finite;
  missing += later.missing;
}

ColumnPlan::ColumnPlan(const std::vector<std::string_view>& header,
                       int64_t header_line, const Selection& selection,
                       const std::string& source)
    : source_(source), selection_(selection) {
  // Refused before any name is read, so a UTF-16 file is reported by its encoding rather than as
  // an unknown column.
  refuse_utf16(header, source_);
  // A header of one field is kept whole, untrimmed, so delimiter_hint can count other delimiters
  // in it.
  if (header.size() == 1) lone_header_ = std::string(header[0]);
  header_.reserve(header.size());
  for (std::string_view name : header) {
    // With no header, the first record is data and columns are named c1, c2, ... by position;
    // otherwise names are trimmed of blanks.
    header_.push_back(selection_.no_header
                          ? "c" + std::to_string(header_.size() + 1)
                          : std::string(trim_cell(name)));
  }
  // Every column starts as skip, and BY and inference change only columns still skip, so they
  // never take a column already chosen.
  role_.assign(header_.size(), Role::skip);
  inferred_.assign(header_.size(), false);
  // Duplicate names throw here, with the header's source and line in front; under no_header the
  // c-names never clash.
  const std::unordered_map<std::string, std::size_t> index =
      name_index(header_, at_line(source_, header_line));
  // Looks a requested name up without regard to ASCII case and returns the header's own spelling,
  // so "age" on a column "Age" yields "Age". An unknown name throws, adding a delimiter hint when
  // the header was one field.
  auto choose = [&](const std::string& name, const char* what) {
    auto it = index.find(upper(name));
    if (it == index.end()) {
      const std::string hint = delimiter_hint();
      throw ToolError(kExitData, std::string("unknown ") + what + " \"" + name +
                                     "\": " + source_ + " has no such column" +
                                     (hint.empty() ? "" : "; " + hint));
    }
    role_[it->second] = Role::chosen;
    return header_[it->second];
  };
  for (const std::string& name : selection_.variables) {
    variables_.push_back(choose(name, "variable"));
  }
  if (!selection_.freq.empty()) freq_ = choose(selection_.freq, "frequency variable");
  if (!selection_.weight.empty()) {
    weight_ = choose(selection_.weight, "weight variable");
  }
  // BY columns give each row its group; they are never converted.
  std::vector<bool> is_by(header_.size(), false);
  for (const std::string& name : selection_.by) {
    auto it = index.find(upper(name));
    if (it == index.end()) {
      throw ToolError(kExitData, "unknown BY variable \"" + name + "\": " +
                                     source_ + " has no such column");
    }
    // A BY column must not also be analysed, counted as frequency or used as weight. This check
    // relies on those roles being set above first.
    if (role_[it->second] != Role::skip) {
      throw ToolError(kExitData, "BY variable \"" + name +
                                     "\" is also an analysis, frequency or "
                                     "weight variable");
    }
    is_by[it->second] = true;
    by_columns_.push_back(it->second);
  }
  // Only when no variables are named are the remaining columns inferred; otherwise they stay skip
  // and are neither read nor noted.
  const bool by_default = selection_.variables.empty();
  for (std::size_t i = 0; i < header_.size(); ++i) {
    if (role_[i] != Role::skip || is_by[i]) continue;
    if (header_[i].empty()) {
      // An unnamed column is noted only under inference; with named variables it would not be
      // analysed anyway.
      if (by_default) {
        decision_notes_.push_back("column " + std::to_string(i + 1) +
                                  " is not analysed: it has no name");
      }
      continue;
    }
    const std::string u = upper(header_[i]);
    // _TYPE_ and _NAME_ columns become reserved. set_used converts them with the used columns, but
    // not as strict ones, so their text cells are read as missing without an error.
    if (u == "_TYPE_" || u == "_NAME_") {
      role_[i] = Role::reserved;
    } else if (by_default) {
      role_[i] = Role::candidate;
      inferring_ = true;
    }
  }
  // Holds one Seen record per header column, indexed like header_; observe() fills it and decide()
  // releases it.
  seen_.resize(header_.size());
  // With nothing to infer the plan is final now, and decide(true) only checks that something is
  // analysed and then calls set_used(). If no variables were named and every column is unnamed, BY
  // or reserved, it throws here.
  if (!inferring_) decide(true);
}

// Gives a hint only for a one-field header. It counts ',', tab, ';' and '|', skipping the current
// delimiter, and names the commonest; on a tie the earlier one in that list wins. A header "a;b;c"
// read with ',' has two ';', so the hint says to give --delimiter ';'. It is empty when none of
// them occur.
std::string ColumnPlan::delimiter_hint() const {
  if (lone_header_.empty()) return "";
  char best = 0;
  std::size_t most = 0;
  for (char c : {',', '\t', ';', '|'}) {
    if (c == selection_.delimiter) continue;
    const std::size_t n = static_cast<std::size_t>(
        std::count(lone_header_.begin(), lone_header_.end(), c));
    if (n > most) {
      most = n;
      best = c;
    }
  }
  if (best == 0) return "";
  const std::string name = best == '\t' ? "tab" : std::string(1, best);
  return std::string(selection_.no_header ? "the first record" : "the header") +
         " is one field, " + sample(lone_header_) + ": the fields are probably " +
         "separated by " + (best == '\t' ? "tabs" : "'" + name + "'") +
         "; give --delimiter " + (best == '\t' ? "tab" : "'" + name + "'");
}

// Columns are numbered from 1 in messages, so index 0 reads as column 1.
std::string ColumnPlan::label(std::size_t column) const {
  return "column " + std::to_string(column + 1) + " (\"" + header_[column] +
         "\")";
}

void ColumnPlan::observe(const std::vector<std::string_view>& fields,
                         int64_t line) {
  if (fields.size() != header_.size()) return;  // convert reports it
  for (std::size_t i = 0; i < header_.size(); ++i) {
    if (role_[i] != Role::candidate) continue;
    double value;
    Seen& s = seen_[i];
    // Cells are classed as convert() will class them, against the same missing tokens, so
    // inference and conversion agree.
    switch (parse_cell(fields[i], value, selection_.missing)) {
      case CellKind::number:
        // nan and inf are values the request leaves out, as missing ones:
        // a column of nothing else has nothing to analyse.
        if (is_finite(value)) {
          s.number = true;
        } else {
          s.non_finite = true;
        }
        break;
      // An overflowing number still counts as numeric, so the column is kept, and convert() later
      // reports that cell as beyond the range of a double unless bad cells are read as missing.
      case CellKind::out_of_range:
        s.number = true;
        break;
      case CellKind::missing:
        break;
      case CellKind::text:
        // Text cells are counted and each is classed by how it looks as a locale-written number,
        // so decide() can tell a column made up entirely of such cells from a column of words.
        ++s.text;
        first_of(s.text_line, s.text_sample, line, fields[i]);
        switch (locale_look(fields[i])) {
          case LocaleLook::decimal_comma: ++s.decimal_comma; break;
          case LocaleLook::thousands: ++s.thousands; break;
          case LocaleLook::either: ++s.either; break;
          case LocaleLook::none: break;
        }
        break;
    }
  }
}

// Settles every candidate column. `whole_input` tells whether the observed rows were all of the
// input, which changes only the wording of the notes.
void ColumnPlan::decide(bool whole_input) {
  const bool by_default = selection_.variables.empty();
  std::vector<std::string> locale_notes;  // columns of locale-written numbers
  // Notes say "in its first N rows" when inference stopped early, since later rows were not seen.
  const std::string window =
      whole_input ? std::string()
                  : " in its first " + std::to_string(selection_.infer_rows) +
                        " rows";
  for (std::size_t i = 0; i < header_.size(); ++i) {
    if (role_[i] != Role::candidate) continue;
    const Seen& s = seen_[i];
    std::string why;
    // The rules apply in order. Text beside numbers skips the column and names its first text
    // cell. Text that all looks locale-written skips it with that reason. Neither text nor numbers
    // skips it as empty or non-finite only. Text with no number that is not all locale-like, such
    // as a column of names, is skipped with no note.
    if (s.text > 0 && s.number) {
      // A column that mixes numbers and text probably holds a typing error.
      why = "it holds text (line " + std::to_string(s.text_line) + ": " +
            s.text_sample + ")";
    } else if (s.text > 0 && s.decimal_comma + s.thousands + s.either == s.text) {
      // Among such cells, a decimal comma in any cell names that reason first, then thousands
      // separators, then the ambiguous wording.
      why = s.decimal_comma > 0 ? "its cells look like numbers with a decimal comma"
            : s.thousands > 0   ? "its cells look like numbers with thousands separators"
                                : "its cells look like numbers with a decimal comma "
                                  "or thousands separators";
    } else if (s.text == 0 && !s.number) {
      why = s.non_finite ? "it holds no finite number" + window +
                               ", only missing and non-finite values (nan, inf)"
                         : "it holds no numbers" + window;
    }
    // A column is kept only with no text and at least one finite or overflowing number; non-finite
    // cells beside numbers do not drop it.
    if (s.text > 0 || !s.number) {
      role_[i] = Role::skip;
      if (!why.empty()) decision_notes_.push_back(label(i) + " is not analysed: " + why);
      // Only columns whose every text cell looked locale-written, and that hold no numbers, feed
      // the cause given below.
      if (s.text > 0 && !s.number && s.decimal_comma + s.thousands + s.either == s.text) {
        locale_notes.push_back(label(i) + ": " + why);
      }
      continue;
    }
    role_[i] = Role::chosen;
    inferred_[i] = true;
    variables_.push_back(header_[i]);
  }
  inferring_ = false;
  // Inference is over, so the per-column observations are emptied and their memory released.
  seen_.clear();
  seen_.shrink_to_fit();
  if (by_default && variables_.empty()) {
    // Said with the likeliest cause, as the notes are never printed.
    std::string cause = delimiter_hint();
    // A delimiter hint wins over locale notes. With three locale-written columns, the first note
    // is given with "(and 2 more column(s) alike)".
    if (cause.empty() && !locale_notes.empty()) {
      cause = locale_notes[0];
      if (locale_notes.size() > 1) {
        cause += " (and " + std::to_string(locale_notes.size() - 1) +
                 " more column(s) alike)";
      }
      cause += "; numbers are read with a '.' before the decimals and no "
               "separators, so such cells are text";
    }
    throw ToolError(kExitData,
                    source_ + ": no numeric column to analyse" +
                        (cause.empty() ? std::string(
                                             " (name the variables with --var)")
                                       : ": " + cause));
  }
  set_used();
}

// quick_number would read a numeric missing token such as "-999" as a value, so the fast path is
// turned off when any trimmed token parses as one.
void ColumnPlan::set_used() {
  quick_numbers_ = true;
  for (const std::string& token : selection_.missing) {
    double value;
    if (quick_number(trim_cell(token), value)) quick_numbers_ = false;
  }
  used_.clear();
  strict_.clear();
  // used_ keeps header order, not the order in which variables were named, and it fixes the layout
  // of each row convert() writes; only chosen columns are strict.
  for (std::size_t i = 0; i < header_.size(); ++i) {
    if (role_[i] == Role::skip) continue;
    used_.push_back(i);
    strict_.push_back(role_[i] == Role::chosen);
  }
}

// Fills row[k] for each used_[k], so `row` needs room for used_.size() doubles and `tallies` needs
// one entry per used column. It returns false, with `error` set, for a record of the wrong width,
// such as "3 fields where the header has 4", or for an unreadable cell in a strict column.
bool ColumnPlan::convert(const std::vector<std::string_view>& fields,
                         int64_t line, double* row,
                         std::vector<ColumnTally>& tallies,
                         RecordError& error) const {
  if (fields.size() != header_.size()) {
    error.line = line;
    error.message = std::to_string(fields.size()) +
                    (fields.size() == 1 ? " field" : " fields") +
                    " where the header has " + std::to_string(header_.size());
    return false;
  }
  const double missing = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t k = 0; k < used_.size(); ++k) {
    const std::string_view cell = fields[used_[k]];
    double value = missing;
    // The fast path skips parse_cell and the tallies. A cell it refuses is classed by parse_cell,
    // which also knows the missing tokens.
    if (quick_numbers_ && quick_number(cell, value)) {
      row[k] = value;
      continue;
    }
    ColumnTally& t = tallies[k];
    switch (parse_cell(cell, value, selection_.missing)) {
      case CellKind::number:
        // A nan or inf cell is stored as read and counted, so notes() can report it beside the
        // missing count.
        if (!is_finite(value)) {
          ++t.non_finite;
          first_of(t.non_finite_line, t.non_finite_sample, line, cell);
        }
        row[k] = value;
        continue;
      case CellKind::missing:
        ++t.missing;
        row[k] = missing;
        continue;
      case CellKind::out_of_range:
      case CellKind::text:
        break;
    }
    // Strict columns fail the record unless bad cells are to be read as missing. The cell is
    // parsed again only to word the message, telling an overflowing number from text.
    if (strict_[k] && !selection_.bad_as_missing) {
      const std::size_t column = used_[k];
      double ignored;
      error.line = line;
      error.message =
          label(column) +
          (parse_cell(cell, ignored, selection_.missing) == CellKind::out_of_range
               ? ": number beyond the range of a double: "
               : ": not a number: ") +
          sample(cell) +
          (inferred_[column] ? " (the column was taken as numeric from its "
                               "first rows; name the variables with --var "
                               "or use --bad-as-missing)"
                             : "");
      return false;
    }
    // Otherwise the cell becomes NaN and counts as text, an overflowing number included; reserved
    // columns always land here.
    ++t.text;
    first_of(t.text_line, t.text_sample, line, cell);
    row[k] = missing;
  }
  return true;
}

// Returns the BY names in the order the BY variables were given, spelled as in the header.
std::vector<std::string> ColumnPlan::by_names() const {
  std::vector<std::string> names;
  for (std::size_t column : by_columns_) names.push_back(header_[column]);
  return names;
}

// Names in the order of the rows that convert() writes.
std::vector<std::string> ColumnPlan::columns() const {
  std::vector<std::string> names;
  names.reserve(used_.size());
  for (std::size_t column : used_) names.push_back(header_[column]);
  return names;
}

// Decision notes come first, then one or two notes per used column. Text read as missing is
// reported only for chosen columns, so reserved columns take such cells without remark. The loop
// stops at the shorter of used_ and tallies.
std::vector<std::string> ColumnPlan::notes(
    const std::vector<ColumnTally>& tallies) const {
  std::vector<std::string> out = decision_notes_;
  for (std::size_t k = 0; k < used_.size() && k < tallies.size(); ++k) {
    const ColumnTally& t = tallies[k];
    const std::size_t column = used_[k];
    if (strict_[k] && t.text > 0) {
      out.push_back(label(column) + ": " + std::to_string(t.text) +
                    " cell(s) of text read as missing (first on line " +
                    std::to_string(t.text_line) + ": " + t.text_sample + ")");
    }
    if (t.non_finite > 0) {
      out.push_back(label(column) + ": " + std::to_string(t.non_finite) +
                    " non-finite value(s) (first on line " +
                    std::to_string(t.non_finite_line) + ": " +
                    t.non_finite_sample + ") besides " +
                    std::to_string(t.missing) +
                    " missing cell(s); the request treats both alike");
    }
  }
  return out;
}

}  // namespace zolcorr
