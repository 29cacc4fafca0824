/*
 * Reads a CSV source into a Table. read_plan takes the header and, while the ColumnPlan is still
 * inferring, holds the first records. read_table then converts those held records and every later
 * one into a row-major block of doubles, `width` per row. A Grouper is fed each record after it is
 * converted; it asks one GroupIndex for the record's group and copies each new key into the table,
 * so group_keys keeps pace with the index. The ColumnTally counts gathered during conversion
 * become the plan's notes at the end, and bad data or a returning group throws through
 * throw_bad_data.
 */
#include "table.h"

#include "errors.h"
#include "number.h"

namespace zolcorr {

std::string group_label(const std::vector<std::string>& by,
                        const std::vector<std::string>& key) {
  std::string s;
  // Pairs stop at the shorter of the two vectors, so a short key labels only the names it covers,
  // and an empty `by` gives an empty string.
  for (std::size_t i = 0; i < by.size() && i < key.size(); ++i) {
    if (i > 0) s += ", ";
    s += by[i] + "=" + key[i];
  }
  return s;
}

uint32_t GroupIndex::enter(std::vector<std::string> key, int64_t line,
                          const std::string& source) {
  // The map compares whole keys as text, element by element, so only an exact match of every
  // trimmed cell finds an existing group.
  auto found = index_.find(key);
  if (found == index_.end()) {
    // A group takes a map node and its key: memory runs out long before
    // 2^32 groups.
    current_ = static_cast<uint32_t>(keys_.size());
    // A new group's number is its position in keys_, so numbers run 0, 1, 2 in order of first
    // appearance and keys_[n] is group n's key; the copy into keys_ must come before the key is
    // moved into the map.
    keys_.push_back(key);
    index_.emplace(std::move(key), current_);
    return current_;
  }
  // A known key that is not the current group means another group came between its rows. For keys
  // A, B, A, the third row finds A (0) while current_ is 1, so it throws unless unsorted_ is set.
  // A repeat of the current group always passes.
  if (found->second != current_ && !unsorted_) {
    throw_bad_data(
        source, line,
        "a row of group " + group_label(by_, found->first) + " after group " +
            group_label(by_, keys_[current_]) +
            ": the rows of a group must be contiguous (sort the file by "
            "the BY variables, or give --by-unsorted)");
  }
  current_ = found->second;
  return current_;
}

std::vector<std::string> group_key(const std::vector<std::string_view>& fields,
                                   const std::vector<std::size_t>& columns) {
  std::vector<std::string> key;
  key.reserve(columns.size());
  // Every index in `columns` must be valid for `fields`; nothing here checks bounds.
  for (std::size_t column : columns) key.emplace_back(trim_cell(fields[column]));
  return key;
}

bool same_key(const std::vector<std::string_view>& fields,
              const std::vector<std::size_t>& columns,
              const std::vector<std::string>& key) {
  // `key` must hold at least columns.size() entries.
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (trim_cell(fields[columns[i]]) != key[i]) return false;
  }
  return true;
}

namespace {

// Gives each row of read_table its group.
class Grouper {
 public:
  Grouper(const ColumnPlan& plan, const Selection& selection, Table& table)
      : plan_(plan), index_(plan.by_names(), selection.by_unsorted),
        table_(table) {
    // The BY names are recorded even if no row is ever grouped.
    table_.by = plan.by_names();
  }
  void add(const std::vector<std::string_view>& fields, int64_t line,
           const std::string& source) {
    // Without BY columns nothing is grouped. A record whose field count differs from the header's
    // is skipped too, and gets no entry in group_of_row.
    if (plan_.by_columns().empty() || fields.size() != plan_.header_size()) {
      return;
    }
    const uint32_t group =
        index_.enter(group_key(fields, plan_.by_columns()), line, source);
    // enter creates group n only when the index already holds n keys, and group_keys grows in step
    // with the index. So a group equal to group_keys.size() is new, and its key is the index's
    // last.
    if (group == table_.group_keys.size()) {
      table_.group_keys.push_back(index_.keys().back());
    }
    table_.group_of_row.push_back(group);
  }

 private:
  const ColumnPlan& plan_;
  GroupIndex index_;
  Table& table_;
};

}  // namespace

ColumnPlan read_plan(CsvReader& reader, const Selection& selection,
                     HeldRecords& held) {
  if (!reader.next_row()) {
    throw ToolError(kExitData, reader.source() + ": empty file: no header row");
  }
  ColumnPlan plan(reader.fields(), reader.line(), selection, reader.source());
  std::size_t bytes = 0;
  // Without a header the record read above is the first observation.
  if (selection.no_header) {
    // Without a header, the record already read is data: it is both observed and held for
    // conversion.
    if (plan.inferring()) plan.observe(reader.fields(), reader.line());
    held.fields.emplace_back(reader.fields().begin(), reader.fields().end());
    held.lines.push_back(reader.line());
  }
  while (plan.inferring()) {
    // Inference stops at infer_rows held records, or once the byte estimate reaches kInferBytes.
    // decide is told true only when the reader ran out of records first.
    if (int64_t(held.lines.size()) >= plan.infer_rows() || bytes >= kInferBytes) {
      plan.decide(false);
    } else if (!reader.next_row()) {
      plan.decide(true);
    } else {
      plan.observe(reader.fields(), reader.line());
      held.fields.emplace_back(reader.fields().begin(), reader.fields().end());
      held.lines.push_back(reader.line());
      // Each field counts its length plus 16, so a record of three 5-byte fields adds 63.
      for (const std::string& f : held.fields.back()) bytes += f.size() + 16;
    }
  }
  return plan;
}

void convert_or_throw(const ColumnPlan& plan, const std::string& source,
                      const std::vector<std::string_view>& fields, int64_t line,
                      double* row, std::vector<ColumnTally>& tallies) {
  RecordError error;
  // The thrown error reports error.line, the line the plan chose, not necessarily `line`.
  if (!plan.convert(fields, line, row, tallies, error)) {
    throw_bad_data(source, error.line, error.message);
  }
}

Table read_table(CsvReader& reader, const Selection& selection,
                 const std::function<void(uint64_t)>& progress) {
  HeldRecords held;
  const ColumnPlan plan = read_plan(reader, selection, held);
  const std::size_t width = plan.width();
  std::vector<ColumnTally> tallies(width);
  Table table;
  Grouper groups(plan, selection, table);
  std::vector<double>& rows = table.rows;
  std::vector<std::string_view> fields;
  // Held records are converted first so rows stay in file order. The views in `fields` point into
  // held's strings and stay valid only until `held` is reset.
  for (std::size_t r = 0; r < held.lines.size(); ++r) {
    fields.assign(held.fields[r].begin(), held.fields[r].end());
    // The row pointer is taken after the resize, because the resize may move the buffer.
    rows.resize(rows.size() + width);
    convert_or_throw(plan, reader.source(), fields, held.lines[r],
                     rows.data() + rows.size() - width, tallies);
    groups.add(fields, held.lines[r], reader.source());
  }
  uint64_t count = held.lines.size();
  // Frees the held copies once they have been converted.
  held = HeldRecords();
  while (reader.next_row()) {
    rows.resize(rows.size() + width);
    convert_or_throw(plan, reader.source(), reader.fields(), reader.line(),
                     rows.data() + rows.size() - width, tallies);
    groups.add(reader.fields(), reader.line(), reader.source());
    ++count;
    // Progress fires each time the count, held records included, reaches a multiple of 4096, and
    // once more after the last record.
    if (progress && (count & 0xfff) == 0) progress(reader.bytes_read());
  }
  if (progress) progress(reader.bytes_read());
  table.row_count = count;
  table.columns = plan.columns();
  table.variables = plan.variables();
  table.freq = plan.freq();
  table.weight = plan.weight();
  table.notes = plan.notes(tallies);
  return table;
}

}  // namespace zolcorr
