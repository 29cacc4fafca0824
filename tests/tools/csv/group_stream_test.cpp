// --by through the parallel reader: GroupStream hands out each group's rows
// exactly as read_table groups them (the sequential reference), whatever
// the chunk size, and collect_groups gives the same split; bad data and a
// group that comes back give read_table's error. Small chunks put group
// changes on every side of a chunk's edge.
#include "csv/group_stream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "common/errors.h"
#include "csv/grouping.h"
#include "csv/table.h"
#include "../test_util.h"

namespace zolcorr {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

using Rows = std::vector<std::vector<uint64_t>>;  // bits, one list per group

// What a reader made of a file: the rows of each group in order of first
// appearance, their keys, or the error.
struct Grouped {
  Rows rows;
  std::vector<uint64_t> counts;  // rows per group
  std::vector<std::vector<std::string>> keys;
  std::string error;
};

void append_bits(std::vector<uint64_t>& out, const double* rows,
                 std::size_t values) {
  for (std::size_t i = 0; i < values; ++i) {
    out.push_back(zolcorr_test::bits(rows[i]));
  }
}

Grouped reference(const std::string& text, const Selection& selection) {
  Grouped g;
  zolcorr_test::File f = zolcorr_test::file_with(text);
  CsvReader reader(f.get(), "t.csv", ',', 64);
  try {
    const Table t = read_table(reader, selection);
    const std::size_t width = t.columns.size();
    g.rows.resize(t.group_keys.size());
    g.counts.resize(t.group_keys.size());
    for (uint64_t r = 0; r < t.row_count; ++r) {
      append_bits(g.rows[t.group_of_row[r]], t.rows.data() + r * width, width);
      ++g.counts[t.group_of_row[r]];
    }
    g.keys = t.group_keys;
  } catch (const ToolError& e) {
    g.error = e.what();
  }
  return g;
}

// What `read` makes of the parallel reader on `text`, cutting it into
// chunks of `chunk` bytes on two threads, or the error it meets.
template <typename Read>
Grouped with_reader(const std::string& text, const Selection& selection,
                    std::size_t chunk, Read read) {
  Grouped g;
  zolcorr_test::File f = zolcorr_test::file_with(text);
  ReaderOptions options;
  options.threads = 2;
  options.chunk_bytes = chunk;
  options.read_size = chunk;
  try {
    ParallelReader reader(f.get(), "t.csv", selection, options);
    read(reader, reader.columns().size(), g);
    g.keys = reader.groups().keys();
  } catch (const ToolError& e) {
    g.error = e.what();
  }
  return g;
}

// Streams the groups; every third group's request stops after its first
// batch, as a step that ends early does, and the rest is passed over.
Grouped streamed(const std::string& text, const Selection& selection,
                 std::size_t chunk) {
  return with_reader(text, selection, chunk,
                     [](ParallelReader& reader, std::size_t width, Grouped& g) {
    GroupStream groups(reader);
    while (groups.next_group()) {
      EXPECT_EQ(groups.group(), g.rows.size()) << "groups in file order";
      g.rows.emplace_back();
      const bool stop_early = g.rows.size() % 3 == 2;
      for (zol::RowBatch b = groups.next_batch(); b.count > 0;
           b = groups.next_batch()) {
        append_bits(g.rows.back(), b.rows, b.count * width);
        if (stop_early) break;
      }
      groups.finish_group();
      EXPECT_EQ(groups.next_batch().count, 0u) << "a finished group stays so";
      g.counts.push_back(groups.rows());
    }
  });
}

Grouped collected(const std::string& text, const Selection& selection,
                  std::size_t chunk) {
  return with_reader(text, selection, chunk,
                     [](ParallelReader& reader, std::size_t width, Grouped& g) {
    for (const std::vector<double>& rows : collect_groups(reader)) {
      g.rows.emplace_back();
      append_bits(g.rows.back(), rows.data(), rows.size());
      g.counts.push_back(rows.size() / width);
    }
  });
}

// Rows of groups of the given sizes, "g<k>,x,y" with x and y of varied
// lengths, after the header.
std::string groups_of(const std::vector<int>& sizes) {
  std::ostringstream s;
  s << "g,x,y\n";
  int n = 0;
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    for (int i = 0; i < sizes[k]; ++i, ++n) {
      s << "g" << k << "," << n * 7 % 101 << "." << n % 13 << ","
        << (n % 5 == 0 ? "NA" : std::to_string(n * n % 997)) << "\n";
    }
  }
  return s.str();
}

Selection by(std::vector<std::string> columns, bool unsorted = false) {
  Selection s;
  s.by = std::move(columns);
  s.by_unsorted = unsorted;
  return s;
}

struct GroupCase {
  const char* name;
  std::string text;
  Selection selection;
  std::size_t groups;        // 0 with an error
  const char* error = "";    // a part of read_table's error
};

std::vector<GroupCase> group_cases() {
  Selection inferred = by({"g"});
  inferred.infer_rows = 5;  // the first records hold group changes
  Selection chosen = by({"g"});
  chosen.variables = {"y", "x"};
  Selection keys = by({"a", "b"});
  keys.variables = {"x"};
  return {
      {"sizes_across_chunks", groups_of({1, 37, 1, 1, 200, 3, 1}), chosen, 7},
      {"first_records_hold_groups", groups_of({2, 1, 40, 1, 60}), inferred, 5},
      {"one_group", groups_of({150}), chosen, 1},
      {"header_only", "g,x,y\n", chosen, 0},
      // Keys are trimmed cells compared as text: quoted blanks go, "1" and
      // "1.0" differ, an empty key is a group, CR LF and quoted line ends
      // stay inside their records; blank lines (a chunk of them alone)
      // change nothing.
      {"two_columns_quoted_keys",
       "a,b,x\r\n\" p \",1,1\r\np,\"1\",2\r\np,1.0,3\r\n\r\n    \r\n\r\n"
       ",,4\r\n\"\",,5\r\n"
       "\"q,\"\"r\"\"\nline\",2,6\r\n\"q,\"\"r\"\"\nline\",2,7\r\n",
       keys, 4},
      {"group_comes_back", groups_of({3, 50}) + "g0,1,2\ng1,3,4\n", chosen, 0,
       "t.csv:55: a row of group g=g0 after group g=g1: the rows of a group "
       "must be contiguous"},
      {"bad_data_in_a_later_group", groups_of({3, 50, 20}) + "g2,x,1\n", chosen,
       0, "t.csv:75: column 2 (\"x\"): not a number"},
      // The first fault in file order is the one reported, in the first
      // records and in the chunks.
      {"comeback_before_bad_data", groups_of({3, 9}) + "g0,1,1\ng0,x,1\n",
       chosen, 0, "t.csv:14: a row of group g=g0"},
      {"bad_data_before_comeback", groups_of({3, 9}) + "g1,x,1\ng0,1,1\n",
       chosen, 0, "t.csv:14: column 2 (\"x\")"},
      {"comeback_in_first_records", "g,x,y\na,1,2\nb,1,2\na,1,2\nb,x,1\n",
       inferred, 0, "t.csv:4: a row of group g=a after group g=b"},
      {"scattered_unsorted", groups_of({2, 3}) + "g0,5,5\ng2,1,1\ng1,2,2\n",
       by({"g"}, true), 3},
  };
}

TEST(GroupStream, GivesEachGroupAsReadTableGroupsIt) {
  for (const GroupCase& c : group_cases()) {
    SCOPED_TRACE(c.name);
    const Grouped want = reference(c.text, c.selection);
    EXPECT_EQ(want.rows.size(), c.groups);
    EXPECT_THAT(want.error, HasSubstr(c.error));
    for (std::size_t chunk : {std::size_t(16), std::size_t(61), std::size_t(1) << 16}) {
      SCOPED_TRACE("chunks of " + std::to_string(chunk) + " bytes");
      const Grouped all = collected(c.text, c.selection, chunk);
      EXPECT_EQ(all.error, want.error);
      EXPECT_EQ(all.keys, want.keys);
      EXPECT_EQ(all.rows, want.rows);
      EXPECT_EQ(all.counts, want.counts);
      if (c.selection.by_unsorted) continue;
      const Grouped got = streamed(c.text, c.selection, chunk);
      EXPECT_EQ(got.error, want.error);
      if (!want.error.empty()) continue;
      EXPECT_EQ(got.keys, want.keys);
      EXPECT_EQ(got.counts, want.counts);
      ASSERT_EQ(got.rows.size(), want.rows.size());
      for (std::size_t k = 0; k < want.rows.size(); ++k) {
        if (k % 3 == 1) {  // stopped early: a part, then passed over
          ASSERT_LE(got.rows[k].size(), want.rows[k].size());
          EXPECT_TRUE(std::equal(got.rows[k].begin(), got.rows[k].end(),
                                 want.rows[k].begin()));
        } else {
          EXPECT_EQ(got.rows[k], want.rows[k]) << "group " << k;
        }
      }
    }
  }
}

// The reference itself, on a case small enough to read.
TEST(GroupStream, ReadTableNumbersGroupsByFirstAppearance) {
  zolcorr_test::File f = zolcorr_test::file_with(
      "g,x\nb,1\nb,2\n\" a \",3\nc,4\nb,5\n");
  CsvReader reader(f.get(), "t.csv", ',', 64);
  const Table t = read_table(reader, by({"g"}, true));
  EXPECT_THAT(t.group_keys,
              ElementsAre(ElementsAre("b"), ElementsAre("a"), ElementsAre("c")));
  EXPECT_THAT(t.group_of_row, ElementsAre(0u, 0u, 1u, 2u, 0u));
}

}  // namespace
}  // namespace zolcorr
