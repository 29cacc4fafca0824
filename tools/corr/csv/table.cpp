/*
 * Reads a whole CSV input on the caller's thread into a Table of row-major doubles. read_plan
 * reads the header and the first records, decides the columns from them and hands those records
 * back in `held`; they are converted first, then CsvReader::next_row supplies the rest until the
 * input ends. Each row is converted into the tail of table.rows, then given a group by the
 * Grouper. The per-column tallies gathered along the way become the table's notes.
 */
#include "csv/table.h"

#include "csv/first_records.h"
#include "csv/grouping.h"

namespace zolcorr {

namespace {

// Gives each row of read_table its group.
class Grouper {
 public:
  Grouper(const ColumnPlan& plan, const Selection& selection, Table& table)
      : plan_(plan), index_(plan.by_names(), selection.by_unsorted),
        table_(table) {
    table_.by = plan.by_names();
  }
  void add(const std::vector<std::string_view>& fields, int64_t line,
           const std::string& source) {
    // Without BY columns nothing is grouped, and a record whose field count differs from the
    // header gets no group entry.
    if (plan_.by_columns().empty() || fields.size() != plan_.header_size()) {
      return;
    }
    const uint32_t group =
        index_.enter(group_key(fields, plan_.by_columns(),
                               plan_.missing_tokens()),
                     line, source);
    // A new key gets the next free id, so an id equal to the keys already recorded means a new
    // group, whose key is the index's last one.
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
  for (std::size_t r = 0; r < held.lines.size(); ++r) {
    fields.assign(held.fields[r].begin(), held.fields[r].end());
    // The row's slot is added first, so convert_or_throw writes into the last `width` values.
    rows.resize(rows.size() + width);
    convert_or_throw(plan, reader.source(), fields, held.lines[r],
                     rows.data() + rows.size() - width, tallies);
    groups.add(fields, held.lines[r], reader.source());
  }
  uint64_t count = held.lines.size();
  // The held records are no longer needed once converted, so their memory is released before the
  // long read.
  held = HeldRecords();
  while (reader.next_row()) {
    rows.resize(rows.size() + width);
    convert_or_throw(plan, reader.source(), reader.fields(), reader.line(),
                     rows.data() + rows.size() - width, tallies);
    groups.add(reader.fields(), reader.line(), reader.source());
    ++count;
    // The mask reports progress every 4096 rows, e.g. at counts 4096 and 8192.
    if (progress && (count & 0xfff) == 0) progress(reader.bytes_read());
  }
  // A final call reports the last bytes when the count is not a multiple of 4096.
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
