/*
 * Checks read_table on small CSV texts: which columns it keeps and in what order, the values it
 * reads, the notes it leaves and the one-line errors it throws. Every test writes its text to a
 * file through load, reads it with a CsvReader and compares the Table against a Selection's
 * expectations. The flat rows are turned into strings by cells and the expected values by values,
 * so missing values compare as "NA". Error tests catch ToolError and check both the exit status
 * and the message.
 */
#include "csv/table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "common/errors.h"
#include "../test_util.h"

namespace zolcorr {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The chunk size defaults to 64 KiB, so most texts fit in one chunk; LargeInputAcrossManyChunks
// passes 13 to make records straddle chunk edges. f is declared before the reader, so it is
// destroyed after the reader is done with it.
Table load(const std::string& text, const Selection& selection,
           std::size_t chunk = 1 << 16) {
  zolcorr_test::File f = zolcorr_test::file_with(text);
  CsvReader reader(f.get(), "t.csv", ',', chunk);
  return read_table(reader, selection);
}

// The table's rows with missing values as "NA", for comparisons.
std::vector<std::string> cells(const Table& t) {
  // Rows are flat and row-major, so one list covers every row in turn. NaN maps to "NA" because
  // NaN never equals itself and would fail any element comparison.
  std::vector<std::string> out;
  for (double v : t.rows) {
    out.push_back(std::isnan(v) ? "NA" : zolcorr_test::show(v));
  }
  return out;
}

// The expected side goes through the same show call as cells, so both sides spell a value alike.
std::vector<std::string> values(std::initializer_list<double> list) {
  std::vector<std::string> out;
  for (double v : list) {
    out.push_back(std::isnan(v) ? "NA" : zolcorr_test::show(v));
  }
  return out;
}

// Only ever passed to values, which turns it into "NA".
const double NA = std::nan("");

// Width is 3: a (file column 2), w (4) and c (5), in file order, while variables keep the request
// order c, a. Row x2 gives "." , "NA" and an empty cell, all three missing; "-3e2" reads as -300.
TEST(ReadTable, ChosenColumnsInFileOrderAndVariablesInRequestOrder) {
  Selection s;
  s.variables = {"c", "a"};
  s.weight = "w";
  Table t = load(
      "id,a,note,w,c\n"
      "x1,1.5,\"free, text\",2,10\n"
      "x2,.,anything,NA,\n"
      "x3,-3e2,,0.5,7\n",
      s);
  EXPECT_THAT(t.columns, ElementsAre("a", "w", "c"));
  EXPECT_THAT(t.variables, ElementsAre("c", "a"));
  EXPECT_EQ(t.row_count, 3u);
  EXPECT_EQ(cells(t), values({1.5, 2, 10, NA, NA, NA, -300, 0.5, 7}));
  EXPECT_THAT(t.notes, IsEmpty());
}

// Each row holds x, f, y, _TYPE_, _name_. The frequency f is kept as a column without being a
// variable; _TYPE_ reads "3" as 3 and the texts "A" and "B" as missing; _name_ is all text, so all
// NA.
TEST(ReadTable, DefaultSelectionTakesTheNumericColumns) {
  Selection s;
  s.freq = "f";
  Table t = load(
      "\xEF\xBB\xBFname,x,f,t,empty,y,,_TYPE_,_name_\n"
      "p,1,2,3,,4,9,A,q\n"
      "q,5,1,six,NA,,9,B,r\n"
      "r,7,1,8,.,9,9,3,s\n",
      s);
  // name and t hold text, empty holds no number, the unnamed column is
  // never analysed, f is the frequency, _TYPE_ and _name_ are reserved.
  EXPECT_THAT(t.variables, ElementsAre("x", "y"));
  EXPECT_THAT(t.columns, ElementsAre("x", "f", "y", "_TYPE_", "_name_"));
  EXPECT_EQ(cells(t), values({1, 2, 4, NA, NA,   //
                              5, 1, NA, NA, NA,  //
                              7, 1, 9, 3, NA}));
  // name (all text) goes quietly; the unnamed column, t (numbers with a
  // word among them) and empty (without a value) get a note.
  EXPECT_THAT(t.notes,
              ElementsAre("column 7 is not analysed: it has no name",
                          "column 4 (\"t\") is not analysed: it holds text "
                          "(line 3: \"six\")",
                          "column 5 (\"empty\") is not analysed: it holds no "
                          "numbers"));
}

// Without --var the first rows decide; a later text cell in a column taken
// as numeric is bad data naming its line and column, or missing with a note
// under bad_as_missing. A column without numbers in the first rows is left
// out even if numbers come later.
TEST(ReadTable, FirstRowsDecideTheNumericColumns) {
  const std::string text = "a,b,c\n1,x,\n2,y,\n3,4,5\nfour,6,7\n";
  Selection s;
  s.infer_rows = 2;
  try {
    load(text, s);
    ADD_FAILURE() << "no error";
  } catch (const ToolError& e) {
    EXPECT_EQ(e.status(), kExitData);
    EXPECT_THAT(e.what(), HasSubstr("t.csv:5: column 1 (\"a\"): not a number: "
                                    "\"four\" (the column was taken as numeric "
                                    "from its first rows"));
  }
  // Under bad_as_missing "four" becomes NA, and c, empty in the first two rows, is left out
  // although 5 and 7 come later.
  s.bad_as_missing = true;
  Table t = load(text, s);
  EXPECT_THAT(t.variables, ElementsAre("a"));
  EXPECT_EQ(cells(t), values({1, 2, 3, NA}));
  EXPECT_THAT(t.notes,
              ElementsAre("column 3 (\"c\") is not analysed: it holds no "
                          "numbers in its first 2 rows",
                          "column 1 (\"a\"): 1 cell(s) of text read as "
                          "missing (first on line 5: \"four\")"));
  // With enough rows the whole file decides, as before.
  s.bad_as_missing = false;
  // 1000 is past the four data rows, so the whole file decides: a and b hold text, leaving c.
  s.infer_rows = 1000;
  t = load(text, s);
  EXPECT_THAT(t.variables, ElementsAre("c"));
}

// Text columns that hold numbers written for a locale are not passed over
// silently any more; other text columns still are.
// A column of nan (as some programs write missing values) is passed over
// with a note, like a column of empty cells.
TEST(ReadTable, AColumnWithoutFiniteValuesIsPassedOver) {
  // nans holds nan, NaN and -inf, none finite, so it is noted apart from the empty column.
  Table t = load("x,nans,empty\n1,nan,\n2,NaN,\n3,-inf,\n", Selection{});
  EXPECT_THAT(t.variables, ElementsAre("x"));
  EXPECT_THAT(
      t.notes,
      ElementsAre("column 2 (\"nans\") is not analysed: it holds no finite "
                  "number, only missing and non-finite values (nan, inf)",
                  "column 3 (\"empty\") is not analysed: it holds no numbers"));
}

TEST(ReadTable, LocaleNumbersAreNoted) {
  // Only the three columns that look like locale numbers get a note; words (plain text) is dropped
  // without one.
  Table t = load(
      "x,comma,sep,both,words\n"
      "1,\"1,5\",\"1,234,567\",\"1,234\",abc\n"
      "2,\"2,25\",\"12,000.5\",\"5,000\",def\n",
      Selection{});
  EXPECT_THAT(t.variables, ElementsAre("x"));
  EXPECT_THAT(
      t.notes,
      ElementsAre(
          "column 2 (\"comma\") is not analysed: its cells look like numbers "
          "with a decimal comma",
          "column 3 (\"sep\") is not analysed: its cells look like numbers "
          "with thousands separators",
          "column 4 (\"both\") is not analysed: its cells look like numbers "
          "with a decimal comma or thousands separators"));
}

// Non-finite values are read and counted apart from missing cells; names
// are trimmed like cells, quoted or not.
TEST(ReadTable, NonFiniteValuesAreCountedApartFromMissingOnes) {
  Selection s;
  s.variables = {"x"};
  // The header trims to x and y. Of x's five cells, inf, NaN and -Infinity are non-finite and the
  // empty one is missing, giving 3 and 1; all five rows still count.
  Table t = load(" \" x \"\t, y\n1,2\ninf,3\n,4\nNaN,5\n-Infinity,6\n", s);
  EXPECT_THAT(t.columns, ElementsAre("x"));
  EXPECT_EQ(t.row_count, 5u);
  EXPECT_THAT(t.notes,
              ElementsAre("column 1 (\"x\"): 3 non-finite value(s) (first on "
                          "line 3: \"inf\") besides 1 missing cell(s); the "
                          "request treats both alike"));
}

// A header as wide as the 32-bit limits allow is checked for duplicates by
// hashing: the pairwise check took minutes at this width.
TEST(ReadTable, WideHeadersAreCheckedQuickly) {
  // Columns are named v0 to v46340. "V0" matches v0 ignoring case, and t.columns comes back in
  // file order, not request order.
  const int columns = 46341;
  std::string header, row;
  for (int i = 0; i < columns; ++i) {
    header += (i ? ",v" : "v") + std::to_string(i);
    row += i ? ",1" : "1";
  }
  Selection s;
  s.variables = {"v46340", "V0"};
  Table t = load(header + "\n" + row + "\n", s);
  EXPECT_THAT(t.columns, ElementsAre("v0", "v46340"));
  // The added V17 is column 46342 and clashes with v17, column 18 counting from 1, differing only
  // in case.
  try {
    load(header + ",V17\n" + row + ",1\n", s);
    ADD_FAILURE() << "no error";
  } catch (const ToolError& e) {
    EXPECT_THAT(e.what(), HasSubstr("duplicate column name \"V17\" (columns 18 "
                                    "and 46342"));
  }
}

TEST(ReadTable, NamesMatchIgnoringCaseAndComeBackAsTheHeaderSpellsThem) {
  Selection s;
  s.variables = {"HEIGHT", "Age"};
  s.freq = "count";
  s.weight = "W";
  // Count and w are matched by freq and weight as well as variables by name, all without regard to
  // case, and each is reported as the header writes it.
  Table t = load("Height,age,Count,w\n1,2,3,4\n", s);
  EXPECT_THAT(t.variables, ElementsAre("Height", "age"));
  EXPECT_EQ(t.freq, "Count");
  EXPECT_EQ(t.weight, "w");
  EXPECT_THAT(t.columns, ElementsAre("Height", "age", "Count", "w"));
}

TEST(ReadTable, ReservedColumnCanBeAnalysed) {
  Selection s;
  s.variables = {"_TYPE_", "b"};
  // _TYPE_ named by --var is read as a number; _NAME_ stays in columns but its text "n" is
  // missing.
  Table t = load("_TYPE_,_NAME_,b\n1,n,2\n", s);
  EXPECT_THAT(t.columns, ElementsAre("_TYPE_", "_NAME_", "b"));
  EXPECT_EQ(cells(t), values({1, NA, 2}));
}

TEST(ReadTable, BadAsMissingReadsTextAsMissingWithANote) {
  Selection s;
  s.variables = {"a"};
  s.weight = "w";
  s.bad_as_missing = true;
  // bad_as_missing covers the weight too. Notes come one per column in column order, each naming
  // the first text cell's line.
  Table t = load("a,w\n1,x\noops,2\nyikes,3\n", s);
  EXPECT_EQ(cells(t), values({1, NA, NA, 2, NA, 3}));
  EXPECT_THAT(t.notes,
              ElementsAre("column 1 (\"a\"): 2 cell(s) of text read as "
                          "missing (first on line 3: \"oops\")",
                          "column 2 (\"w\"): 1 cell(s) of text read as "
                          "missing (first on line 2: \"x\")"));
}

TEST(ReadTable, HeaderOnlyGivesNoRows) {
  Selection s;
  s.variables = {"a"};
  // A header with no data rows is not an error: row_count is 0 and rows is empty.
  Table t = load("a,b\n", s);
  EXPECT_EQ(t.row_count, 0u);
  EXPECT_THAT(t.rows, IsEmpty());
}

TEST(ReadTable, LargeInputAcrossManyChunks) {
  std::string text = "i,sq\n";
  for (int i = 0; i < 5000; ++i) {
    text += std::to_string(i) + "," + std::to_string(i * 0.25) + "\n";
  }
  // 13-byte chunks are shorter than many records, so rows cross chunk edges. std::to_string writes
  // i*0.25 with six decimals ("0.250000"), and quarters are exact in binary, so the values compare
  // exactly.
  Table t = load(text, Selection{}, 13);
  ASSERT_EQ(t.row_count, 5000u);
  // 5000 rows times 2 columns.
  ASSERT_EQ(t.rows.size(), 10000u);
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(t.rows[2 * i], i);
    ASSERT_EQ(t.rows[2 * i + 1], i * 0.25);
  }
}

// Each case fills the three Selection fields it names; message is compared whole with
// EXPECT_STREQ, not as a substring.
struct BadCase {
  const char* name;
  std::string text;
  std::vector<std::string> variables;
  std::string freq;
  std::string weight;
  const char* message;
};

TEST(ReadTable, BadDataIsOneLineNamingWhatIsWrong) {
  // The UTF-16 texts are built with explicit lengths 16 and 15 because their embedded NUL bytes
  // would otherwise end the string at the first one.
  const BadCase cases[] = {
      {"empty_file", "", {}, "", "", "t.csv: empty file: no header row"},
      {"blank_lines_only",
       "\n\r\n\n",
       {},
       "",
       "",
       "t.csv: empty file: no header row"},
      {"duplicate_name",
       "a,b,a\n1,2,3\n",
       {"b"},
       "",
       "",
       "t.csv:1: duplicate column name \"a\" (columns 1 and 3)"},
      {"duplicate_name_in_other_case",
       "\n\nHeight,b,height\n1,2,3\n",
       {"b"},
       "",
       "",
       "t.csv:3: duplicate column name \"height\" (columns 1 and 3, "
       "\"Height\" differing only in case)"},
      {"unknown_variable",
       "a,b\n1,2\n",
       {"a", "c"},
       "",
       "",
       "unknown variable \"c\": t.csv has no such column"},
      {"unknown_frequency",
       "a,b\n1,2\n",
       {"a"},
       "n",
       "",
       "unknown frequency variable \"n\": t.csv has no such column"},
      {"unknown_weight",
       "a,b\n1,2\n",
       {},
       "",
       "W",
       "unknown weight variable \"W\": t.csv has no such column"},
      {"short_row",
       "a,b,c\n1,2,3\n\n4,5\n",
       {"a"},
       "",
       "",
       "t.csv:4: 2 fields where the header has 3"},
      {"long_row",
       "a,b\n1,2,3\n",
       {"a"},
       "",
       "",
       "t.csv:2: 3 fields where the header has 2"},
      {"text_in_variable",
       "a,b\n1,2\n3,4 kg\n",
       {"a", "b"},
       "",
       "",
       "t.csv:3: column 2 (\"b\"): not a number: \"4 kg\""},
      {"out_of_range",
       "a,b\n1,2\n3,-1e400\n",
       {"a", "b"},
       "",
       "",
       "t.csv:3: column 2 (\"b\"): number beyond the range of a double: "
       "\"-1e400\""},
      {"text_in_frequency",
       "a,f\n1,two\n",
       {"a"},
       "f",
       "",
       "t.csv:2: column 2 (\"f\"): not a number: \"two\""},
      {"long_text_shortened",
       "a\n" + std::string(50, 'z') + "\n",
       {"a"},
       "",
       "",
       "t.csv:2: column 1 (\"a\"): not a number: "
       "\"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz...\""},
      {"no_numeric_column",
       "a,b\nx,y\n",
       {},
       "",
       "",
       "t.csv: no numeric column to analyse (name the variables with --var)"},
      // Nothing left to analyse: the likeliest cause is said.
      {"only_non_finite_values",
       "a,b\nnan,x\nNaN,y\n",
       {},
       "",
       "",
       "t.csv: no numeric column to analyse (name the variables with --var)"},
      {"tab_separated",
       "a\tb\n1\t2\n",
       {},
       "",
       "",
       "t.csv: no numeric column to analyse: the header is one field, "
       "\"a?b\": the fields are probably separated by tabs; give "
       "--delimiter tab"},
      {"semicolons_and_decimal_commas",
       "a;b\n1,5;2,5\n",
       {},
       "",
       "",
       "t.csv: no numeric column to analyse: the header is one field, "
       "\"a;b\": the fields are probably separated by ';'; give "
       "--delimiter ';'"},
      {"semicolon_file_with_a_variable_named",
       "a;b\n1;2\n",
       {"a"},
       "",
       "",
       "unknown variable \"a\": t.csv has no such column; the header is one "
       "field, \"a;b\": the fields are probably separated by ';'; give "
       "--delimiter ';'"},
      {"thousands_separators_everywhere",
       "a,b\n\"1,234,567\",\"2,000\"\n",
       {},
       "",
       "",
       "t.csv: no numeric column to analyse: column 1 (\"a\"): its cells "
       "look like numbers with thousands separators (and 1 more column(s) "
       "alike); numbers are read with a '.' before the decimals and no "
       "separators, so such cells are text"},
      {"utf16_little_endian",
       std::string("\xFF\xFE" "a\0,\0b\0\n\0" "1\0,\0" "2\0\n\0", 16),
       {},
       "",
       "",
       "t.csv: the file is UTF-16 (little-endian); save it as UTF-8 text"},
      {"utf16_without_byte_order_mark",
       std::string("\0a\0,\0b\0\n\0" "1\0,\0" "2\0\n", 15),
       {"a"},
       "",
       "",
       "t.csv: the file is not text: its first line holds NUL bytes, as "
       "UTF-16 or UTF-32 does; save it as UTF-8 text"},
  };
  // A fresh Selection per case keeps one case's fields from leaking into the next.
  for (const BadCase& c : cases) {
    Selection s;
    s.variables = c.variables;
    s.freq = c.freq;
    s.weight = c.weight;
    try {
      load(c.text, s);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const ToolError& e) {
      // Every case must fail with kExitData; a case that loads without throwing is reported by
      // name.
      EXPECT_EQ(e.status(), kExitData) << c.name;
      EXPECT_STREQ(e.what(), c.message) << c.name;
    }
  }
}

}  // namespace
}  // namespace zolcorr
