#include "table.h"

#include <map>

#include "errors.h"
#include "number.h"

namespace zolcorr {

std::string group_label(const std::vector<std::string>& by,
                        const std::vector<std::string>& key) {
  std::string s;
  for (std::size_t i = 0; i < by.size() && i < key.size(); ++i) {
    if (i > 0) s += ", ";
    s += by[i] + "=" + key[i];
  }
  return s;
}

namespace {

// Gives each row its group (Selection::by): groups are numbered in order of
// first appearance, and unless by_unsorted a group may not come back once
// another has begun.
class Grouper {
 public:
  Grouper(const ColumnPlan& plan, const Selection& selection, Table& table)
      : plan_(plan), selection_(selection), table_(table) {
    table_.by = plan.by_names();
  }
  void add(const std::vector<std::string_view>& fields, int64_t line,
           const std::string& source) {
    if (plan_.by_columns().empty() || fields.size() != plan_.header_size()) {
      return;
    }
    std::vector<std::string> key;
    for (std::size_t column : plan_.by_columns()) {
      key.emplace_back(trim_cell(fields[column]));
    }
    auto [it, added] =
        index_.emplace(key, static_cast<uint32_t>(table_.group_keys.size()));
    if (added) {
      table_.group_keys.push_back(std::move(key));
    } else if (it->second != current_ && !selection_.by_unsorted) {
      throw_bad_data(
          source, line,
          "a row of group " + group_label(table_.by, it->first) +
              " after group " +
              group_label(table_.by, table_.group_keys[current_]) +
              ": the rows of a group must be contiguous (sort the file by "
              "the BY variables, or give --by-unsorted)");
    }
    current_ = it->second;
    table_.group_of_row.push_back(current_);
  }

 private:
  const ColumnPlan& plan_;
  const Selection& selection_;
  Table& table_;
  std::map<std::vector<std::string>, uint32_t> index_;
  uint32_t current_ = 0;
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
    if (plan.inferring()) plan.observe(reader.fields(), reader.line());
    held.fields.emplace_back(reader.fields().begin(), reader.fields().end());
    held.lines.push_back(reader.line());
  }
  while (plan.inferring()) {
    if (int64_t(held.lines.size()) >= plan.infer_rows() || bytes >= kInferBytes) {
      plan.decide(false);
    } else if (!reader.next_row()) {
      plan.decide(true);
    } else {
      plan.observe(reader.fields(), reader.line());
      held.fields.emplace_back(reader.fields().begin(), reader.fields().end());
      held.lines.push_back(reader.line());
      for (const std::string& f : held.fields.back()) bytes += f.size() + 16;
    }
  }
  return plan;
}

void convert_or_throw(const ColumnPlan& plan, const std::string& source,
                      const std::vector<std::string_view>& fields, int64_t line,
                      double* row, std::vector<ColumnTally>& tallies) {
  RecordError error;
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
  for (std::size_t r = 0; r < held.lines.size(); ++r) {
    fields.assign(held.fields[r].begin(), held.fields[r].end());
    rows.resize(rows.size() + width);
    convert_or_throw(plan, reader.source(), fields, held.lines[r],
                     rows.data() + rows.size() - width, tallies);
    groups.add(fields, held.lines[r], reader.source());
  }
  uint64_t count = held.lines.size();
  held = HeldRecords();
  while (reader.next_row()) {
    rows.resize(rows.size() + width);
    convert_or_throw(plan, reader.source(), reader.fields(), reader.line(),
                     rows.data() + rows.size() - width, tallies);
    groups.add(reader.fields(), reader.line(), reader.source());
    ++count;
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
