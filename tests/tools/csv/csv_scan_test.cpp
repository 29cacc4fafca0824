// The record scanner's quick path for records without quotes against its
// general scan: the same records, fields, lines and positions on random
// buffers of every character the rules treat apart.
#include "csv/csv_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zolcorr {
namespace {

// Everything one next() reports.
struct Step {
  RecordScanner::Result result;
  std::vector<std::string> fields;
  int64_t record_line, lines, open_quote_line, error_line;
  std::size_t position;
  bool pending_lf;
  std::string error;

  bool operator==(const Step& o) const {
    return result == o.result && fields == o.fields &&
           record_line == o.record_line && lines == o.lines &&
           open_quote_line == o.open_quote_line &&
           error_line == o.error_line && position == o.position &&
           pending_lf == o.pending_lf && error == o.error;
  }
};

std::vector<Step> scan_all(const std::string& text, char delimiter,
                           bool plain_records, bool at_end, bool skip_lf) {
  RecordScanner scanner(delimiter, plain_records);
  scanner.reset(text.data(), text.size(), at_end, skip_lf);
  std::vector<Step> steps;
  for (;;) {
    Step s{};
    s.result = scanner.next();
    if (s.result == RecordScanner::Result::record) {
      for (std::string_view f : scanner.fields()) s.fields.emplace_back(f);
      s.record_line = scanner.record_line();
    }
    if (s.result == RecordScanner::Result::error) {
      s.error = scanner.error().message;
      s.error_line = scanner.error().line;
    }
    s.lines = scanner.lines();
    s.position = scanner.position();
    s.pending_lf = scanner.pending_lf();
    s.open_quote_line = scanner.open_quote_line();
    steps.push_back(s);
    if (s.result != RecordScanner::Result::record) return steps;
  }
}

// A buffer of `length` characters: mostly values and delimiters, with
// `rare` in a tenth of the places (blanks, line ends, quotes, the other
// delimiters).
std::string random_text(std::mt19937& random, std::size_t length,
                        char delimiter) {
  const std::string common = std::string("0123456789.-e") + delimiter;
  const std::string rare = " \t\n\r\"\n,;\t";
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    const bool odd = random() % 10 == 0;
    const std::string& from = odd ? rare : common;
    text += from[random() % from.size()];
  }
  return text;
}

TEST(RecordScanner, QuickPathGivesWhatTheGeneralScanGives) {
  std::mt19937 random(2024);
  for (char delimiter : {',', ';', '\t'}) {
    for (int round = 0; round < 3000; ++round) {
      const std::string text =
          random_text(random, random() % 120, delimiter);
      for (int flags = 0; flags < 4; ++flags) {
        const bool at_end = flags & 1;
        const bool skip_lf = flags & 2;
        const std::vector<Step> quick =
            scan_all(text, delimiter, true, at_end, skip_lf);
        const std::vector<Step> general =
            scan_all(text, delimiter, false, at_end, skip_lf);
        ASSERT_TRUE(quick == general)
            << "delimiter '" << delimiter << "', at_end " << at_end
            << ", skip_lf " << skip_lf << ", text \"" << text << "\"";
      }
    }
  }
}

// Records longer than the quick path's sixteen-byte windows, fields ending
// on and across their edges, and the cases it leaves to the general scan.
TEST(RecordScanner, QuickPathRecords) {
  struct Case {
    const char* text;
    std::vector<std::vector<std::string>> records;
  };
  const Case cases[] = {
      {"1234567890123456,7\n", {{"1234567890123456", "7"}}},
      {"123456789012345,\r\n8", {{"123456789012345", ""}, {"8"}}},
      {" a ,\tb\t, c\r", {{"a", "b", "c"}}},
      {"x,\"y\"\nz", {{"x", "y"}, {"z"}}},
      {"abcdefghijklmnopqrstuvwxyz0123456789,1", {{"abcdefghijklmnopqrstuvwxyz0123456789", "1"}}},
  };
  for (const Case& c : cases) {
    const std::vector<Step> steps = scan_all(c.text, ',', true, true, false);
    ASSERT_EQ(steps.size(), c.records.size() + 1) << c.text;
    for (std::size_t r = 0; r < c.records.size(); ++r) {
      EXPECT_EQ(steps[r].fields, c.records[r]) << c.text;
    }
    EXPECT_TRUE(steps == scan_all(c.text, ',', false, true, false)) << c.text;
  }
}

}  // namespace
}  // namespace zolcorr
