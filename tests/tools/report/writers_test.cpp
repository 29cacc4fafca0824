// The four writers on hand-made reports: the JSON document's fields, order
// and bits, the CSV read back with the tool's own reader, the text layout and
// the heatmap's markup.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "common/errors.h"
#include "common/number.h"
#include "csv/csv_reader.h"
#include "report/report.h"
#include "../test_util.h"
#include "common/text.h"
#include "../xml_check.h"

namespace zolcorr {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using zolcorr_test::bits;
using zolcorr_test::show;
using json = nlohmann::ordered_json;

// Non-finite inputs that the writers must turn into JSON null or an empty CSV cell.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A successful request over three variables whose values need every digit.
Report sample() {
  Report r;
  r.source = "s.csv";
  r.dataset = "CSV.S";
  r.rows = 7;
  // The names hold a space, a double quote, a comma and a two-byte UTF-8 sequence, so CSV has to
  // quote them and JSON has to escape them.
  r.request.variables = {"a", "b \"q\"", "\xC3\xBC,c"};
  r.request.freq = "f";
  r.request.vardef = "DF";
  r.result = 0;
  r.pass = zol::Pass::blocked;
  r.block_rows = 4096;
  // The first message carries integer counts as arguments. The second carries doubles, including
  // 1.7976931348623157e308, the largest finite double, which must survive a JSON round trip
  // without becoming infinity.
  r.messages = {
      {3,
       {2, 7},
       {},
       "NOTE: 2 of the 7 observations read had a missing value."},
      {30, {}, {1.7976931348623157e308, 10.0}, "ERROR: too large."},
  };
  r.nobs = 5;
  r.sumwt = 5.5;
  r.divisor = 4;
  // 1/3 needs all 17 significant digits, and -1e-310 is subnormal. A writer that prints fewer
  // digits would change their bits.
  r.means = std::vector<double>{0.1, 1.0 / 3.0, -1e-310};
  r.stddevs = std::vector<double>{2.0 / 3.0, 1e300, 0.0};
  r.roots = std::vector<double>{1.5, 2e300, 0.0};
  // The lower triangle, row after row.
  r.packed_corr = std::vector<double>{1,        //
                                      0.2,  1,  //
                                      -0.3, 1.0000000000000002,
                                      1};
  // Six values, all integral except 5.5. CountsAreIntegersAndNegativeZeroKeepsItsSign checks how
  // each is printed.
  r.stats = std::array<double, 6>{7, 5, 9, 5, 7, 5.5};
  // Compared later as dumped text, so the JSON object must keep these two names in this order.
  r.host_calls = {{"read_op", 21}, {"view_mover", 20}};
  return r;
}

// A request that returned 108 after message 8.
Report refused() {
  // Starts from sample but leaves every optional statistic empty and the divisor at 0. The writers
  // must show the missing statistics as null or as empty cells.
  Report r = sample();
  r.result = 108;
  r.messages = {{8, {}, {}, "ERROR: The variance divisor is not positive."}};
  r.divisor = 0.0;
  r.means.reset();
  r.stddevs.reset();
  r.roots.reset();
  r.packed_corr.reset();
  r.stats.reset();
  return r;
}

// A step the host ended.
Report ended() {
  // Builds on refused, but with no result code, a step-end kind and reason, one printed line, and
  // the divisor reset as well.
  Report r = refused();
  r.result.reset();
  r.ended = zol::StepEnd::aborted;
  r.end_reason = "host_abort(9999, -1)";
  r.printed = {"ERROR: impossible vardef, was       XQ."};
  r.messages.clear();
  r.divisor.reset();
  return r;
}

// Compares bit patterns rather than values, so -0.0 against 0.0 or a last-digit rounding
// difference fails the check.
void expect_same_bits(const json& array, const std::vector<double>& values,
                      const char* what) {
  ASSERT_TRUE(array.is_array()) << what;
  ASSERT_EQ(array.size(), values.size()) << what;
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(bits(array[i].get<double>()), bits(values[i]))
        << what << "[" << i << "] " << array[i] << " vs " << show(values[i]);
  }
}

TEST(JsonWriter, FieldsInOrderWithEveryBit) {
  const Report r = sample();
  // ordered_json keeps keys in document order, so keys lists them in the order the writer emitted
  // them.
  json doc = json::parse(format_json(r));
  std::vector<std::string> keys;
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  EXPECT_THAT(
      keys,
      ElementsAre("result", "ended", "printed", "pass", "block_rows",
                  "variables", "messages", "nobs", "sumwt", "divisor", "means",
                  "stddevs", "roots", "corr", "stats", "dataset", "rows",
                  "freq", "weight", "vardef", "uncorrected", "host_calls"));
  EXPECT_EQ(doc["result"], 0);
  EXPECT_TRUE(doc["ended"].is_null());
  EXPECT_EQ(doc["printed"], json::array());
  EXPECT_EQ(doc["pass"], "blocked");
  EXPECT_EQ(doc["block_rows"], 4096);
  EXPECT_EQ(doc["variables"], json(r.request.variables));
  // nobs is a count but is stored as a double, so its bits are checked like any other value.
  EXPECT_EQ(bits(doc["nobs"].get<double>()), bits(5.0));
  EXPECT_EQ(bits(doc["sumwt"].get<double>()), bits(5.5));
  EXPECT_EQ(bits(doc["divisor"].get<double>()), bits(4.0));
  expect_same_bits(doc["means"], *r.means, "means");
  expect_same_bits(doc["stddevs"], *r.stddevs, "stddevs");
  expect_same_bits(doc["roots"], *r.roots, "roots");
  expect_same_bits(doc["stats"], {r.stats->begin(), r.stats->end()}, "stats");
  ASSERT_EQ(doc["corr"].size(), 3u);
  // corr is written as a full p by p matrix. Each row is compared with correlation(i, k) for every
  // k, so the upper half must mirror the packed lower triangle.
  for (std::size_t i = 0; i < 3; ++i) {
    expect_same_bits(
        doc["corr"][i],
        {r.correlation(i, 0), r.correlation(i, 1), r.correlation(i, 2)},
        "corr row");
  }
  EXPECT_EQ(doc["dataset"], "CSV.S");
  EXPECT_EQ(doc["rows"], 7);
  EXPECT_EQ(doc["freq"], "f");
  EXPECT_TRUE(doc["weight"].is_null());
  EXPECT_EQ(doc["vardef"], "DF");
  EXPECT_EQ(doc["uncorrected"], false);
  // Compared as dumped text, which also checks the order of host_calls.
  EXPECT_EQ(doc["host_calls"].dump(), R"({"read_op":21,"view_mover":20})");
}

TEST(JsonWriter, MessagesCarryCountsAsIntegersAndValuesAsNumbers) {
  json doc = json::parse(format_json(sample()));
  const json& m = doc["messages"];
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0]["number"], 3);
  // A count argument must arrive as a JSON integer, such as 2, not 2.0.
  EXPECT_TRUE(m[0]["args"][0].is_number_integer());
  EXPECT_EQ(m[0]["args"], json({2, 7}));
  EXPECT_EQ(m[0]["text"],
            "NOTE: 2 of the 7 observations read had a missing value.");
  EXPECT_EQ(m[1]["number"], 30);
  expect_same_bits(m[1]["args"], {1.7976931348623157e308, 10.0}, "args");
}

TEST(JsonWriter, ValuesThatAreNotFiniteAreNull) {
  Report r = sample();
  (*r.means)[0] = kNaN;
  (*r.stddevs)[1] = kInf;
  (*r.packed_corr)[4] = -kInf;  // (2, 1) and (1, 2)
  r.sumwt = kNaN;
  std::string text = format_json(r);
  // JSON has no nan or inf tokens. Writing them would make the document unparseable.
  EXPECT_THAT(text, Not(HasSubstr("nan")));
  EXPECT_THAT(text, Not(HasSubstr("inf")));
  json doc = json::parse(text);
  EXPECT_TRUE(doc["means"][0].is_null());
  EXPECT_TRUE(doc["stddevs"][1].is_null());
  // Packed index 4 is row 2, column 1 in the order (0,0), (1,0), (1,1), (2,0), (2,1), (2,2). The
  // full matrix therefore shows it again at [1][2].
  EXPECT_TRUE(doc["corr"][1][2].is_null());
  EXPECT_TRUE(doc["sumwt"].is_null());
  // The neighbouring finite mean is unaffected by the NaN beside it.
  EXPECT_EQ(doc["means"][1].get<double>(), 1.0 / 3.0);
}

TEST(JsonWriter, RefusedAndEndedRequestsHaveNullStatistics) {
  json refused_doc = json::parse(format_json(refused()));
  EXPECT_EQ(refused_doc["result"], 108);
  // The refused report keeps its divisor of 0, while ended reset the divisor, so that report shows
  // null.
  EXPECT_EQ(refused_doc["divisor"], 0.0);
  json ended_doc = json::parse(format_json(ended()));
  EXPECT_TRUE(ended_doc["result"].is_null());
  EXPECT_EQ(ended_doc["ended"], "abort");
  EXPECT_EQ(ended_doc["printed"],
            json({"ERROR: impossible vardef, was       XQ."}));
  EXPECT_TRUE(ended_doc["divisor"].is_null());
  for (const json* doc : {&refused_doc, &ended_doc}) {
    for (const char* key : {"means", "stddevs", "roots", "corr", "stats"}) {
      EXPECT_TRUE((*doc)[key].is_null()) << key;
    }
  }
}

// The CSV output, read back with the tool's reader.
std::vector<std::vector<std::string>> read_back(const std::string& text) {
  // The text goes through a temporary file and the tool's own comma-separated reader, so quoting
  // is judged by the rules the tool itself parses with.
  zolcorr_test::File f = zolcorr_test::file_with(text);
  CsvReader reader(f.get(), "out.csv", ',');
  std::vector<std::vector<std::string>> rows;
  while (reader.next_row()) {
    rows.emplace_back();
    for (std::size_t i = 0; i < reader.size(); ++i) {
      rows.back().emplace_back(reader.field(i));
    }
  }
  return rows;
}

double number(const std::string& cell) {
  // Starts as NaN, so a cell that fails to parse gives bits no expected value has.
  double v = kNaN;
  EXPECT_EQ(parse_cell(cell, v), CellKind::number) << cell;
  return v;
}

// Names as JSON, the text report and the heatmap show them: JSON strings
// stay valid UTF-8, text stays on its line, and two different names never
// look the same (a backslash doubled, a byte outside UTF-8 as \xHH); CSV
// carries them byte for byte.
TEST(Writers, NamesAreEscapedAndStayDistinct) {
  struct Case {
    std::string name;
    std::string json;  // the string JSON gives back
    std::string text;  // as the text report shows it
  };
  // The cases come in pairs that would look alike if escaping were ambiguous: a real tab against a
  // backslash followed by t, a real newline against a backslash followed by n. Bytes that are not
  // valid UTF-8, including the truncated lead byte in "cut\xC3", become the text \xhh. A valid
  // two-byte sequence passes through unchanged in both forms.
  const std::vector<Case> cases = {
      {"tab\there", "tab\there", "tab\\there"},
      {"tab\\there", "tab\\\\there", "tab\\\\there"},
      {"nl\nx", "nl\nx", "nl\\nx"},
      {"nl\\nx", "nl\\\\nx", "nl\\\\nx"},
      {"quote\"q", "quote\"q", "quote\"q"},
      {"ctl\x01", "ctl\x01", "ctl\\x01"},
      {"bad\xFF", "bad\\xff", "bad\\xff"},
      {"bad\xFE", "bad\\xfe", "bad\\xfe"},
      {"cut\xC3", "cut\\xc3", "cut\\xc3"},
      {"\xC3\xBC", "\xC3\xBC", "\xC3\xBC"},
  };
  Report r = sample();
  r.request.variables.clear();
  std::vector<std::string> json_names, text_names;
  for (const Case& c : cases) {
    r.request.variables.push_back(c.name);
    json_names.push_back(c.json);
    text_names.push_back(c.text);
  }
  const std::size_t p = cases.size();
  // For p = 10, the packed triangle holds 10 * 11 / 2 = 55 values.
  r.packed_corr = std::vector<double>(p * (p + 1) / 2, 0.5);
  r.means = r.stddevs = r.roots = std::vector<double>(p, 1.0);
  // The by name and the group key contain a byte outside UTF-8 and a backslash, so they go through
  // the same escaping as the variable names.
  r.by = {"g\xFF"};
  r.group = {"k\\n"};
  json doc = json::parse(format_json(r));
  EXPECT_EQ(doc["variables"].get<std::vector<std::string>>(), json_names);
  // Escaping must never merge two names: all ten JSON strings stay distinct.
  EXPECT_EQ(doc["group"], json({{"g\\xff", "k\\\\n"}}));
  std::set<std::string> distinct(json_names.begin(), json_names.end());
  EXPECT_EQ(distinct.size(), p);

  const std::string text = format_text(r);
  std::string joined;
  // The text report lists the variables on one line, separated by single spaces.
  for (const std::string& t : text_names) joined += (joined.empty() ? "" : " ") + t;
  EXPECT_THAT(text, HasSubstr("Variables     " + joined + "\n"));
  EXPECT_THAT(text, HasSubstr("Group         g\\xff=k\\\\n\n"));
  distinct = std::set<std::string>(text_names.begin(), text_names.end());
  EXPECT_EQ(distinct.size(), p);

  const std::string svg = format_svg(r);
  // An empty string from xml_error means the SVG parsed as XML.
  EXPECT_EQ(zolcorr_test::xml_error(svg), "");
  EXPECT_THAT(svg, HasSubstr(">bad\\xff</text>"));
  EXPECT_THAT(svg, HasSubstr(">nl\\\\nx</text>"));

  auto rows = read_back(format_csv(r));
  ASSERT_FALSE(rows.empty());
  // Here the variable names start at column 6, one later than in OneRowPerVariableWithEveryBit,
  // where by is unset. They must match the raw bytes exactly.
  EXPECT_EQ(std::vector<std::string>(rows[0].begin() + 6, rows[0].end()),
            r.request.variables);
}

TEST(CsvWriter, OneRowPerVariableWithEveryBit) {
  const Report r = sample();
  auto rows = read_back(format_csv(r));
  // One header row, then one row for each of the three variables.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_THAT(rows[0], ElementsAre("variable", "n", "sumwt", "mean", "stddev",
                                   "a", "b \"q\"", "\xC3\xBC,c"));
  for (std::size_t j = 0; j < 3; ++j) {
    const auto& row = rows[j + 1];
    ASSERT_EQ(row.size(), 8u);
    EXPECT_EQ(row[0], r.request.variables[j]);
    // Every row repeats the same n and sum of weights.
    EXPECT_EQ(bits(number(row[1])), bits(r.nobs));
    EXPECT_EQ(bits(number(row[2])), bits(r.sumwt));
    EXPECT_EQ(bits(number(row[3])), bits((*r.means)[j])) << row[3];
    EXPECT_EQ(bits(number(row[4])), bits((*r.stddevs)[j])) << row[4];
    for (std::size_t k = 0; k < 3; ++k) {
      // Columns 5 onward hold variable j's whole correlation row, taken from both halves of the
      // mirrored matrix.
      EXPECT_EQ(bits(number(row[5 + k])), bits(r.correlation(j, k)));
    }
  }
}

TEST(CsvWriter, MissingStatisticsAreEmptyCells) {
  auto rows = read_back(format_csv(refused()));
  ASSERT_EQ(rows.size(), 4u);
  // A refused report still gives n and the sum of weights, in shortest form ("5", "5.5"). The
  // mean, the deviation and the three correlations are empty.
  EXPECT_THAT(rows[1], ElementsAre("a", "5", "5.5", "", "", "", "", ""));
  Report r = sample();
  (*r.means)[2] = kNaN;
  rows = read_back(format_csv(r));
  // A single NaN mean also becomes an empty cell, in row 3, column 3 (the third variable's mean).
  EXPECT_EQ(rows[3][3], "");
}

TEST(TextWriter, ReportsTheRequestMessagesAndAlignedTables) {
  const std::string text = format_text(sample());
  EXPECT_THAT(text, HasSubstr("Data set      CSV.S (s.csv, 7 rows)\n"));
  EXPECT_THAT(text, HasSubstr("Frequency     f\n"));
  EXPECT_THAT(
      text,
      HasSubstr("Vardef        DF (divisor N - 1), corrected for the mean\n"));
  EXPECT_THAT(text, HasSubstr("Pass          blocked, 4096 rows per block\n"));
  std::size_t first = text.find("NOTE: 2 of the 7");
  std::size_t second = text.find("ERROR: too large.");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  // Messages appear in the order they were recorded.
  EXPECT_LT(first, second);
  EXPECT_THAT(text, HasSubstr("Divisor       4\n"));

  // Each table's lines have one length, so the columns line up.
  for (const char* heading : {"\nVariable  ", "\nCorrelations\n"}) {
    std::size_t at = text.find(heading);
    ASSERT_NE(at, std::string::npos) << heading;
    // For the variable table, the heading line itself is the first of the four lines checked, so
    // the search skips only the newline. For correlations, the four lines start after the heading:
    // the column header and three rows.
    at += heading[1] == 'V' ? 1 : std::string(heading).size();
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < 4; ++i) {
      std::size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    for (const std::string& l : lines) {
      // Every line of a table must have the same length in characters; the third name holds a
      // multi-byte character.
      EXPECT_EQ(characters(l), characters(lines[0])) << "[" << l << "]";
    }
  }
  // The means show 1/3 with seven decimals and 1e300 in exponent form. Correlations show four
  // decimals.
  EXPECT_THAT(text, HasSubstr("0.3333333"));
  EXPECT_THAT(text, HasSubstr("1e+300"));
  EXPECT_THAT(text, HasSubstr("-0.3000"));
  EXPECT_THAT(text, HasSubstr("1.0000"));
}

TEST(TextWriter, RefusedAndEndedRequests) {
  std::string text = format_text(refused());
  EXPECT_THAT(text,
              HasSubstr("Result        108: no result could be formed\n"));
  EXPECT_THAT(text, HasSubstr("ERROR: The variance divisor is not positive."));
  EXPECT_THAT(text, Not(HasSubstr("Correlations")));
  text = format_text(ended());
  EXPECT_THAT(text, HasSubstr("Result        none: the host ended the step "
                              "(abort: host_abort(9999, -1))\n"));
  // Printed lines from an ended step are indented by two spaces.
  EXPECT_THAT(text, HasSubstr("  ERROR: impossible vardef, was       XQ.\n"));
}

// Faults of the text layout, each with what the report must and must not
// show.
TEST(TextWriter, LayoutAtTheEdges) {
  struct Case {
    const char* what;
    std::function<void(Report&)> change;
    std::vector<std::string> shown;
    std::vector<std::string> not_shown;
  };
  // In the tiny-negative case, row a reads 1, then packed index 1, the pair (1,0), as 0.0000, then
  // index 3, the pair (2,0) = -0.3, as -0.3000. The value -1e-9 rounds to zero and must not print
  // as -0.0000.
  const std::vector<Case> cases = {
      {"a refused request's sum of weights keeps its blank",
       [](Report& r) {
         r = refused();
         // The value 0 is still separated from its label, so "Sum of weights 0" never runs
         // together.
         r.sumwt = 0;
       },
       {"\nSum of weights 0\n"},
       {"weights0"}},
      {"a tiny negative correlation shows no sign",
       [](Report& r) { (*r.packed_corr)[1] = -1e-9; },
       {"\na            1.0000   0.0000  -0.3000\n"},
       {"-0.0000"}},
      {"negative zero shows no sign",
       [](Report& r) { (*r.packed_corr)[1] = -0.0; },
       {"   0.0000"},
       {"-0.0000"}},
      {"a mean, deviation or covariance of negative zero shows no sign",
       [](Report& r) {
         r.means = std::vector<double>{-0.0, 1, 2};
         r.stddevs = std::vector<double>{1, -0.0, 2};
         // A packed covariance for three variables takes 3 * 4 / 2 = 6 values. Setting it makes
         // the Covariances table appear.
         r.packed_cov = std::vector<double>{-0.0, 1, 1, 1, 1, 1};
       },
       {"\nCovariances\n"},
       {" -0 ", " -0\n"}},
      {"control characters in names are escaped wherever names appear",
       [](Report& r) {
         // Newline, tab, ESC, carriage return and DEL must each appear escaped wherever names are
         // shown: the variable line, the frequency, the source in the data set line, and the table
         // row labels.
         r.request.variables = {"a\nb", "c\td", "e\x1b[31mf"};
         r.request.freq = "f\rg";
         r.source = "in\x7f.csv";
       },
       {"Variables     a\\nb c\\td e\\x1b[31mf\n", "Frequency     f\\rg\n",
        "(in\\x7f.csv, 7 rows)", "\na\\nb      ", "\ne\\x1b[31mf  "},
       {"a\nb", "\x1b", "\t", "\r"}},
      {"the divisor each code selects",
       [](Report& r) {
         r.request.vardef = "WDF";
         // WDF with uncorrected set selects the sum of weights as divisor and drops the mean
         // correction.
         r.request.uncorrected = true;
       },
       {"Vardef        WDF (divisor sum of weights), uncorrected\n"},
       {}},
      {"a code the module rejects, passed as it stands",
       [](Report& r) {
         r = ended();
         // The ended report is reused, so an unknown code is shown together with a step the host
         // ended.
         r.request.vardef = "XQ";
       },
       {"Vardef        XQ (a code the module rejects)"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh sample, so no change leaks into the next case.
    Report r = sample();
    c.change(r);
    const std::string text = format_text(r);
    for (const std::string& s : c.shown) EXPECT_THAT(text, HasSubstr(s));
    for (const std::string& s : c.not_shown) {
      EXPECT_THAT(text, Not(HasSubstr(s)));
    }
  }
}

TEST(JsonWriter, CountsAreIntegersAndNegativeZeroKeepsItsSign) {
  Report r = sample();
  // 2e7 must print as the integer 20000000, not in exponent form.
  r.nobs = 2e7;
  r.sumwt = 9007199254740994.0;  // 2^53 + 2: beyond the plain integers
  // -0.0 must print as -0.0 so it keeps its sign. 1e300 and the smallest subnormal, 5e-324, use
  // exponent form.
  r.means = std::vector<double>{-0.0, 1e300, 5e-324};
  const std::string text = format_json(r);
  EXPECT_THAT(text, HasSubstr("\"nobs\": 20000000,"));
  EXPECT_THAT(text, HasSubstr("\"sumwt\": 9007199254740994,"));
  EXPECT_THAT(text, HasSubstr("\"means\": [-0.0, 1e+300, 5e-324],"));
  EXPECT_THAT(text, HasSubstr("\"stats\": [7, 5, 9, 5, 7, 5.5],"));
}

#if !defined(_WIN32)
// What Python's json module reads back from the document, as the bits of
// the doubles that arrive: -0.0 must not turn into the integer 0.
TEST(JsonWriter, PythonReadsBackEveryBit) {
  // The exit status is nonzero when python3 is absent or cannot import json; the test is then
  // skipped.
  if (std::system("python3 -c 'import json' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no python3 to read the JSON with";
  }
  Report r = sample();
  const std::vector<double> values = {
      -0.0, 9007199254740994.0, 1e300, 5e-324, 0.1, -1e-310};
  r.means = values;
  r.nobs = 2e7;
  const std::string path =
      (std::filesystem::temp_directory_path() / "zolcorr_python_json.json")
          .string();
  std::ofstream(path, std::ios::binary) << format_json(r);
  // For each mean, then for nobs, the script prints the 16 hex digits of the double's bits.
  // float(v) turns a value Python read as an integer into a double, so -0.0 read as 0 would show
  // as all zero bits.
  const std::string command =
      "python3 -c 'import json, struct, sys\n"
      "doc = json.load(open(sys.argv[1]))\n"
      "for v in doc[\"means\"] + [doc[\"nobs\"]]:\n"
      "    print(\"%016x\" % struct.unpack(\"<Q\", struct.pack(\"<d\", "
      "float(v)))[0])\n' " +
      path;
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<uint64_t> read_back;
  char line[64];
  while (std::fgets(line, sizeof line, pipe)) {
    read_back.push_back(std::strtoull(line, nullptr, 16));
  }
  EXPECT_EQ(pclose(pipe), 0);
  std::filesystem::remove(path);
  // One line for each of the six means, plus one for nobs.
  ASSERT_EQ(read_back.size(), values.size() + 1);
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(read_back[i], bits(values[i])) << show(values[i]);
  }
  EXPECT_EQ(read_back.back(), bits(2e7));
}
#endif

// A document far larger than the sink's buffer arrives in pieces and whole,
// byte for byte what the string form holds; a stream that refuses it is an
// output error naming the destination.
TEST(Sink, LargeDocumentsStreamInPiecesUnchanged) {
  Report r = sample();
  // With 150 variables, the packed triangle holds 150 * 151 / 2 = 11325 values, which makes each
  // format's output larger than 200000 bytes.
  const std::size_t p = 150;
  r.request.variables.clear();
  for (std::size_t i = 0; i < p; ++i)
    r.request.variables.push_back("v" + std::to_string(i));
  r.means = std::vector<double>(p, 0.1);
  r.stddevs = std::vector<double>(p, 1.0 / 3.0);
  r.roots = std::vector<double>(p, 2.0 / 3.0);
  r.packed_corr = std::vector<double>(p * (p + 1) / 2, -0.123456789012345);
  using Writer = void (*)(const Report&, Sink&);
  using Formatter = std::string (*)(const Report&);
  const std::vector<std::pair<Writer, Formatter>> writers = {
      {write_text, format_text},
      {write_json, format_json},
      {write_csv, format_csv},
      {write_svg, format_svg}};
  // Each streaming writer is compared with the formatter that builds the same output as one
  // string.
  for (const auto& [write, format] : writers) {
    const std::string whole = format(r);
    ASSERT_GT(whole.size(), 200000u);
    zolcorr_test::File f(std::tmpfile());
    ASSERT_TRUE(f);
    Sink sink(f.get(), "streamed");
    write(r, sink);
    // Checked before finish: the buffer held less than half the document, so pieces were written
    // to the file along the way.
    EXPECT_LT(sink.buffer().size(), 100000u);  // never held whole
    // Writes out whatever is still buffered, so the file holds the complete document before
    // rewind.
    sink.finish();
    std::rewind(f.get());
    std::string streamed;
    char buffer[4096];
    for (std::size_t n;
         (n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0;) {
      streamed.append(buffer, n);
    }
    EXPECT_TRUE(streamed == whole);
  }
#if !defined(_WIN32)
  // /dev/full opens for writing but fails every write where it exists. The failure must surface as
  // a ToolError naming the destination.
  std::FILE* full = std::fopen("/dev/full", "wb");
  if (full != nullptr) {
    Sink sink(full, "/dev/full");
    try {
      write_json(r, sink);
      // finish sits inside the try because the failing write may only happen when the last
      // buffered piece is flushed.
      sink.finish();
      ADD_FAILURE() << "no error";
    } catch (const ToolError& e) {
      EXPECT_EQ(e.status(), kExitCantCreate);
      EXPECT_THAT(e.what(), HasSubstr("/dev/full: cannot write: "));
    }
    std::fclose(full);
  }
#endif
}

// Three variables with correlations at both ends of the scale and at 0.
Report heatmap_sample() {
  Report r = sample();
  // Each name holds a character XML requires escaping: <, > and & or an apostrophe.
  r.request.variables = {"x<1>", "y & z", "'w'"};
  // Packed values: (1,0) = -1, (2,0) = 0 and (2,1) = 0.5, so the scale's both ends, its middle and
  // a point between all appear.
  r.packed_corr = std::vector<double>{1,      //
                                      -1, 1,  //
                                      0,  0.5, 1};
  return r;
}

TEST(SvgWriter, WellFormedWithEscapedNames) {
  const std::string svg = format_svg(heatmap_sample());
  EXPECT_EQ(zolcorr_test::xml_error(svg), "");
  EXPECT_THAT(svg, HasSubstr(">x&lt;1&gt;</text>"));
  EXPECT_THAT(svg, HasSubstr(">y &amp; z</text>"));
  EXPECT_THAT(svg, HasSubstr(">&apos;w&apos;</text>"));
  EXPECT_THAT(svg, HasSubstr("Correlations, CSV.S"));
}

TEST(SvgWriter, OneColouredCellPerPairWithItsValue) {
  const std::string svg = format_svg(heatmap_sample());
  std::size_t begin = svg.find("<g id=\"cells\"");
  std::size_t end = svg.find("</g>", begin);
  ASSERT_NE(begin, std::string::npos);
  const std::string cells = svg.substr(begin, end - begin);
  // A cell's square with its fill, then its text with the value.
  std::regex cell(R"re(<rect [^>]*fill="(#[0-9a-f]{6})"[^>]*>)re"
                  R"re(<title>[^<]*</title></rect>\n)re"
                  R"re(<text [^>]*>([^<]*)</text>)re");
  std::vector<std::string> fills;
  std::vector<std::string> labels;
  for (auto it = std::sregex_iterator(cells.begin(), cells.end(), cell);
       it != std::sregex_iterator(); ++it) {
    fills.push_back((*it)[1]);
    labels.push_back((*it)[2]);
  }
  // Labels run row by row over the full 3 by 3 matrix, with two decimals.
  EXPECT_THAT(labels, ElementsAre("1.00", "-1.00", "0.00",  //
                                  "-1.00", "1.00", "0.50",  //
                                  "0.00", "0.50", "1.00"));
  // -1 and 1 take the scale's ends, 0 its near-white middle, and 0.5
  // lies between the middle and the red end.
  EXPECT_EQ(fills[0], "#b2182b");
  // fills[1] is cell (0,1), which is -1, the blue end. fills[2] is cell (0,2), which is 0.
  EXPECT_EQ(fills[1], "#2166ac");
  EXPECT_EQ(fills[2], "#f7f7f7");
  // fills[5] and fills[7] are cells (1,2) and (2,1), both 0.5, so the mirrored cells must share a
  // colour.
  EXPECT_EQ(fills[5], fills[7]);
  EXPECT_NE(fills[5], fills[0]);
  EXPECT_NE(fills[5], fills[2]);
}

TEST(SvgWriter, LegendRunsFromMinusOneToOne) {
  const std::string svg = format_svg(heatmap_sample());
  std::size_t legend = svg.find("<g id=\"legend\">");
  ASSERT_NE(legend, std::string::npos);
  const std::string rest = svg.substr(legend);
  EXPECT_THAT(rest, HasSubstr("fill=\"url(#scale)\""));
  std::size_t last = 0;
  // The labels must appear in document order from 1 down to -1; each is found after the one before
  // it.
  for (const char* label : {">1<", ">0.5<", ">0<", ">-0.5<", ">-1<"}) {
    std::size_t at = rest.find(label);
    ASSERT_NE(at, std::string::npos) << label;
    EXPECT_GT(at, last) << label;
    last = at;
  }
}

TEST(SvgWriter, RefusesAReportWithoutCorrelations) {
  // The refused report has no correlations, so no heatmap can be drawn and the call throws.
  EXPECT_THROW(format_svg(refused()), std::logic_error);
}

// Small multiples for --by: a panel per group in order, headed by its
// escaped key, an empty panel that says why for a group without
// correlations, one legend, ids used once, and everything inside the
// picture with the legend right of every panel.
// A heatmap past what it can show legibly is still written, with a note
// of its size first; an ordinary one gets none.
TEST(SvgWriter, AHeatmapTooLargeToReadIsNoted) {
  struct Case {
    const char* what;
    std::size_t variables;
    std::size_t groups;  // 0: without --by
    std::string note;    // part of the note; empty: none
  };
  // The case one past kHeatmapLegibleVariables uses 201 variables, giving 201 * 201 = 40,401
  // cells. The last case has 2 * 2 cells in each of 40,000 panels, giving 160,000 cells.
  const Case cases[] = {
      {"a few variables", 3, 0, ""},
      {"as many variables as can be read", kHeatmapLegibleVariables, 0, ""},
      {"one variable more", kHeatmapLegibleVariables + 1, 0,
       "with 40,401 cells (201 variables), about 8 MB"},
      {"a few groups", 2, 100, ""},
      {"groups past the widest image", 2, 40000,
       "160,000 cells (2 variables, 40,000 panels)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Report r = sample();
    r.request.variables.clear();
    for (std::size_t i = 0; i < c.variables; ++i) {
      r.request.variables.push_back("v" + std::to_string(i));
    }
    // Every correlation is 0.5. Only the size matters for the note.
    r.packed_corr = std::vector<double>(c.variables * (c.variables + 1) / 2, 0.5);
    std::vector<Report> reports;
    // Without by there is one report. With by, each group is a copy that differs only in its key.
    if (c.groups == 0) {
      reports.push_back(r);
    } else {
      r.by = {"g"};
      for (std::size_t k = 0; k < c.groups; ++k) {
        r.group = {std::to_string(k)};
        reports.push_back(r);
      }
    }
    const std::string note = heatmap_note(reports);
    if (c.note.empty()) {
      EXPECT_EQ(note, "");
    } else {
      EXPECT_THAT(note, AllOf(HasSubstr(c.note),
                              HasSubstr("more than a heatmap can show")));
    }
  }
}

TEST(SvgWriter, GroupsGetOnePanelEachAndShareTheLegend) {
  // Two panels with correlations surround a refused report and an ended one, so both kinds of
  // empty panel appear between drawn ones.
  std::vector<Report> reports = {heatmap_sample(), refused(), ended(),
                                 heatmap_sample()};
  const char* keys[] = {"<x & \"y\">", "b", "c", "d"};
  for (std::size_t k = 0; k < reports.size(); ++k) {
    // refused and ended keep sample's names, so all four panels are given the three heatmap names.
    reports[k].request.variables = heatmap_sample().request.variables;
    reports[k].by = {"g"};
    reports[k].group = {keys[k]};
  }
  // A Sink made without a file keeps the output, which text() returns.
  Sink out;
  write_svg_groups(reports, out);
  const std::string svg = out.text();
  EXPECT_EQ(zolcorr_test::xml_error(svg), "");

  std::vector<std::size_t> heads;
  for (const char* head :
       {">g=&lt;x &amp; &quot;y&quot;&gt;</text>", ">g=b</text>", ">g=c</text>",
        ">g=d</text>"}) {
    heads.push_back(svg.find(head));
    ASSERT_NE(heads.back(), std::string::npos) << head;
  }
  // Panels appear in the order the reports were given.
  EXPECT_TRUE(std::is_sorted(heads.begin(), heads.end()));
  // The refused panel says why it is empty, gives result 108, and has no cells group.
  EXPECT_THAT(svg.substr(heads[1], heads[2] - heads[1]),
              AllOf(HasSubstr("no correlations"), HasSubstr("(result 108)"),
                    Not(HasSubstr("-cells"))));
  EXPECT_THAT(svg.substr(heads[2], heads[3] - heads[2]),
              HasSubstr("(the step was ended)"));
  // Panels are numbered from 1, so group1 and group4 are the two reports that have correlations.
  for (const char* id : {"group1-cells", "group4-cells"}) {
    const std::size_t at = svg.find(std::string("<g id=\"") + id + "\"");
    ASSERT_NE(at, std::string::npos) << id;
    const std::string cells = svg.substr(at, svg.find("</g>", at) - at);
    std::size_t squares = 0;
    for (std::size_t i = cells.find("<rect"); i != std::string::npos;
         i = cells.find("<rect", i + 1)) {
      ++squares;
    }
    // Three variables give 3 * 3 = 9 squares per panel.
    EXPECT_EQ(squares, 9u) << id;
  }

  std::set<std::string> ids;
  const std::regex id_attribute(R"re( id="([^"]*)")re");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), id_attribute);
       it != std::sregex_iterator(); ++it) {
    // insert returns false for an id already seen, so any repeated id fails the test.
    EXPECT_TRUE(ids.insert((*it)[1]).second) << "id used twice: " << (*it)[1];
  }
  EXPECT_EQ(ids.count("legend"), 1u);

  std::smatch size;
  ASSERT_TRUE(std::regex_search(
      svg, size, std::regex(R"re(<svg [^>]*width="([0-9.]+)" height="([0-9.]+)")re")));
  const double width = std::stod(size[1]);
  const double height = std::stod(size[2]);
  // Matches only rects whose x, y, width and height come first and in that order. The tail capture
  // holds the remaining attributes, such as the fill.
  const std::regex rect(
      R"re(<rect x="([0-9.]+)" y="([0-9.]+)" width="([0-9.]+)" height="([0-9.]+)"([^>]*)>)re");
  double panels_right = 0;
  double legend_left = 0;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), rect);
       it != std::sregex_iterator(); ++it) {
    const double x = std::stod((*it)[1]), w = std::stod((*it)[3]);
    EXPECT_LE(x + w, width);
    EXPECT_LE(std::stod((*it)[2]) + std::stod((*it)[4]), height);
    // The legend's rect is the one filled with the scale gradient; every other matched rect
    // belongs to a panel.
    if ((*it)[5].str().find("url(#scale)") != std::string::npos) {
      legend_left = x;
    } else {
      panels_right = std::max(panels_right, x + w);
    }
  }
  // The legend must start to the right of the right edge of every panel rect.
  EXPECT_GT(legend_left, panels_right);

  EXPECT_THROW(format_svg(refused()), std::logic_error);
  Sink none;
  // A set of groups in which no panel has correlations is refused just like a single refused
  // report.
  EXPECT_THROW(write_svg_groups({reports[1], reports[2]}, none),
               std::logic_error);
}

}  // namespace
}  // namespace zolcorr
