#include "table.h"

#include <limits>
#include <map>

#include "errors.h"
#include "number.h"

namespace zolcorr {
namespace {

// What read_table does with a column.
enum class Role {
  skip,       // not converted
  chosen,     // named by the request: text is an error
  candidate,  // analysed if it turns out numeric (4)
  reserved,   // _TYPE_ or _NAME_ kept for the data set (5)
};

// What a candidate column held.
struct Seen {
  bool number = false;
  bool text = false;
  int64_t text_count = 0;
  int64_t text_line = 0;
  std::string text_sample;
};

std::string upper(const std::string& s) {
  std::string u = s;
  for (char& c : u) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return u;
}

// A cell's text as shown in a message: quoted, at most 40 characters,
// control characters as '?'.
std::string sample(std::string_view text) {
  std::string out = "\"";
  std::size_t n = text.size() < 40 ? text.size() : 40;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    out.push_back(c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c));
  }
  if (text.size() > n) out += "...";
  out += "\"";
  return out;
}

std::string column_label(std::size_t index, const std::string& name) {
  return "column " + std::to_string(index + 1) + " (\"" + name + "\")";
}

}  // namespace

std::string group_label(const std::vector<std::string>& by,
                        const std::vector<std::string>& key) {
  std::string s;
  for (std::size_t i = 0; i < by.size() && i < key.size(); ++i) {
    if (i > 0) s += ", ";
    s += by[i] + "=" + key[i];
  }
  return s;
}

Table read_table(CsvReader& reader, const Selection& selection,
                 const std::function<void(uint64_t)>& progress) {
  const std::string& source = reader.source();
  if (!reader.next_row()) {
    throw ToolError(kExitData, source + ": empty file: no header row");
  }
  const int64_t header_line = reader.line();
  std::vector<std::string> header(reader.size());
  for (std::size_t i = 0; i < header.size(); ++i) {
    header[i] = selection.no_header ? "c" + std::to_string(i + 1)
                                    : std::string(reader.field(i));
  }
  static const char kBom[] = "\xEF\xBB\xBF";
  if (header[0].compare(0, 3, kBom) == 0) header[0].erase(0, 3);

  // Names are told apart as the host tells variables apart: ignoring the
  // case of ASCII letters.
  std::map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (header[i].empty()) continue;
    auto [it, added] = index.emplace(upper(header[i]), i);
    if (!added) {
      const std::string& first = header[it->second];
      throw ToolError(kExitData,
                      source + ":" + std::to_string(header_line) +
                          ": duplicate column name \"" + header[i] +
                          "\" (columns " + std::to_string(it->second + 1) +
                          " and " + std::to_string(i + 1) +
                          (first == header[i]
                               ? ""
                               : ", \"" + first + "\" differing only in case") +
                          ")");
    }
  }

  Table table;
  std::vector<Role> role(header.size(), Role::skip);
  // Marks the column `name` as chosen and gives its name as the header
  // spells it.
  auto choose = [&](const std::string& name, const char* what) {
    auto it = index.find(upper(name));
    if (it == index.end()) {
      throw ToolError(kExitData, std::string("unknown ") + what + " \"" + name +
                                     "\": " + source + " has no such column");
    }
    role[it->second] = Role::chosen;
    return header[it->second];
  };
  std::vector<std::string> chosen_variables;
  for (const std::string& name : selection.variables) {
    chosen_variables.push_back(choose(name, "variable"));
  }
  if (!selection.freq.empty()) {
    table.freq = choose(selection.freq, "frequency variable");
  }
  if (!selection.weight.empty()) {
    table.weight = choose(selection.weight, "weight variable");
  }
  // BY columns give each row its group; they are never converted.
  std::vector<std::size_t> by_columns;
  std::vector<bool> is_by(header.size(), false);
  for (const std::string& name : selection.by) {
    auto it = index.find(upper(name));
    if (it == index.end()) {
      throw ToolError(kExitData, "unknown BY variable \"" + name + "\": " +
                                     source + " has no such column");
    }
    if (role[it->second] != Role::skip) {
      throw ToolError(kExitData, "BY variable \"" + name +
                                     "\" is also an analysis, frequency or "
                                     "weight variable");
    }
    is_by[it->second] = true;
    by_columns.push_back(it->second);
    table.by.push_back(header[it->second]);
  }
  std::map<std::vector<std::string>, uint32_t> group_index;
  uint32_t current_group = 0;

  const bool by_default = selection.variables.empty();
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (role[i] != Role::skip || header[i].empty() || is_by[i]) continue;
    std::string u = upper(header[i]);
    if (u == "_TYPE_" || u == "_NAME_") {
      role[i] = Role::reserved;
    } else if (by_default) {
      role[i] = Role::candidate;
    }
  }

  // The converted columns in file order; each is one slot of a row.
  std::vector<std::size_t> used;
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (role[i] != Role::skip) used.push_back(i);
  }
  std::vector<Seen> seen(used.size());
  const std::size_t stride = used.size();
  const double missing = std::numeric_limits<double>::quiet_NaN();

  std::vector<double>& rows = table.rows;
  uint64_t count = 0;
  // Without a header the record read above is the first observation.
  bool first_is_data = selection.no_header;
  while (first_is_data || reader.next_row()) {
    first_is_data = false;
    if (reader.size() != header.size()) {
      throw ToolError(kExitData, source + ":" + std::to_string(reader.line()) +
                                     ": " + std::to_string(reader.size()) +
                                     " fields where the header has " +
                                     std::to_string(header.size()));
    }
    if (!by_columns.empty()) {
      std::vector<std::string> key;
      for (std::size_t column : by_columns) {
        key.emplace_back(trim_cell(reader.field(column)));
      }
      auto [it, added] = group_index.emplace(
          key, static_cast<uint32_t>(table.group_keys.size()));
      if (added) {
        table.group_keys.push_back(std::move(key));
      } else if (it->second != current_group && !selection.by_unsorted) {
        throw ToolError(
            kExitData,
            source + ":" + std::to_string(reader.line()) + ": a row of group " +
                group_label(table.by, it->first) + " after group " +
                group_label(table.by, table.group_keys[current_group]) +
                ": the rows of a group must be contiguous (sort the file by " +
                "the BY variables, or give --by-unsorted)");
      }
      current_group = it->second;
      table.group_of_row.push_back(current_group);
    }
    for (std::size_t k = 0; k < stride; ++k) {
      const std::size_t column = used[k];
      std::string_view cell = reader.field(column);
      double value = missing;
      switch (parse_cell(cell, value, selection.missing)) {
        case CellKind::number:
          seen[k].number = true;
          rows.push_back(value);
          break;
        case CellKind::missing:
          rows.push_back(missing);
          break;
        case CellKind::text:
          if (role[column] == Role::chosen && !selection.bad_as_missing) {
            throw ToolError(
                kExitData, source + ":" + std::to_string(reader.line()) + ": " +
                               column_label(column, header[column]) +
                               ": not a number: " + sample(cell));
          }
          ++seen[k].text_count;
          if (!seen[k].text) {
            seen[k].text = true;
            seen[k].text_line = reader.line();
            seen[k].text_sample = sample(cell);
          }
          rows.push_back(missing);
          break;
      }
    }
    ++count;
    if (progress && (count & 0xfff) == 0) progress(reader.bytes_read());
  }
  if (progress) progress(reader.bytes_read());
  table.row_count = count;

  // Drop the candidates that are not numeric, moving each row down in place
  // (a row's new start never lies after its old one).
  std::vector<bool> keep(stride, true);
  for (std::size_t k = 0; k < stride; ++k) {
    const std::size_t column = used[k];
    if (role[column] == Role::chosen && seen[k].text) {
      table.notes.push_back(column_label(column, header[column]) + ": " +
                            std::to_string(seen[k].text_count) +
                            " cell(s) of text read as missing (first on line " +
                            std::to_string(seen[k].text_line) + ": " +
                            seen[k].text_sample + ")");
    }
    if (role[column] != Role::candidate) continue;
    if (seen[k].text) {
      // A column of text is passed over quietly; one that mixes numbers and
      // text probably holds a typing error, so it gets a note.
      keep[k] = false;
      if (seen[k].number) {
        table.notes.push_back(column_label(column, header[column]) +
                              " is not analysed: it holds text (line " +
                              std::to_string(seen[k].text_line) + ": " +
                              seen[k].text_sample + ")");
      }
    } else if (!seen[k].number) {
      keep[k] = false;
      table.notes.push_back(column_label(column, header[column]) +
                            " is not analysed: it holds no numbers");
    }
  }
  std::size_t kept = 0;
  for (std::size_t k = 0; k < stride; ++k) kept += keep[k] ? 1 : 0;
  if (kept < stride) {
    std::size_t out = 0;
    for (uint64_t r = 0; r < count; ++r) {
      const double* row = rows.data() + r * stride;
      for (std::size_t k = 0; k < stride; ++k) {
        if (keep[k]) rows[out++] = row[k];
      }
    }
    rows.resize(out);
    rows.shrink_to_fit();
  }
  for (std::size_t k = 0; k < stride; ++k) {
    if (!keep[k]) continue;
    const std::size_t column = used[k];
    table.columns.push_back(header[column]);
    if (by_default && role[column] == Role::candidate) {
      table.variables.push_back(header[column]);
    }
  }
  if (by_default) {
    if (table.variables.empty()) {
      throw ToolError(kExitData, source +
                                     ": no numeric column to analyse "
                                     "(name the variables with --var)");
    }
  } else {
    table.variables = chosen_variables;
  }
  return table;
}

}  // namespace zolcorr
