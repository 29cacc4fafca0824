#include "csv/csv_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#endif

#include "common/errors.h"
#include "common/input.h"
#include "../test_util.h"

namespace zolcorr {
namespace {

using ::testing::HasSubstr;

struct Record {
  int64_t line;
  std::vector<std::string> fields;
  bool operator==(const Record& o) const {
    return line == o.line && fields == o.fields;
  }
};

std::ostream& operator<<(std::ostream& os, const Record& r) {
  os << "line " << r.line << ":";
  for (const std::string& f : r.fields) os << " [" << f << "]";
  return os;
}

std::vector<Record> read_all(const std::string& text, char delimiter,
                             std::size_t chunk) {
  zolcorr_test::File f = zolcorr_test::file_with(text);
  CsvReader reader(f.get(), "in.csv", delimiter, chunk);
  std::vector<Record> records;
  while (reader.next_row()) {
    Record r{reader.line(), {}};
    for (std::size_t i = 0; i < reader.size(); ++i) {
      r.fields.emplace_back(reader.field(i));
    }
    records.push_back(r);
  }
  return records;
}

struct ReaderCase {
  const char* name;
  std::string text;
  char delimiter;
  std::vector<Record> expected;
};

std::vector<ReaderCase> reader_cases() {
  return {
      // Line ends.
      {"lf", "a,b\n1,2\n", ',', {{1, {"a", "b"}}, {2, {"1", "2"}}}},
      {"crlf", "a,b\r\n1,2\r\n", ',', {{1, {"a", "b"}}, {2, {"1", "2"}}}},
      {"lone_cr", "a,b\r1,2\r", ',', {{1, {"a", "b"}}, {2, {"1", "2"}}}},
      {"no_final_line_end",
       "a,b\n1,2",
       ',',
       {{1, {"a", "b"}}, {2, {"1", "2"}}}},
      {"empty_input", "", ',', {}},
      // Blank lines are skipped but counted.
      {"blank_lines", "a\n\n\r\n\nb\n\n", ',', {{1, {"a"}}, {5, {"b"}}}},
      // Empty fields.
      {"empty_fields", "a,,b\n,\n", ',', {{1, {"a", "", "b"}}, {2, {"", ""}}}},
      {"trailing_delimiter", "a,b,\n", ',', {{1, {"a", "b", ""}}}},
      {"quoted_empty", "\"\"\n", ',', {{1, {""}}}},
      // Quoting.
      {"quoted_delimiter", "\"x,y\",2\n", ',', {{1, {"x,y", "2"}}}},
      {"doubled_quotes",
       "\"he said \"\"hi\"\"\",z\n",
       ',',
       {{1, {"he said \"hi\"", "z"}}}},
      {"quoted_line_ends",
       "\"one\ntwo\r\nthree\",x\nnext,y\n",
       ',',
       {{1, {"one\ntwo\r\nthree", "x"}}, {4, {"next", "y"}}}},
      // In a file of CR line ends a CR inside quotes ends a line as well.
      {"quoted_lone_cr",
       "a,b\r\"one\rtwo\",x\rnext,y\r",
       ',',
       {{1, {"a", "b"}}, {2, {"one\rtwo", "x"}}, {4, {"next", "y"}}}},
      {"quoted_at_end_of_input", "a,\"b\"", ',', {{1, {"a", "b"}}}},
      {"quote_inside_unquoted",
       "5'10\",ab\"c\n",
       ',',
       {{1, {"5'10\"", "ab\"c"}}}},
      // Blanks: trimmed around unquoted fields, allowed around quoted ones,
      // kept inside quotes; a line of blanks is a blank line.
      {"blanks_trimmed", " a ,\tb \n", ',', {{1, {"a", "b"}}}},
      {"blanks_around_quotes",
       "  \" a,\" , \"b\"\t\n",
       ',',
       {{1, {" a,", "b"}}}},
      {"blank_line_at_end", "a\n1\n  \t\n", ',', {{1, {"a"}}, {2, {"1"}}}},
      {"blank_line_without_end", "a\n1\n ", ',', {{1, {"a"}}, {2, {"1"}}}},
      {"blank_lines_between", "a\n \n1\n", ',', {{1, {"a"}}, {3, {"1"}}}},
      {"space_delimiter_keeps_tabs",
       "a b\n\t1 2\n",
       ' ',
       {{1, {"a", "b"}}, {2, {"1", "2"}}}},
      // A byte order mark before the first (quoted) name is not part of it.
      {"bom_quoted_header",
       "\xEF\xBB\xBF\"a\",b\n1,2\n",
       ',',
       {{1, {"a", "b"}}, {2, {"1", "2"}}}},
      {"bom_only", "\xEF\xBB\xBF", ',', {}},
      {"bom_not_at_start", "a\n\xEF\xBB\xBF" "b\n", ',', {{1, {"a"}}, {2, {"\xEF\xBB\xBF" "b"}}}},
      // Other delimiters.
      {"semicolon",
       "a;b,c\n1;2,5\n",
       ';',
       {{1, {"a", "b,c"}}, {2, {"1", "2,5"}}}},
      {"tab",
       "a\tb\n\"1\t2\"\t3\n",
       '\t',
       {{1, {"a", "b"}}, {2, {"1\t2", "3"}}}},
  };
}

// Every case is read with chunks of 1, 2, 3 and 7 bytes as well as the
// usual size, so that every state meets a chunk boundary.
TEST(CsvReader, SplitsRecordsWhateverTheChunkSize) {
  for (const ReaderCase& c : reader_cases()) {
    for (std::size_t chunk : {std::size_t(1), std::size_t(2), std::size_t(3),
                              std::size_t(7), std::size_t(1) << 16}) {
      EXPECT_EQ(read_all(c.text, c.delimiter, chunk), c.expected)
          << c.name << " with chunks of " << chunk;
    }
  }
}

TEST(CsvReader, CountsBytesRead) {
  zolcorr_test::File f = zolcorr_test::file_with("a,b\n1,2\n3,4\n");
  CsvReader reader(f.get(), "in.csv", ',', 4);
  ASSERT_TRUE(reader.next_row());
  EXPECT_EQ(reader.bytes_read(), 4u);
  while (reader.next_row()) {
  }
  EXPECT_EQ(reader.bytes_read(), 12u);
}

struct MalformedCase {
  const char* name;
  std::string text;
  const char* message;  // what the error says, after "in.csv:"
};

TEST(CsvReader, MalformedQuotingIsBadData) {
  const MalformedCase cases[] = {
      {"unclosed", "a,b\n1,\"2\n3,4\n",
       "in.csv:2: quoted field not closed before the end of the input"},
      {"text_after_quote", "a,b\n\n\"1\"x,2\n",
       "in.csv:3: field 1: text after the closing quote of a quoted field"},
      {"text_after_quote_spanning", "a\n1,\"1\n2\"  x\n",
       "in.csv:3: field 2: text after the closing quote of a quoted field"},
  };
  for (const MalformedCase& c : cases) {
    for (std::size_t chunk : {std::size_t(1), std::size_t(64)}) {
      try {
        read_all(c.text, ',', chunk);
        ADD_FAILURE() << c.name << ": no error";
      } catch (const ToolError& e) {
        EXPECT_EQ(e.status(), kExitData) << c.name;
        EXPECT_STREQ(e.what(), c.message) << c.name;
      }
    }
  }
}

// A quote left open in a large file is found once the record outgrows the
// bound, with the line of the quote, whatever the chunk size; before, the
// field grew until memory ran out.
// A field closed past the bound is named alike: the bound was reached,
// whether or not a closing quote lies beyond it.
TEST(CsvReader, ARecordPastTheBoundNamesTheOpenQuote) {
  std::string rows;
  for (int i = 0; i < 4000; ++i) rows += "5,6\n";
  for (const std::string& text :
       {"a,b\n1,2\n3,\"4\n" + rows, "a,b\n1,2\n3,\"4\n" + rows + "\"\n7,8\n"}) {
    for (std::size_t chunk : {std::size_t(7), std::size_t(4096)}) {
      zolcorr_test::File f = zolcorr_test::file_with(text);
      CsvReader reader(f.get(), "in.csv", ',', chunk, 1 << 12);
      try {
        while (reader.next_row()) {
        }
        ADD_FAILURE() << "no error";
      } catch (const ToolError& e) {
        EXPECT_EQ(e.status(), kExitData);
        EXPECT_STREQ(e.what(),
                     "in.csv:3: a record longer than 0 MiB, the most one "
                     "record may hold: the quoted field opened on line 3 is "
                     "still open after that many bytes (a closing quote "
                     "missing, or a field that long)")
            << chunk;
      }
    }
  }
}

#if !defined(_WIN32)
// A file past 2 GiB (sparse, so it costs no disk) opens, reports its whole
// size and reads from its start: the input uses 64-bit offsets.
TEST(Input, AFilePastTwoGibibytesOpensWithItsSize) {
  char path[] = "/tmp/zolcorr-large-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const off_t tail = off_t(3) << 30;  // 3 GiB
  ASSERT_EQ(sizeof(off_t), 8u);
  ASSERT_EQ(pwrite(fd, "a\n", 2, 0), 2);
  ASSERT_EQ(pwrite(fd, "7\n", 2, tail), 2);
  close(fd);
  {
    Input input(path);
    EXPECT_EQ(input.size(), uint64_t(tail) + 2);
    CsvReader reader(input.file(), path, ',');
    ASSERT_TRUE(reader.next_row());
    ASSERT_EQ(reader.size(), 1u);
    EXPECT_EQ(reader.field(0), "a");
  }
  unlink(path);
}

// Opening a directory succeeds on Linux; reading it fails.
TEST(CsvReader, ReadFailureIsAnInputError) {
  std::FILE* f = std::fopen(".", "rb");
  ASSERT_NE(f, nullptr);
  CsvReader reader(f, "dir", ',');
  try {
    reader.next_row();
    ADD_FAILURE() << "no error";
  } catch (const ToolError& e) {
    EXPECT_EQ(e.status(), kExitNoInput);
    EXPECT_THAT(e.what(), HasSubstr("dir: cannot read"));
  }
  std::fclose(f);
}
#endif

}  // namespace
}  // namespace zolcorr
