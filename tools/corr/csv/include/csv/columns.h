// Which columns of a CSV file become the data set, and how a record becomes
// a row of it. Every reader (the sequential read_table and the parallel
// reader) decides and converts through one ColumnPlan.
//
// (1) The first record is the header of column names, trimmed of blanks
//     like any cell (with no_header it is data, and the columns are named
//     c1, c2, ...). A name may be used only once, ignoring case as the host
//     does; columns without a name are never analysed. Requests name
//     columns ignoring case too, and the plan gives the names as the header
//     spells them.
// (2) Only the columns the request needs are converted; the others may
//     hold anything.
// (3) A cell is a number (non-finite spellings included), missing (empty,
//     "." or "NA", stored as a quiet NaN) or text. Text, or a number beyond
//     the range of a double, in a chosen column is an error unless
//     bad_as_missing, which stores it as missing.
// (4) Without a variable list the numeric columns are decided from the
//     first infer_rows records (fewer when they exceed kInferBytes): every
//     column that holds at least one number and no text there, apart from
//     the frequency and weight columns and the reserved _TYPE_ and _NAME_.
//     From then on such a column is a chosen one, so a later text cell is
//     bad data (or missing with bad_as_missing). Each column passed over
//     gets a note, except one holding text only that does not look like
//     numbers written for a locale. nan and inf are not numbers for this:
//     a column of nothing but non-finite and missing values is passed over.
//     When nothing is left, the error says the likeliest cause: a header of
//     one field holding another delimiter, or numbers written for a locale.
// (7) A first record in UTF-16 (its byte order mark, or NUL bytes) is
//     refused with its encoding named.
// (5) Columns named _TYPE_ or _NAME_ join the data set (as missing values
//     unless analysed), so the request sees the data set as the file has it.
// (6) Every record has as many fields as the header.
#ifndef ZOLCORR_COLUMNS_H
#define ZOLCORR_COLUMNS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zolcorr {

constexpr int64_t kDefaultInferRows = 1000;
constexpr std::size_t kInferBytes = std::size_t(16) << 20;

struct Selection {
  std::vector<std::string> variables;  // empty: by (4)
  std::string freq;                    // empty: none
  std::string weight;                  // empty: none
  bool bad_as_missing = false;
  int64_t infer_rows = kDefaultInferRows;
  // --no-header: the first record is data and the columns are c1, c2, ...
  bool no_header = false;
  // --na: the cells read as missing besides the empty one.
  std::vector<std::string> missing = {".", "NA"};
  // --by: the columns whose values form groups (never converted), and
  // whether a group's rows may reappear after another group's.
  std::vector<std::string> by;
  bool by_unsorted = false;
  // The field delimiter, to suggest another when the header is one field.
  char delimiter = ',';
};


// What the cells of one converted column held. Lines are in the caller's
// numbering; merge() shifts a later part's.
struct ColumnTally {
  int64_t text = 0;       // text or out-of-range cells read as missing
  int64_t non_finite = 0;
  int64_t missing = 0;
  int64_t text_line = 0;  // first of each kind; 0 when none
  std::string text_sample;
  int64_t non_finite_line = 0;
  std::string non_finite_sample;
  void merge(const ColumnTally& later, int64_t line_offset);
};

// A record that cannot be converted: the line in the caller's numbering and
// the message without source or line.
struct RecordError {
  int64_t line = 0;
  std::string message;
};

// A cell's text as shown in a message: quoted, at most 40 characters,
// control characters as '?'.
std::string sample(std::string_view text);

// A cell that plainly is a finite number: it starts with a digit, a point
// or a minus sign and reads as a whole, as fast_float::from_chars reads it,
// to a finite value, which goes to `value`. parse_cell gives that same value
// for such a cell (nothing to trim, no '+' to drop, the same characters
// read), unless a missing-value token equals it; the converter tries it
// first and leaves every other cell to parse_cell.
bool quick_number(std::string_view cell, double& value);

class ColumnPlan {
 public:
  // Throws ToolError (kExitData) for a duplicate name or an unknown
  // variable.
  ColumnPlan(const std::vector<std::string_view>& header, int64_t header_line,
             const Selection& selection, const std::string& source);

  // Whether the numeric columns still wait for the first records (4).
  bool inferring() const { return inferring_; }
  int64_t infer_rows() const { return selection_.infer_rows; }
  // One of the first records, while inferring.
  void observe(const std::vector<std::string_view>& fields, int64_t line);
  // Ends the inference; `whole_input`: the records observed were all there
  // are. Throws ToolError when nothing is left to analyse.
  void decide(bool whole_input);

  // After decide (or when not inferring):
  std::size_t width() const { return used_.size(); }
  std::size_t header_size() const { return header_.size(); }
  // Converts a record into `row` (width() values) and counts its cells.
  // False, with `error` set, when the record is bad data.
  bool convert(const std::vector<std::string_view>& fields, int64_t line,
               double* row, std::vector<ColumnTally>& tallies,
               RecordError& error) const;

  std::vector<std::string> columns() const;      // data-set variables
  const std::vector<std::string>& variables() const { return variables_; }
  const std::string& freq() const { return freq_; }
  const std::string& weight() const { return weight_; }
  // The BY columns (Selection::by), as indexes and as the header spells them.
  const std::vector<std::size_t>& by_columns() const { return by_columns_; }
  std::vector<std::string> by_names() const;
  // The cells read as missing besides the empty one (--na).
  const std::vector<std::string>& missing_tokens() const {
    return selection_.missing;
  }
  // The notes of the decision and of the tallies, one line each.
  std::vector<std::string> notes(const std::vector<ColumnTally>& tallies) const;

 private:
  enum class Role : uint8_t { skip, chosen, candidate, reserved };
  // What a candidate held among the first records.
  struct Seen {
    bool number = false;      // a finite number, or one out of range
    bool non_finite = false;  // nan or inf
    int64_t text = 0;
    int64_t text_line = 0;
    std::string text_sample;
    int decimal_comma = 0, thousands = 0, either = 0;  // LocaleLook counts
  };

  std::string label(std::size_t column) const;
  void set_used();
  // When the header is a single field holding another likely delimiter,
  // what to say of it; else "".
  std::string delimiter_hint() const;

  std::string source_;
  Selection selection_;
  std::vector<std::string> header_;
  std::vector<Role> role_;
  std::vector<bool> inferred_;  // chosen by (4)
  std::vector<std::size_t> by_columns_;
  std::vector<Seen> seen_;
  bool inferring_ = false;
  std::vector<std::size_t> used_;   // converted columns, file order
  std::vector<bool> strict_;        // per used column: text is bad data
  // No missing-value token reads as a finite number, so a cell that plainly
  // is one (quick_number in columns.cpp) needs no other test.
  bool quick_numbers_ = false;
  std::vector<std::string> variables_;
  std::string freq_, weight_;
  std::vector<std::string> decision_notes_;
  std::string lone_header_;  // the header's one field, if it has only one
};

}  // namespace zolcorr

#endif  // ZOLCORR_COLUMNS_H
