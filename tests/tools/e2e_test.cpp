// zolcorr run as a user runs it: the built program with the module beside
// it, on files in a scratch directory, its exit status, standard output,
// standard error and the files it leaves. The statistics are checked two
// ways: bit for bit against the same request made in this process through
// the stand-in host (so the tool passes the request and prints the results
// faithfully), and to 1e-10 against a plain long double computation (so the
// request is the one asked for); both read the example's values with a
// reader of their own, not the tool's.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "common/number.h"
#include "csv/table.h"
#include "host/host.h"
#include "report/report.h"
#include "stats/stats.h"
#include "test_util.h"
#include "xml_check.h"
#include "moxdrel/packed_matrix.h"
#include "moxdrel/messages.h"

namespace zolcorr {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using json = nlohmann::ordered_json;
using zolcorr_test::bits;

const std::string kExample = std::string(ZOLCORR_DATA_DIR) + "/example.csv";
const std::vector<std::string> kExampleVariables = {"rain_mm", "temp_c",
                                                    "nitrogen_kg", "yield_t"};

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs zolcorr with `args` in `dir`; standard input comes from `input`
// (empty: /dev/null) and standard output goes to `output` (empty: captured).
// `in_child`, when given, runs in the child just before the program starts
// (to set a limit or replace a descriptor).
ToolRun run_tool(const fs::path& dir, const std::vector<std::string>& args,
                 const std::string& input = "", const std::string& output = "",
                 const std::function<void()>& in_child = nullptr) {
  const fs::path out_file = dir / ".stdout";
  const fs::path err_file = dir / ".stderr";
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    int in = open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
    int out = open(output.empty() ? out_file.c_str() : output.c_str(),
                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (in_child) in_child();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(ZOLCORR_PATH));
    for (const std::string& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(ZOLCORR_PATH, argv.data());
    _exit(127);
  }
  ToolRun run;
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  if (output.empty()) run.out = slurp(out_file);
  run.err = slurp(err_file);
  fs::remove(out_file);
  fs::remove(err_file);
  return run;
}

// The lines of standard error.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

class ZolcorrRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("zolcorr_e2e_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return (dir_ / name).string();
  }
  ToolRun run(const std::vector<std::string>& args,
              const std::string& input = "", const std::string& output = "",
              const std::function<void()>& in_child = nullptr) {
    return run_tool(dir_, args, input, output, in_child);
  }
  // The files in the scratch directory apart from the inputs written.
  std::vector<std::string> left_behind(const std::vector<std::string>& inputs) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) {
      std::string name = e.path().filename().string();
      if (std::find(inputs.begin(), inputs.end(), name) == inputs.end()) {
        names.push_back(name);
      }
    }
    return names;
  }

  fs::path dir_;
};

// --- The request made directly --------------------------------------------

struct Settings {
  std::vector<std::string> variables;
  std::string freq;
  std::string weight;
  std::string vardef = "DF";
  bool uncorrected = false;
  int32_t block_rows = zol::kDefaultBlockRows;  // zolcorr's default
  uint64_t memory_limit = UINT64_MAX;
  zol::ReadMode read_mode = zol::ReadMode::direct;
  bool direct_mover = true;
};

struct Direct {
  Table table;
  zol::CsscpOutcome outcome;
};

// The example's values read here, apart from the tool's reader, so that a
// fault in the tool's conversion of cells shows as a difference: the named
// columns in file order, a cell that is empty, "." or "NA" as NaN (missing),
// any other through strtod, which must take the whole cell. Enough for the
// example: a field is quoted only around a comma, with no quote inside.
Table read_example(const std::string& csv, const Settings& s) {
  std::ifstream in(csv, std::ios::binary);
  EXPECT_TRUE(in.good()) << csv;
  auto fields = [](const std::string& line) {
    std::vector<std::string> out(1);
    bool quoted = false;
    for (char c : line) {
      if (c == '"') {
        quoted = !quoted;
      } else if (c == ',' && !quoted) {
        out.emplace_back();
      } else if (c != '\r') {
        out.back().push_back(c);
      }
    }
    return out;
  };
  auto missing = [](const std::string& cell) {
    return cell.empty() || cell == "." || cell == "NA";
  };
  auto number = [](const std::string& cell, double& value) {
    char* end = nullptr;
    value = std::strtod(cell.c_str(), &end);
    return !cell.empty() && *end == '\0';
  };
  std::string line;
  std::getline(in, line);
  const std::vector<std::string> header = fields(line);
  std::vector<std::vector<std::string>> records;
  while (std::getline(in, line)) {
    if (!line.empty()) records.push_back(fields(line));
  }
  Table t;
  t.variables = s.variables;
  t.freq = s.freq;
  t.weight = s.weight;
  // Without variables: every column other than frequency and weight whose
  // cells are all numbers or missing.
  if (t.variables.empty()) {
    for (std::size_t i = 0; i < header.size(); ++i) {
      bool numeric = header[i] != s.freq && header[i] != s.weight;
      for (const auto& cells : records) {
        double v;
        numeric = numeric && (missing(cells.at(i)) || number(cells.at(i), v));
      }
      if (numeric) t.variables.push_back(header[i]);
    }
  }
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < header.size(); ++i) {
    const std::string& name = header[i];
    if (name == s.freq || name == s.weight ||
        std::find(t.variables.begin(), t.variables.end(), name) !=
            t.variables.end()) {
      kept.push_back(i);
      t.columns.push_back(name);
    }
  }
  for (const auto& cells : records) {
    for (std::size_t i : kept) {
      double v = std::nan("");
      if (!missing(cells.at(i))) {
        EXPECT_TRUE(number(cells.at(i), v))
            << "cell \"" << cells.at(i) << "\" of " << csv;
      }
      t.rows.push_back(v);
    }
    ++t.row_count;
  }
  return t;
}

Direct run_direct(const std::string& csv, const Settings& s) {
  Direct d;
  d.table = read_example(csv, s);
  zol::Host host;
  host.set_call_log_limit(0);
  host.set_block_rows(s.block_rows);
  zol::AllocatorPolicy policy;
  policy.budget_bytes = s.memory_limit;
  host.set_allocator_policy(policy);
  zol::Module module(host, MOXDREL_PATH);
  module.init();
  zol::DataSetOptions options;
  options.read_mode = s.read_mode;
  options.direct_mover = s.direct_mover;
  moxdrel::DataSet* ds = host.add_dataset("CSV", "EXAMPLE", d.table.columns,
                                          d.table.rows, options);
  zol::CsscpRequest request;
  request.variables = d.table.variables;
  request.freq = d.table.freq;
  request.weight = d.table.weight;
  request.vardef = s.vardef;
  request.uncorrected = s.uncorrected;
  d.outcome = host.run_csscp(module, ds, request);
  module.term();
  return d;
}

void expect_bits(const json& value, double expected, const std::string& what) {
  ASSERT_TRUE(value.is_number()) << what << " is " << value;
  EXPECT_EQ(bits(value.get<double>()), bits(expected))
      << what << ": " << value << " vs " << zolcorr_test::show(expected);
}

// The JSON document carries exactly the bits of the direct request.
void expect_same_as_direct(const json& doc, const Direct& d) {
  const zol::CsscpOutcome& o = d.outcome;
  ASSERT_TRUE(o.result.has_value());
  EXPECT_EQ(doc["result"], *o.result);
  EXPECT_EQ(doc["pass"], zol::to_string(o.pass));
  EXPECT_EQ(doc["block_rows"], o.block_rows);
  expect_bits(doc["nobs"], o.nobs, "nobs");
  expect_bits(doc["sumwt"], o.sumwt, "sumwt");
  expect_bits(doc["divisor"], o.divisor, "divisor");
  const std::size_t p = d.table.variables.size();
  ASSERT_EQ(doc["means"].size(), p);
  for (std::size_t j = 0; j < p; ++j) {
    const std::string v = "[" + std::to_string(j) + "]";
    expect_bits(doc["means"][j], o.means[j], "means" + v);
    expect_bits(doc["stddevs"][j], o.stddevs[j], "stddevs" + v);
    expect_bits(doc["roots"][j], o.obs_values[j], "roots" + v);
    for (std::size_t k = 0; k < p; ++k) {
      expect_bits(doc["corr"][j][k],
                  o.csscp[moxdrel::packed_index(int32_t(j), int32_t(k))],
                  "corr" + v + "[" + std::to_string(k) + "]");
    }
  }
  if (o.stats) {
    for (std::size_t i = 0; i < 6; ++i) {
      expect_bits(doc["stats"][i], (*o.stats)[i], "stats");
    }
  } else {
    EXPECT_TRUE(doc["stats"].is_null());
  }
}

// --- The request computed plainly -----------------------------------------

struct Expected {
  long double nobs = 0, sumwt = 0, divisor = 0;
  std::vector<long double> means, stddevs;
  std::vector<std::vector<long double>> corr;
};

// The divisor of each variance definition, written out code by code: the
// count it divides by (observations, or the sum of weights) and whether one
// is taken off it, which happens only when corrected for the mean.
struct DivisorRule {
  const char* vardef;
  bool of_weights;
  bool less_one;
};
constexpr DivisorRule kDivisorRules[] = {
    {"DF", false, true},     {"N", false, false},     {"WDF", true, true},
    {"WEIGHT", true, false}, {"WGT", true, false},
};

// Observations with a floored frequency of at least 1, a positive weight
// and finite analysis values, each weighing weight times frequency.
Expected plainly(const Table& t, const std::string& vardef, bool uncorrected) {
  const std::size_t width = t.columns.size();
  auto column = [&](const std::string& name) -> long {
    for (std::size_t i = 0; i < width; ++i) {
      if (t.columns[i] == name) return long(i);
    }
    return -1;
  };
  const long f = t.freq.empty() ? -1 : column(t.freq);
  const long w = t.weight.empty() ? -1 : column(t.weight);
  std::vector<long> vars;
  for (const std::string& v : t.variables) vars.push_back(column(v));
  const std::size_t p = vars.size();
  std::vector<std::vector<long double>> kept;  // weight, frequency, values
  for (uint64_t r = 0; r < t.row_count; ++r) {
    const double* row = t.rows.data() + r * width;
    long double freq = f < 0 ? 1 : std::floor((long double)row[f]);
    long double weight = w < 0 ? 1 : row[w];
    if (!(freq >= 1) || !(weight > 0)) continue;
    std::vector<long double> k = {weight * freq, freq};
    bool finite = true;
    for (long v : vars) {
      finite = finite && std::isfinite(row[v]);
      k.push_back(row[v]);
    }
    if (finite) kept.push_back(k);
  }
  Expected e;
  e.means.assign(p, 0);
  for (const auto& k : kept) {
    e.sumwt += k[0];
    e.nobs += k[1];
    for (std::size_t j = 0; j < p; ++j) e.means[j] += k[0] * k[2 + j];
  }
  for (auto& m : e.means) m /= e.sumwt;
  std::vector<std::vector<long double>> c(p, std::vector<long double>(p, 0));
  for (const auto& k : kept) {
    for (std::size_t j = 0; j < p; ++j) {
      for (std::size_t i = 0; i < p; ++i) {
        long double dj = k[2 + j] - (uncorrected ? 0 : e.means[j]);
        long double di = k[2 + i] - (uncorrected ? 0 : e.means[i]);
        c[j][i] += k[0] * dj * di;
      }
    }
  }
  const DivisorRule* rule = nullptr;
  for (const DivisorRule& r : kDivisorRules) {
    if (vardef == r.vardef) rule = &r;
  }
  if (rule == nullptr) throw std::logic_error("no divisor rule for " + vardef);
  const long double count = rule->of_weights ? e.sumwt : e.nobs;
  e.divisor = rule->less_one && !uncorrected ? count - 1 : count;
  e.corr = c;
  for (std::size_t j = 0; j < p; ++j) {
    e.stddevs.push_back(std::sqrt(c[j][j] / e.divisor));
    for (std::size_t i = 0; i < p; ++i) {
      e.corr[j][i] = c[j][i] / std::sqrt(c[j][j] * c[i][i]);
    }
  }
  return e;
}

void expect_near(const json& value, long double expected,
                 const std::string& what) {
  ASSERT_TRUE(value.is_number()) << what << " is " << value;
  long double got = value.get<double>();
  long double scale = std::max<long double>(1, std::fabs(expected));
  EXPECT_LE(std::fabs(got - expected) / scale, 1e-10L)
      << what << ": " << value << " vs " << (double)expected;
}

void expect_plain(const json& doc, const Expected& e) {
  expect_near(doc["nobs"], e.nobs, "nobs");
  expect_near(doc["sumwt"], e.sumwt, "sumwt");
  expect_near(doc["divisor"], e.divisor, "divisor");
  for (std::size_t j = 0; j < e.means.size(); ++j) {
    expect_near(doc["means"][j], e.means[j], "mean");
    expect_near(doc["stddevs"][j], e.stddevs[j], "stddev");
    for (std::size_t i = 0; i < e.means.size(); ++i) {
      expect_near(doc["corr"][j][i], e.corr[j][i], "corr");
    }
  }
}

// --- Successful requests --------------------------------------------------

TEST_F(ZolcorrRun, PlainRequest) {
  ToolRun r = run({"--var", "rain_mm,temp_c,nitrogen_kg,yield_t", "--format",
                   "json", kExample});
  ASSERT_EQ(r.status, 0) << r.err;
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["variables"], json(kExampleVariables));
  EXPECT_TRUE(doc["ended"].is_null());
  ASSERT_EQ(doc["messages"].size(), 1u);
  EXPECT_EQ(doc["messages"][0]["number"], moxdrel::kMsgMissingValues);
  EXPECT_EQ(doc["messages"][0]["args"], json({2, 20}));
  // The host's message on standard error too, one line, the name first.
  EXPECT_THAT(
      lines(r.err),
      ElementsAre("zolcorr: " + doc["messages"][0]["text"].get<std::string>()));
  Settings s;
  s.variables = kExampleVariables;
  Direct d = run_direct(kExample, s);
  expect_same_as_direct(doc, d);
  expect_plain(doc, plainly(d.table, "DF", false));
}

TEST_F(ZolcorrRun, DefaultVariablesAreTheNumericColumns) {
  ToolRun r = run({"--format", "json", kExample});
  ASSERT_EQ(r.status, 0) << r.err;
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["variables"], json({"plots", "area_ha", "rain_mm", "temp_c",
                                    "nitrogen_kg", "yield_t"}));
}

struct WeightedCase {
  std::vector<std::string> options;
  std::string vardef;  // what the options ask for
  bool uncorrected;
};

TEST_F(ZolcorrRun, FrequencyAndWeightWithEachDivisor) {
  const WeightedCase cases[] = {
      {{}, "DF", false},
      {{"--divisor", "n"}, "N", false},
      {{"--divisor", "w-1"}, "WDF", false},
      {{"--divisor", "w"}, "WEIGHT", false},
      {{"--vardef", "WGT"}, "WGT", false},
      {{"--uncorrected"}, "DF", true},
      {{"--uncorrected", "--vardef", "WEIGHT"}, "WEIGHT", true},
  };
  for (const WeightedCase& c : cases) {
    SCOPED_TRACE(c.vardef + (c.uncorrected ? " uncorrected" : ""));
    std::vector<std::string> args = {"--freq",   "plots", "--weight", "area_ha",
                                     "--format", "json",  kExample};
    args.insert(args.begin(), c.options.begin(), c.options.end());
    ToolRun r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    json doc = json::parse(r.out);
    EXPECT_EQ(doc["vardef"], c.vardef);
    EXPECT_EQ(doc["freq"], "plots");
    EXPECT_EQ(doc["weight"], "area_ha");
    Settings s;
    s.freq = "plots";
    s.weight = "area_ha";
    s.vardef = c.vardef;
    s.uncorrected = c.uncorrected;
    Direct d = run_direct(kExample, s);
    expect_same_as_direct(doc, d);
    expect_plain(doc, plainly(d.table, c.vardef, c.uncorrected));
  }
}

struct HostCase {
  std::vector<std::string> options;
  std::function<void(Settings&)> settings;
  std::string pass;
  int32_t block_rows;
  std::vector<std::string> called;      // host routines the request used
  std::vector<std::string> not_called;  // and those it must not have used
};

// How the host serves reads and memory: each way reaches the host (its call
// counts show it), gives the bits the same settings give in process, and the
// read mode and mover change no result.
TEST_F(ZolcorrRun, HostSettingsReachTheHost) {
  const HostCase cases[] = {
      {{},
       [](Settings&) {},
       "blocked",
       zol::kDefaultBlockRows,
       {"read_op", "view_mover", "host_alloc", "host_vsum"},
       {"host_read_next", "host_read_notify", "host_view_fetch"}},
      {{"--read-mode", "notify"},
       [](Settings& s) { s.read_mode = zol::ReadMode::notify; },
       "blocked",
       zol::kDefaultBlockRows,
       {"read_op", "host_read_notify"},
       {"host_read_next"}},
      {{"--read-mode", "next"},
       [](Settings& s) { s.read_mode = zol::ReadMode::next; },
       "blocked",
       zol::kDefaultBlockRows,
       {"host_read_next"},
       {"read_op", "host_read_notify"}},
      {{"--no-mover"},
       [](Settings& s) { s.direct_mover = false; },
       "blocked",
       zol::kDefaultBlockRows,
       {"host_view_fetch"},
       {"view_mover"}},
      {{"--read-mode", "next", "--no-mover"},
       [](Settings& s) {
         s.read_mode = zol::ReadMode::next;
         s.direct_mover = false;
       },
       "blocked",
       zol::kDefaultBlockRows,
       {"host_read_next", "host_view_fetch"},
       {"read_op", "view_mover"}},
      {{"--block-rows", "0"},
       [](Settings& s) { s.block_rows = 0; },
       "single",
       0,
       {"host_vaxpy", "host_packed_rank1"},
       {"host_alloc"}},
      {{"--block-rows", "1", "--read-mode", "next"},
       [](Settings& s) {
         s.block_rows = 1;
         s.read_mode = zol::ReadMode::next;
       },
       "single",
       0,
       {"host_read_next", "host_packed_rank1"},
       {"host_alloc"}},
      {{"--block-rows", "3"},
       [](Settings& s) { s.block_rows = 3; },
       "blocked",
       3,
       {"host_alloc"},
       {"host_packed_rank1"}},
      {{"--block-rows=-7"},
       [](Settings& s) { s.block_rows = -7; },
       "blocked",
       7,
       {"host_alloc"},
       {"host_packed_rank1"}},
      // Six columns of 8 bytes: 200 bytes hold 4 rows, reached by halving
      // the default hint (4104) ten times.
      {{"--memory-limit", "200"},
       [](Settings& s) { s.memory_limit = 200; },
       "blocked",
       4,
       {"host_alloc"},
       {"host_packed_rank1"}},
      {{"--memory-limit", "90"},
       [](Settings& s) { s.memory_limit = 90; },
       "single",
       0,
       {"host_alloc", "host_packed_rank1"},
       {"host_free"}},
  };
  Settings base;
  base.freq = "plots";
  base.weight = "area_ha";
  std::string first_statistics;
  for (const HostCase& c : cases) {
    std::string line;
    for (const std::string& o : c.options) line += o + " ";
    SCOPED_TRACE(line);
    std::vector<std::string> args = {"--freq",   "plots", "--weight", "area_ha",
                                     "--format", "json",  kExample};
    args.insert(args.begin(), c.options.begin(), c.options.end());
    ToolRun r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    json doc = json::parse(r.out);
    EXPECT_EQ(doc["pass"], c.pass);
    EXPECT_EQ(doc["block_rows"], c.block_rows);
    const json& calls = doc["host_calls"];
    for (const std::string& routine : c.called) {
      EXPECT_GT(calls.value(routine, 0), 0) << routine << " in " << calls;
    }
    for (const std::string& routine : c.not_called) {
      EXPECT_FALSE(calls.contains(routine)) << routine << " in " << calls;
    }
    Settings s = base;
    c.settings(s);
    expect_same_as_direct(doc, run_direct(kExample, s));
    if (c.pass == "blocked" && c.block_rows == zol::kDefaultBlockRows) {
      std::string statistics = doc["means"].dump() + doc["corr"].dump();
      if (first_statistics.empty()) first_statistics = statistics;
      EXPECT_EQ(statistics, first_statistics);
    }
  }
}

TEST_F(ZolcorrRun, StandardInputGivesTheSameDocument) {
  ToolRun from_file = run({"--freq", "plots", "--format", "json", kExample});
  ToolRun from_stdin =
      run({"--freq", "plots", "--format", "json", "-"}, kExample);
  ASSERT_EQ(from_file.status, 0) << from_file.err;
  ASSERT_EQ(from_stdin.status, 0) << from_stdin.err;
  json a = json::parse(from_file.out);
  json b = json::parse(from_stdin.out);
  EXPECT_EQ(a["dataset"], "CSV.EXAMPLE");
  EXPECT_EQ(b["dataset"], "CSV.STDIN");
  // Apart from the data set's name, in its field and in the messages, the
  // documents agree byte for byte.
  a.erase("dataset");
  b.erase("dataset");
  std::string from_stdin_text = b.dump();
  const std::string name = "CSV.STDIN";
  ASSERT_NE(from_stdin_text.find(name), std::string::npos);
  from_stdin_text.replace(from_stdin_text.find(name), name.size(),
                          "CSV.EXAMPLE");
  EXPECT_EQ(a.dump(), from_stdin_text);
}

// With a progress bar the host reads a table of 100000 rows or more through
// a generator that counts them; the module must see the same values as
// without one.
TEST_F(ZolcorrRun, ProgressBarLeavesTheResultsAlone) {
  std::string text = "x,y,z,w\n";
  for (int i = 0; i < 100000; ++i) {
    text += std::to_string(i % 97) + "," + std::to_string((i * 7919) % 1013) +
            "," + (i % 1000 == 0 ? "NA" : std::to_string(i * 0.001)) + "," +
            std::to_string(1 + i % 3) + "\n";
  }
  std::string csv = write("large.csv", text);
  ToolRun quiet =
      run({"--weight", "w", "--format", "json", "--progress", "never", csv});
  ToolRun shown =
      run({"--weight", "w", "--format", "json", "--progress", "always", csv});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out, quiet.out);
  json doc = json::parse(quiet.out);
  EXPECT_EQ(doc["nobs"], 99900);
}

// --timings says the same with --threads 1, where the request's thread
// converts the rows as it needs them, as with workers: the rows and bytes
// read, and the same parts timed.
TEST_F(ZolcorrRun, TimingsOnOneThreadAsOnSeveral) {
  std::string text = "x,y\n";
  for (int i = 0; i < 200000; ++i) {
    text += std::to_string(i) + "," + std::to_string(i % 1009) + "\n";
  }
  const std::string csv = write("chunks.csv", text);
  auto timed = [&](const char* threads) {
    ToolRun r = run({"--timings", "--quiet", "--threads", threads, csv});
    EXPECT_EQ(r.status, 0) << r.err;
    static const std::regex seconds("[0-9]+\\.[0-9]+ s\\b");
    return std::regex_replace(r.err, seconds, "S s");
  };
  const std::string one = timed("1");
  const std::string three = timed("3");
  char megabytes[32];
  std::snprintf(megabytes, sizeof megabytes, "(%.1f MB)", text.size() / 1e6);
  EXPECT_THAT(one, HasSubstr(std::string("note: reading 200000 rows ") +
                             megabytes));
  EXPECT_THAT(one, HasSubstr("on 1 thread(s) together"));
  EXPECT_EQ(std::regex_replace(one, std::regex("on 1 thread"), "on 3 thread"),
            three);
  EXPECT_EQ(lines(one).size(), 5u) << one;
}

TEST_F(ZolcorrRun, TextAndCsvFormats) {
  ToolRun text = run({"--freq", "plots", "--weight", "area_ha", kExample});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_THAT(text.out, StartsWith("Data set      CSV.EXAMPLE ("));
  EXPECT_THAT(text.out, HasSubstr("Frequency     plots\n"));
  EXPECT_THAT(text.out, HasSubstr("Weight        area_ha\n"));
  EXPECT_THAT(text.out, HasSubstr("\nMessages\n  NOTE: 2 of the 20"));
  EXPECT_THAT(text.out, HasSubstr("\nCorrelations\n"));

  ToolRun csv = run(
      {"--freq", "plots", "--weight", "area_ha", "--format", "csv", kExample});
  ASSERT_EQ(csv.status, 0) << csv.err;
  std::vector<std::string> rows = lines(csv.out);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0],
            "variable,n,sumwt,mean,stddev,rain_mm,temp_c,nitrogen_kg,yield_t");
  for (std::size_t j = 0; j < 4; ++j) {
    EXPECT_THAT(rows[j + 1], StartsWith(kExampleVariables[j] + ",32,63.1,"));
  }
}

TEST_F(ZolcorrRun, OutputFileHoldsWhatStandardOutputWouldShow) {
  ToolRun shown = run({"--format", "json", kExample});
  ToolRun written = run({"--format", "json", "--output", "out.json", kExample});
  ASSERT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.out, "");
  EXPECT_EQ(slurp(dir_ / "out.json"), shown.out);
  EXPECT_THAT(left_behind({}), ElementsAre("out.json"));
}

TEST_F(ZolcorrRun, HeatmapIsWrittenAndWellFormed) {
  std::string csv = write("odd.csv",
                          "\"a<b\",\"c & d\",\"\"\"q\"\"\"\n"
                          "1,2,3\n2,1,5\n3,3,4\n4,5,9\n");
  ToolRun r = run({"--plot", "map.svg", "--format", "json", csv});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string svg = slurp(dir_ / "map.svg");
  EXPECT_EQ(zolcorr_test::xml_error(svg), "");
  EXPECT_THAT(svg, HasSubstr(">a&lt;b</text>"));
  EXPECT_THAT(svg, HasSubstr(">c &amp; d</text>"));
  EXPECT_THAT(svg, HasSubstr(">&quot;q&quot;</text>"));
  // Each cell shows its correlation to two decimals.
  json doc = json::parse(r.out);
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) {
      char label[16];
      std::snprintf(label, sizeof label, ">%.2f</text>",
                    doc["corr"][i][j].get<double>());
      EXPECT_THAT(svg, HasSubstr(label));
    }
  }
}

// --- Requests without a result --------------------------------------------

struct RefusedCase {
  const char* name;
  std::string csv;
  std::vector<int> messages;
};

TEST_F(ZolcorrRun, RefusedRequestsReturn108WithNullStatistics) {
  const RefusedCase cases[] = {
      {"one_observation", "a,b\n1,2\n", {7}},
      {"every_value_missing", "a,b\n1,\nNA,2\n", {3, 6}},
      {"no_observations", "a,b\n", {5}},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string csv = write("r.csv", c.csv);
    ToolRun r = run({"--var", "a,b", "--format", "json", "--output", "r.json",
                     "--plot", "r.svg", csv});
    EXPECT_EQ(r.status, 1) << r.err;
    json doc = json::parse(slurp(dir_ / "r.json"));
    EXPECT_EQ(doc["result"], 108);
    std::vector<int> numbers;
    for (const json& m : doc["messages"]) numbers.push_back(m["number"]);
    EXPECT_EQ(numbers, c.messages);
    for (const char* key : {"divisor", "means", "stddevs", "roots", "corr"}) {
      EXPECT_TRUE(doc[key].is_null()) << key;
    }
    std::vector<std::string> err = lines(r.err);
    ASSERT_EQ(err.size(), c.messages.size() + 2);
    for (std::size_t i = 0; i < c.messages.size(); ++i) {
      EXPECT_EQ(err[i],
                "zolcorr: " + doc["messages"][i]["text"].get<std::string>());
    }
    EXPECT_EQ(err[c.messages.size()],
              "zolcorr: no result could be formed (result 108)");
    EXPECT_THAT(err.back(), HasSubstr("no heatmap written to r.svg"));
    EXPECT_FALSE(fs::exists(dir_ / "r.svg"));
    fs::remove(dir_ / "r.json");
  }
}

TEST_F(ZolcorrRun, OneObservationIsEnoughUncorrected) {
  std::string csv = write("one.csv", "a,b\n1,2\n");
  ToolRun r = run({"--uncorrected", "--format", "json", csv});
  EXPECT_EQ(r.status, 0) << r.err;
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["result"], 0);
  EXPECT_EQ(doc["corr"], json::parse("[[1, 1], [1, 1]]"));
}

TEST_F(ZolcorrRun, RejectedVardefEndsTheStep) {
  ToolRun r = run({"--vardef-raw", "XQ", "--format", "json", kExample});
  EXPECT_EQ(r.status, 70) << r.err;
  json doc = json::parse(r.out);
  EXPECT_TRUE(doc["result"].is_null());
  EXPECT_EQ(doc["ended"], "abort");
  EXPECT_EQ(doc["printed"], json({"ERROR: impossible vardef, was       XQ."}));
  for (const char* key : {"divisor", "means", "stddevs", "roots", "corr"}) {
    EXPECT_TRUE(doc[key].is_null()) << key;
  }
  std::vector<std::string> err = lines(r.err);
  EXPECT_THAT(err, ::testing::Contains(
                       "zolcorr: ERROR: impossible vardef, was       XQ."));
  EXPECT_THAT(err.back(),
              StartsWith("zolcorr: error: the host ended the step (abort)"));

  ToolRun text = run({"--vardef-raw", "XQ", kExample});
  EXPECT_EQ(text.status, 70);
  EXPECT_THAT(text.out,
              HasSubstr("Result        none: the host ended the step (abort"));
}

// --- Runs that stop before or after the request ---------------------------

struct FailureCase {
  const char* name;
  std::string csv;  // written as in.csv unless empty
  std::vector<std::string> args;
  int status;
  std::string message;  // standard error's one line
};

TEST_F(ZolcorrRun, FailuresAreOneLineWithTheirStatusAndNoOutput) {
  const FailureCase cases[] = {
      {"missing_input",
       "",
       {"nothing.csv"},
       66,
       "zolcorr: error: nothing.csv: cannot open: No such file or directory"},
      {"directory_input",
       "",
       {"."},
       66,
       "zolcorr: error: .: cannot read: Is a directory"},
      {"empty_file",
       "",
       {"empty.csv"},
       65,
       "zolcorr: error: empty.csv: empty file: no header row"},
      {"duplicate_name",
       "a,b,A\n1,2,3\n",
       {"in.csv"},
       65,
       "zolcorr: error: in.csv:1: duplicate column name \"A\" (columns 1 and "
       "3, \"a\" differing only in case)"},
      {"unknown_variable",
       "a,b\n1,2\n",
       {"--var", "a,c", "in.csv"},
       65,
       "zolcorr: error: unknown variable \"c\": in.csv has no such column"},
      {"unknown_weight",
       "a,b\n1,2\n",
       {"--weight", "w", "in.csv"},
       65,
       "zolcorr: error: unknown weight variable \"w\": in.csv has no such "
       "column"},
      {"ragged_row",
       "a,b\n1,2\n3\n",
       {"in.csv"},
       65,
       "zolcorr: error: in.csv:3: 1 field where the header has 2"},
      {"text_in_variable",
       "a,b\n1,2\n3,four\n",
       {"in.csv", "--var", "a,b"},
       65,
       "zolcorr: error: in.csv:3: column 2 (\"b\"): not a number: \"four\""},
      {"malformed_quote",
       "a,b\n1,\"2\"x\n",
       {"in.csv"},
       65,
       "zolcorr: error: in.csv:2: field 2: text after the closing quote of a quoted "
       "field"},
      {"bad_option", "a,b\n1,2\n", {"--format", "xml", "in.csv"}, 64, ""},
      {"unloadable_module",
       "a,b\n1,2\n3,4\n",
       {"--module", "no-such-module.so", "in.csv"},
       69,
       ""},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> inputs;
    if (!c.csv.empty()) {
      write("in.csv", c.csv);
      inputs.push_back("in.csv");
    }
    if (std::string(c.name) == "empty_file") {
      write("empty.csv", "");
      inputs.push_back("empty.csv");
    }
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {"--output", "out.json", "--plot", "p.svg"});
    ToolRun r = run(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, "");
    std::vector<std::string> err = lines(r.err);
    ASSERT_EQ(err.size(), 1u) << r.err;
    EXPECT_THAT(err[0], StartsWith("zolcorr: "));
    if (!c.message.empty()) {
      EXPECT_EQ(err[0], c.message);
    }
    EXPECT_THAT(left_behind(inputs), IsEmpty());
    for (const std::string& i : inputs) fs::remove(dir_ / i);
  }
}

TEST_F(ZolcorrRun, TextInAColumnCanBeReadAsMissing) {
  std::string csv = write("t.csv", "a,b\n1,2\n3,four\n5,7\n6,6\n");
  ToolRun r =
      run({"--bad-as-missing", "--var", "a,b", "--format", "json", csv});
  EXPECT_EQ(r.status, 0) << r.err;
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["messages"][0]["number"], moxdrel::kMsgMissingValues);
  EXPECT_EQ(doc["messages"][0]["args"], json({1, 4}));
  EXPECT_THAT(r.err, HasSubstr("zolcorr: note: column 2 (\"b\"): 1 cell(s) of "
                               "text read as missing (first on line 3: "
                               "\"four\")"));
}

TEST_F(ZolcorrRun, OutputThatCannotBeWritten) {
  ToolRun r = run({"--output", "no/such/dir/out.json", kExample});
  EXPECT_EQ(r.status, 73);
  EXPECT_THAT(lines(r.err).back(),
              StartsWith("zolcorr: error: no/such/dir/out.json: cannot write"));
  if (fs::exists("/dev/full")) {
    ToolRun full = run({kExample}, "", "/dev/full");
    EXPECT_EQ(full.status, 73);
    EXPECT_THAT(lines(full.err).back(),
                StartsWith("zolcorr: error: standard output: cannot write"));
  }
}

// --- Outputs: checked before the data, never at the cost of a result ------

TEST_F(ZolcorrRun, OutputsAreCheckedFirstAndAFailedOneLosesNoResult) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string error;  // in standard error's last line
    bool results_on_standard_output;
    std::function<void()> in_child = nullptr;
    std::string heatmap = "";  // written whole despite the other's failure
  };
  // The input is malformed past its first row: a run that reads it stops
  // with 65, so 73 shows the output was checked before any reading.
  write("bad.csv", "a,b\n1,2\n3\n");
  // Standard output a pipe whose reader has gone.
  int gone[2];
  ASSERT_EQ(pipe(gone), 0);
  close(gone[0]);
  const std::vector<Case> cases = {
      {"a heatmap path in no directory",
       {"--plot", "no/dir/x.svg", "bad.csv"},
       73,
       "zolcorr: error: no/dir/x.svg: cannot write: No such file or directory",
       false},
      {"an output that is a directory",
       {"--output", ".", "bad.csv"},
       73,
       "zolcorr: error: .: cannot write: it is a directory",
       false},
      {"a full device as the output: the results go to standard output",
       {"--format", "json", "--output", "/dev/full", kExample},
       73,
       "zolcorr: error: /dev/full: cannot write: No space left on device; "
       "the results follow on standard output",
       true},
      {"a full device as the heatmap: the results still arrive",
       {"--format", "json", "--plot", "/dev/full", kExample},
       73,
       "zolcorr: error: /dev/full: cannot write: No space left on device",
       true},
      {"a closed descriptor by name, found before the data",
       {"--output", "/dev/fd/5", "bad.csv"},
       73,
       "zolcorr: error: /dev/fd/5: cannot write: descriptor 5 is not open",
       false,
       [] { close(5); }},
      {"- as the output is standard output",
       {"--format", "json", "-o", "-", kExample},
       0,
       "",
       true},
      {"standard output by name is written through",
       {"--format", "json", "--output", "/dev/stdout", kExample},
       0,
       "",
       true},
      {"a closed pipe on standard output: the heatmap is still written",
       {"--format", "json", "--plot", "p.svg", kExample},
       73,
       "zolcorr: error: standard output: cannot write: Broken pipe",
       false,
       [&] { dup2(gone[1], 1); },
       "p.svg"},
      // The document (2 kB) fits under the limit, the heatmap (9 kB) not.
      {"a file-size limit the heatmap exceeds: the results still arrive",
       {"--format", "json", "--plot", "p.svg", kExample},
       73,
       "zolcorr: error: p.svg: cannot write: File too large",
       true,
       [] {
         const rlimit limit = {4096, 4096};
         setrlimit(RLIMIT_FSIZE, &limit);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!fs::exists("/dev/full") &&
        c.error.find("/dev/full") != std::string::npos) {
      continue;
    }
    ToolRun r = run(c.args, "", "", c.in_child);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (!c.error.empty()) {
      ASSERT_FALSE(lines(r.err).empty());
      EXPECT_EQ(lines(r.err).back(), c.error);
    }
    if (c.results_on_standard_output) {
      json doc = json::parse(r.out);
      EXPECT_EQ(doc["result"], 0);
    } else {
      EXPECT_EQ(r.out, "");
    }
    std::vector<std::string> inputs = {"bad.csv"};
    if (!c.heatmap.empty()) {
      EXPECT_EQ(zolcorr_test::xml_error(slurp(dir_ / c.heatmap)), "");
      inputs.push_back(c.heatmap);
    }
    EXPECT_THAT(left_behind(inputs), IsEmpty());
    for (const std::string& name : left_behind({"bad.csv"})) {
      fs::remove(dir_ / name);
    }
  }
  close(gone[1]);
}

TEST_F(ZolcorrRun, OutputThroughALinkKeepsTheLinkAndTheTargetsMode) {
  write("target.json", "old");
  fs::permissions(dir_ / "target.json", fs::perms(0640));
  fs::create_symlink("target.json", dir_ / "link.json");
  ToolRun r = run({"--format", "json", "--output", "link.json", kExample});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.json"));
  EXPECT_EQ(json::parse(slurp(dir_ / "target.json"))["result"], 0);
  EXPECT_EQ(fs::status(dir_ / "target.json").permissions() & fs::perms::all,
            fs::perms(0640));
}

// --- Options that used to be taken silently --------------------------------

// Usage errors are options_test's table; here, the ones that need files or
// standard input: a link and its target, a path through a folder and "..",
// the file standard input reads, and nothing is written to any of them.
TEST_F(ZolcorrRun, OutputsThatNameTheSameFileOnDiskAreUsageErrors) {
  write("in.csv", "a,b\n1,2\n2,1\n3,5\n");
  write("same.svg", "");
  fs::create_symlink("same.svg", dir_ / "alias.svg");
  fs::create_symlink("in.csv", dir_ / "data.csv");
  fs::create_directory(dir_ / "sub");
  struct Case {
    std::vector<std::string> args;
    std::string message;  // part of the one line on standard error
    std::string input = "";  // standard input, when not /dev/null
  };
  const std::string in_csv = slurp(dir_ / "in.csv");
  const std::vector<Case> cases = {
      {{"--plot", "alias.svg", "--output", "same.svg", "in.csv"}, "same file"},
      {{"--plot", "sub/../same.svg", "--output", "./same.svg", "in.csv"},
       "same file"},
      {{"--plot", "sub/../out.txt", "--output", "./out.txt", "in.csv"},
       "same file"},
      // Two spellings of a file that does not exist yet.
      {{"--plot", "new.svg", "--output", "./new.svg", "in.csv"}, "same file"},
      {{"--plot", "sub/../new.svg", "--output", "new.svg", "in.csv"},
       "same file"},
      {{"--plot", "new.svg", "--output", (dir_ / "new.svg").string(),
        "in.csv"},
       "same file"},
      {{"--output", "data.csv", "in.csv"}, "is the input file"},
      {{"--output", "./in.csv", "in.csv"}, "is the input file"},
      {{"--plot", "sub/../in.csv", "in.csv"}, "is the input file"},
      // The file standard input reads is the input too.
      {{"-F", "csv", "--output", "in.csv", "-"},
       "is what standard input reads",
       "in.csv"},
      {{"--output", "/dev/stdin", "-"}, "is what standard input reads",
       "in.csv"},
      {{"--plot", "/dev/fd/0", "-"}, "is what standard input reads", "in.csv"},
      // The data file taken as the variable list.
      {{"--var", "in.csv"}, "\"in.csv\" was taken as the value of --var"},
      // The heatmap where the report goes.
      {{"--plot", "/dev/stdout", "in.csv"}, "is standard output"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    ToolRun r = run(c.args, c.input);
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_EQ(slurp(dir_ / "same.svg"), "");
    EXPECT_EQ(slurp(dir_ / "in.csv"), in_csv);
    EXPECT_FALSE(fs::exists(dir_ / "new.svg"));
  }
}

TEST_F(ZolcorrRun, VarNamesAreQuotedTrimmedAndRepeatable) {
  write("in.csv",
        "\"x,y\",z,\"say \"\"hi\"\"\",w\n1,2,3,4\n2,1,5,3\n3,5,4,1\n");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> variables;
  };
  const std::vector<Case> cases = {
      // The data file after --var stays the data file.
      {{"--var", "z,w", "in.csv"}, {"z", "w"}},
      {{"--var", " z ,\tw\t", "in.csv"}, {"z", "w"}},
      {{"--var", "\"x,y\" , z", "in.csv"}, {"x,y", "z"}},
      {{"--var", "\"say \"\"hi\"\"\"", "--var", "w", "in.csv"},
       {"say \"hi\"", "w"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    std::vector<std::string> args = {"--format", "json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolRun r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json::parse(r.out)["variables"], json(c.variables));
  }
}

// --- Names and numbers as they are shown -----------------------------------

TEST_F(ZolcorrRun, ControlCharactersInNamesStayOnTheirLine) {
  write("in.csv", "\"a\nb\",\"c\x1b[2Jd\"\n1,2\n2,1\n3,5\n");
  ToolRun r = run({"in.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Variables     a\\nb c\\x1b[2Jd\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("\x1b")));
  // An error that names a column is one line too.
  write("bad.csv", "\"a\nb\",c\n1,2\nx,3\n");
  ToolRun bad = run({"--var", "\"a\nb\",c", "bad.csv"});
  EXPECT_EQ(bad.status, 65);
  EXPECT_EQ(lines(bad.err).size(), 1u) << bad.err;
  EXPECT_THAT(bad.err, HasSubstr("a\\nb"));
}

TEST_F(ZolcorrRun, AnOverflowEndingTheStepSuggestsRescaling) {
  write("in.csv", "a,b\n1e300,1\n-1e300,2\n3,3\n");
  ToolRun r = run({"in.csv"});
  EXPECT_EQ(r.status, 70);
  ASSERT_FALSE(lines(r.err).empty());
  EXPECT_EQ(lines(r.err).back(),
            "zolcorr: error: the host ended the step (fp-exception): "
            "floating-point exception in the step: overflow (values too "
            "large for the sums of squares; rescale the data)");
}

TEST_F(ZolcorrRun, CountsAreIntegersInJson) {
  write("in.csv", "a,b,f\n1,2,20000000\n2,1,1\n3,5,1\n");
  ToolRun r = run({"--freq", "f", "--format", "json", "in.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("\"nobs\": 20000002,"));
}

// --- Sizes -----------------------------------------------------------------

TEST_F(ZolcorrRun, TooManyVariablesAreRefusedBeforeReading) {
  // One name past the limit, and an input that does not exist: the refusal
  // comes first.
  std::string names;
  for (int i = 0; i <= 20061; ++i)
    names += (i ? ",v" : "v") + std::to_string(i);
  ToolRun r = run({"--var", names, "no-such-file.csv"});
  EXPECT_EQ(r.status, 75);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(lines(r.err),
              ElementsAre(AllOf(HasSubstr("20062 variables (--var)"),
                                HasSubstr("at most 20061"))));
}

TEST_F(ZolcorrRun, HelpAndBadOptions) {
  ToolRun help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("Exit status:"));
  EXPECT_EQ(help.err, "");
  ToolRun bad = run({"--block-rows", "many", kExample});
  EXPECT_EQ(bad.status, 64);
  EXPECT_EQ(bad.out, "");
  EXPECT_THAT(lines(bad.err), ElementsAre(AllOf(StartsWith("zolcorr: "),
                                                HasSubstr("--block-rows"))));
}

// --- Derived statistics: p-values, intervals, covariances -----------------

// The derived matrices in the JSON document are those of stats.h applied to
// the request's own correlations and standard deviations, bit for bit, and
// the long form carries the same numbers pair by pair.
TEST_F(ZolcorrRun, PValuesIntervalsAndCovariancesFollowTheResults) {
  const std::vector<std::string> request = {"--freq", "plots", "--weight",
                                            "area_ha", kExample};
  std::vector<std::string> args = {"--format", "json", "--pvalues", "--cov",
                                   "--alpha", "0.1"};
  args.insert(args.end(), request.begin(), request.end());
  ToolRun r = run(args);
  ASSERT_EQ(r.status, 0) << r.err;
  json doc = json::parse(r.out);
  const double n = doc["nobs"].get<double>();
  const std::size_t p = doc["variables"].size();
  ASSERT_EQ(p, 4u);
  std::vector<double> packed;
  for (std::size_t i = 0; i < p; ++i) {
    for (std::size_t j = 0; j <= i; ++j) {
      packed.push_back(doc["corr"][i][j].get<double>());
    }
  }
  const std::vector<double> s = doc["stddevs"].get<std::vector<double>>();
  const std::vector<double> cov = covariance_matrix(packed, s);
  const double z = normal_critical_value(0.1);
  EXPECT_EQ(doc["alpha"], 0.1);
  for (std::size_t i = 0; i < p; ++i) {
    for (std::size_t j = 0; j < p; ++j) {
      const double r_ij = doc["corr"][i][j].get<double>();
      const std::string cell = std::to_string(i) + "," + std::to_string(j);
      expect_bits(doc["p"][i][j], *correlation_p_value(r_ij, n), "p " + cell);
      const Interval ci = *fisher_interval(r_ij, n, z);
      expect_bits(doc["ci_low"][i][j], ci.low, "ci_low " + cell);
      expect_bits(doc["ci_high"][i][j], ci.high, "ci_high " + cell);
      expect_bits(doc["cov"][i][j], Report::at(cov, i, j), "cov " + cell);
    }
  }

  // The long form: the pairs i < j in order, then with --diagonal (i, i)
  // first in each row; the same bits as the matrices.
  args[1] = "long";
  ToolRun tidy = run(args);
  ASSERT_EQ(tidy.status, 0) << tidy.err;
  std::vector<std::string> rows = lines(tidy.out);
  ASSERT_EQ(rows.size(), 1u + p * (p - 1) / 2) << tidy.out;
  EXPECT_EQ(rows[0], "var1,var2,r,n,p,ci_low,ci_high,cov");
  const std::vector<std::string> names =
      doc["variables"].get<std::vector<std::string>>();
  std::size_t row = 1;
  for (std::size_t i = 0; i < p; ++i) {
    for (std::size_t j = i + 1; j < p; ++j, ++row) {
      std::string want = names[i] + "," + names[j];
      for (const char* key : {"corr", "nobs", "p", "ci_low", "ci_high", "cov"}) {
        const json& v = std::string(key) == "nobs" ? doc[key] : doc[key][i][j];
        want += "," + shortest(v.get<double>());
      }
      EXPECT_EQ(rows[row], want);
    }
  }
  args.insert(args.begin(), "--diagonal");
  ToolRun diagonal = run(args);
  rows = lines(diagonal.out);
  ASSERT_EQ(rows.size(), 1u + p * (p + 1) / 2);
  EXPECT_THAT(rows[1], StartsWith("rain_mm,rain_mm,1,32,0,1,1,"));

  // The text report: each correlation with its p-value below it, and the
  // covariance matrix.
  ToolRun text = run({"--pvalues", "--cov", "--freq", "plots", "--weight",
                      "area_ha", kExample});
  ASSERT_EQ(text.status, 0);
  EXPECT_THAT(text.out,
              HasSubstr("yield_t             0.6755      -0.3607       0.6311"
                        "       1.0000\n"
                        "                    <.0001       0.0425       0.0001"
                        "\n"));
  EXPECT_THAT(text.out, HasSubstr("\nCovariances\n"));
}

// Where the request cannot give them, p-values and intervals are null with
// the reason beside them; without a result every derived field is null.
TEST_F(ZolcorrRun, DerivedStatisticsSayWhyTheyAreMissing) {
  const std::string three = write("three.csv", "a,b\n1,2\n2,1\n4,5\n");
  ToolRun small = run({"--format", "json", "--pvalues", three});
  ASSERT_EQ(small.status, 0) << small.err;
  json doc = json::parse(small.out);
  EXPECT_TRUE(doc["p"].is_array());
  EXPECT_TRUE(doc["ci_low"].is_null());
  EXPECT_EQ(doc["ci_note"], "no confidence intervals: they need N > 3");
  EXPECT_FALSE(doc.contains("cov"));

  ToolRun raw = run({"--format", "json", "--pvalues", "--uncorrected", three});
  doc = json::parse(raw.out);
  EXPECT_TRUE(doc["p"].is_null());
  EXPECT_THAT(doc["p_note"].get<std::string>(), HasSubstr("not corrected"));

  const std::string one = write("one.csv", "a,b\n1,2\n");
  ToolRun none = run({"--format", "json", "--pvalues", "--cov", one});
  EXPECT_EQ(none.status, 1);
  doc = json::parse(none.out);
  EXPECT_TRUE(doc["p"].is_null() && doc["ci_low"].is_null() &&
              doc["cov"].is_null() && doc["alpha"].is_null());
  ToolRun tidy = run({"--format", "long", one});
  EXPECT_EQ(tidy.out, "var1,var2,r,n,p,ci_low,ci_high\n");

  for (const char* alpha : {"0", "1", "-0.5", "x"}) {
    ToolRun bad = run({"--alpha", alpha, three});
    EXPECT_EQ(bad.status, 64) << alpha;
    EXPECT_THAT(bad.err, HasSubstr("--alpha")) << alpha;
  }
}

// --method spearman: the module's request on the mid-ranks; the same rows
// are skipped with the same messages as on the values. The reference is
// tests/tools/ref/stats_ref.py's Spearman of the same data with frequencies.
TEST_F(ZolcorrRun, SpearmanRanksTheKeptObservations) {
  const std::string data = write(
      "ties.csv",
      "a,b,f\n3,10,1\n1,20,1\n3,10,2\n2,30,1\n5,20,1\n3,40,3\n1,10,1\n"
      "4,50,1\n,60,1\n2,0.5,0.9\n");
  ToolRun ranked =
      run({"--format", "json", "--method", "spearman", "--freq", "f", data});
  ASSERT_EQ(ranked.status, 0) << ranked.err;
  ToolRun plain = run({"--format", "json", "--freq", "f", data});
  json r = json::parse(ranked.out);
  json v = json::parse(plain.out);
  EXPECT_EQ(r["method"], "spearman");
  EXPECT_FALSE(v.contains("method"));
  EXPECT_EQ(r["messages"], v["messages"]);
  EXPECT_EQ(r["nobs"], v["nobs"]);
  EXPECT_NEAR(r["corr"][0][1].get<double>(), 0.3269549247213992,
              1e-13 * 0.33);
  // The mean rank of the 11 copies kept is 6.
  EXPECT_EQ(r["means"][0].get<double>(), 6.0);
  EXPECT_EQ(r["means"][1].get<double>(), 6.0);
  ToolRun text = run({"--method", "spearman", data});
  EXPECT_THAT(text.out, HasSubstr("Method        Spearman"));
  ToolRun bad = run({"--method", "tau", data});
  EXPECT_EQ(bad.status, 64);
}

// Short forms mean their long options; --quiet drops the notes (the
// tool's and the host's) but keeps errors.
TEST_F(ZolcorrRun, ShortFormsAndQuiet) {
  ToolRun long_form = run({"--var", "rain_mm,yield_t", "--freq", "plots",
                           "--weight", "area_ha", "--format", "json",
                           "--output", "a.json", kExample});
  ToolRun short_form = run({"-v", "rain_mm,yield_t", "-f", "plots", "-w",
                            "area_ha", "-F", "json", "-o", "b.json", "-q",
                            kExample});
  ASSERT_EQ(long_form.status, 0);
  ASSERT_EQ(short_form.status, 0);
  EXPECT_EQ(slurp(dir_ / "a.json"), slurp(dir_ / "b.json"));
  EXPECT_THAT(long_form.err, HasSubstr("NOTE: "));
  EXPECT_EQ(short_form.err, "");
  ToolRun failed = run({"-q", "--var", "nope", kExample});
  EXPECT_EQ(failed.status, 65);
  EXPECT_THAT(failed.err, HasSubstr("nope"));
  ToolRun help = run({"--help"});
  for (const char* option : {"-v,--var", "-f,--freq", "-w,--weight",
                             "-o,--output", "-F,--format", "-q,--quiet",
                             "-t,--threads"}) {
    EXPECT_THAT(help.out, HasSubstr(option));
  }
}

// --no-header names the columns c1..cn and reads the first record as data;
// --na replaces "." and "NA" as missing tokens (the empty cell stays one).
TEST_F(ZolcorrRun, NoHeaderAndMissingTokens) {
  const std::string bare = write("bare.csv", "1,2\n2,-99\n3,5\n4,3\nNULL,1\n,4\n");
  const std::string named =
      write("named.csv", "c1,c2\n1,2\n2,.\n3,5\n4,3\n.,1\n,4\n");
  ToolRun a = run({"--no-header", "--na", "-99,NULL", "-F", "json", bare});
  ToolRun b = run({"-F", "json", named});
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  json ja = json::parse(a.out);
  json jb = json::parse(b.out);
  EXPECT_EQ(ja["variables"], jb["variables"]);
  EXPECT_EQ(ja["corr"], jb["corr"]);
  EXPECT_EQ(ja["stats"], jb["stats"]);
  EXPECT_EQ(ja["rows"], 6);

  // Given tokens replace the defaults: "." and "NA" are then text.
  ToolRun replaced = run({"--na", "NULL", "--var", "c2", named});
  EXPECT_EQ(replaced.status, 65);
  EXPECT_THAT(replaced.err, HasSubstr("\".\""));
  ToolRun empty = run({"--na", "", named});
  EXPECT_EQ(empty.status, 64);
}

// --- One grouped file, read every way --------------------------------------

// The groups of the shared file, in file order: b is long enough to stream
// across several of the reader's chunks; c is one observation, which forms
// no result (108).
struct SharedGroup {
  std::string key;
  std::string rows;
  int64_t row_count;
  bool forms_result;
};

std::vector<SharedGroup> shared_groups() {
  std::string b = "b,1,2,1\nb,2,2.5,2\nb,3,7,1\nb,4,1,3\nb,,2,1\n";
  for (int i = 0; i < 90000; ++i) {
    b += "b," + std::to_string(i % 997) + "." + std::to_string(i % 7) + "," +
         std::to_string(i * 31 % 1009) + "," + std::to_string(1 + i % 3) +
         "\n";
  }
  return {
      {"b", b, 90005, true},
      {"a", "a,10,-1,1\na,12,-4,1\na,11,-2,2\na,15,-9,1\n", 4, true},
      {"c", "c,5,5,1\n", 1, false},
      {"d", "d,1,1,1\nd,2,3,2\nd,3,2,1\n", 3, true},
  };
}

// The shared file, and the command line of a grouped run on it built from
// named parts: the format, how the file is read (--by-unsorted,
// --in-memory, -t 1, ...) and the input (the file, or - for standard input).
class GroupedFile : public ZolcorrRun {
 protected:
  void SetUp() override {
    ZolcorrRun::SetUp();
    groups_ = shared_groups();
    std::string all = kHeader;
    for (const SharedGroup& g : groups_) all += g.rows;
    ASSERT_GT(all.size(), 1u << 20);  // a few of the reader's chunks
    data_ = write("d.csv", all);
  }
  static std::vector<std::string> request(const std::string& format) {
    return {"-F", format, "--pvalues", "--cov", "-f", "f", "-v", "x,y"};
  }
  std::vector<std::string> grouped(const std::string& format,
                                   const std::vector<std::string>& reading = {},
                                   const std::string& input = "") const {
    std::vector<std::string> args = reading;
    for (const std::string& a : request(format)) args.push_back(a);
    args.insert(args.end(), {"--by", "g", input.empty() ? data_ : input});
    return args;
  }
  // The one line naming the groups that formed no result.
  std::string failed_line() const {
    std::string names;
    int failed = 0;
    for (const SharedGroup& g : groups_) {
      if (g.forms_result) continue;
      names += (names.empty() ? "g=" : "; g=") + g.key;
      ++failed;
    }
    return std::to_string(failed) + " of " + std::to_string(groups_.size()) +
           " groups formed no result: " + names;
  }

  static constexpr const char* kHeader = "g,x,y,f\n";
  std::vector<SharedGroup> groups_;
  std::string data_;
};

// Each group's result is exactly that of a separate run on the group's rows
// alone (same file name, so the same data set name); the exit status is the
// worst group's and the groups without a result are named.
TEST_F(GroupedFile, EachGroupGivesWhatASeparateRunGives) {
  ToolRun r = run(grouped("json"));
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr(failed_line()));
  const json docs = json::parse(r.out);
  ASSERT_TRUE(docs.is_array());
  ASSERT_EQ(docs.size(), groups_.size());
  for (std::size_t i = 0; i < groups_.size(); ++i) {
    const SharedGroup& g = groups_[i];
    SCOPED_TRACE(g.key);
    fs::create_directories(dir_ / g.key);
    const std::string alone = (dir_ / g.key / "d.csv").string();
    std::ofstream(alone, std::ios::binary) << kHeader + g.rows;
    std::vector<std::string> single = request("json");
    single.push_back(alone);
    ToolRun separate = run(single);
    json doc = docs[i];
    EXPECT_EQ(doc["group"], json({{"g", g.key}}));
    EXPECT_EQ(doc["rows"], g.row_count);
    EXPECT_EQ(doc["result"] == 0, g.forms_result);
    doc.erase("group");
    // The text for the order of keys; the parsed form for every value's bits.
    EXPECT_EQ(doc.dump(), json::parse(separate.out).dump());
  }
}

// Streaming, --by-unsorted, --in-memory, one thread and standard input all
// give the same output byte for byte.
TEST_F(GroupedFile, EveryWayOfReadingGivesTheSameBytes) {
  const ToolRun streamed = run(grouped("json"));
  const std::vector<std::vector<std::string>> readings = {
      {"--by-unsorted"}, {"--in-memory"}, {"-t", "1"}};
  for (const std::vector<std::string>& reading : readings) {
    SCOPED_TRACE(reading[0]);
    ToolRun same = run(grouped("json", reading));
    EXPECT_EQ(same.status, streamed.status);
    EXPECT_TRUE(same.out == streamed.out);
    EXPECT_EQ(same.err, streamed.err);
  }
  ToolRun piped = run(grouped("json", {}, "-"), data_);
  ToolRun piped_unsorted = run(grouped("json", {"--by-unsorted"}, "-"), data_);
  EXPECT_EQ(piped.status, 1);
  EXPECT_TRUE(piped.out == piped_unsorted.out);
  EXPECT_EQ(piped.err, piped_unsorted.err);
  EXPECT_EQ(json::parse(piped.out).size(), groups_.size());
}

// The other formats too, streamed and collected, with the same account on
// standard error.
TEST_F(GroupedFile, EveryFormatIsTheSameStreamedOrCollected) {
  const ToolRun json_run = run(grouped("json"));
  for (const char* format : {"text", "csv", "long"}) {
    SCOPED_TRACE(format);
    ToolRun plain = run(grouped(format));
    ToolRun unsorted = run(grouped(format, {"--by-unsorted"}));
    EXPECT_EQ(plain.status, 1);
    EXPECT_NE(plain.out, "");
    EXPECT_TRUE(plain.out == unsorted.out);
    EXPECT_EQ(plain.err, unsorted.err);
    EXPECT_EQ(plain.err, json_run.err);
  }
}

// --timings adds its notes after everything else, and nothing more.
TEST_F(GroupedFile, TimingsComeAfterEverythingElse) {
  const ToolRun plain = run(grouped("json"));
  ToolRun timed = run(grouped("json", {"--timings"}));
  EXPECT_TRUE(timed.out == plain.out);
  EXPECT_THAT(timed.err, StartsWith(plain.err));
  int64_t rows = 0;
  for (const SharedGroup& g : groups_) rows += g.row_count;
  EXPECT_THAT(timed.err.substr(plain.err.size()),
              AllOf(HasSubstr("note: reading " + std::to_string(rows) + " rows"),
                    HasSubstr("note: the request took")));
}

// Long CSV: one key column, one header, the groups with a result in order.
TEST_F(GroupedFile, TheLongFormHasOneKeyColumnAndOneHeader) {
  ToolRun tidy = run({"-F", "long", "-q", "-f", "f", "-v", "x,y", "--by", "g",
                      data_});
  std::vector<::testing::Matcher<const std::string&>> expected = {
      StartsWith("g,var1,var2,r,n,p,")};
  for (const SharedGroup& g : groups_) {
    if (g.forms_result) expected.push_back(StartsWith(g.key + ",x,y,"));
  }
  EXPECT_THAT(lines(tidy.out), ::testing::ElementsAreArray(expected));
}

// Faults found after some groups ran end the run as they end an ungrouped
// one: the error naming the line, the status, and nothing written, as when
// the whole file is read before the first group.
TEST_F(ZolcorrRun, GroupFaultsEndTheRunWhereverTheyLie) {
  std::string rows = "g,x,y\n";
  for (int i = 0; i < 60000; ++i) {
    rows += (i < 30000 ? "p," : "q,") + std::to_string(i % 89) + "," +
            std::to_string(i % 97) + "\n";
  }
  struct Case {
    const char* name;
    std::string tail;
    const char* error;  // the one line on standard error, after the path
    bool unsorted_agrees;
  };
  const Case cases[] = {
      {"text_in_a_later_group", "r,1,2\nr,x,3\n",
       "f.csv:60003: column 2 (\"x\"): not a number: \"x\"", true},
      {"ragged_row_at_the_end", "q,1\n",
       "f.csv:60002: 2 fields where the header has 3", true},
      {"group_comes_back", "r,1,2\nr,2,3\np,3,4\n",
       "f.csv:60004: a row of group g=p after group g=r: the rows of a group "
       "must be contiguous (sort the file by the BY variables, or give "
       "--by-unsorted)",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = write("f.csv", rows + c.tail);
    ToolRun r = run({"-F", "json", "--by", "g", "-o", "out.json", data});
    EXPECT_EQ(r.status, 65);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(lines(r.err),
                ElementsAre(StartsWith("zolcorr: error: " +
                                       data.substr(0, data.size() - 5) +
                                       c.error)));
    EXPECT_FALSE(fs::exists(dir_ / "out.json"));
    ToolRun unsorted =
        run({"-F", "json", "--by", "g", "--by-unsorted", "-o", "out.json", data});
    if (c.unsorted_agrees) {
      EXPECT_EQ(unsorted.status, r.status);
      EXPECT_EQ(unsorted.err, r.err);
    } else {
      EXPECT_EQ(unsorted.status, 0) << unsorted.err;
      EXPECT_EQ(json::parse(slurp(dir_ / "out.json")).size(), 3u);
    }
    fs::remove(dir_ / "out.json");
  }
  EXPECT_EQ(run({"--by", "nope", write("d.csv", rows)}).status, 65);
}

// One group's step ended by the host (an overflow) between a group that
// forms no result and a good one: the worst status (70), every group's
// report, each account under its group in file order, and the failed
// groups named in that order; the same whether the groups stream or are
// read first.
TEST_F(ZolcorrRun, AGroupEndedByTheHostLeavesTheOthersTheirReports) {
  const std::string data = write(
      "m.csv",
      "g,a,b\nlone,1,2\nbig,1e300,1\nbig,-1e300,2\nbig,3,3\n"
      "good,1,2\ngood,2,1\ngood,3,5\n");
  for (const char* mode : {"--by", "--by-unsorted"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> args = {"-F", "json", "--by", "g"};
    if (std::string(mode) == "--by-unsorted") args.push_back(mode);
    args.push_back(data);
    ToolRun r = run(args);
    EXPECT_EQ(r.status, 70);
    const json doc = json::parse(r.out);
    ASSERT_EQ(doc.size(), 3u);
    EXPECT_EQ(doc[0]["group"], json({{"g", "lone"}}));
    EXPECT_EQ(doc[0]["result"], 108);
    EXPECT_EQ(doc[1]["group"], json({{"g", "big"}}));
    EXPECT_EQ(doc[1]["result"], nullptr);
    EXPECT_EQ(doc[1]["ended"], "fp-exception");
    EXPECT_EQ(doc[2]["group"], json({{"g", "good"}}));
    EXPECT_EQ(doc[2]["result"], 0);
    EXPECT_EQ(doc[2]["corr"].size(), 2u);
    EXPECT_THAT(
        lines(r.err),
        ElementsAre(
            StartsWith("zolcorr: [g=lone] ERROR: "),
            "zolcorr: [g=lone] no result could be formed (result 108)",
            "zolcorr: [g=big] error: the host ended the step (fp-exception): "
            "floating-point exception in the step: overflow (values too "
            "large for the sums of squares; rescale the data)",
            "zolcorr: 2 of 3 groups formed no result: g=lone; g=big"));
  }
}

// A file of no rows has no groups: no result, as without --by, and the
// document is still written (an empty array).
TEST_F(ZolcorrRun, GroupsOfNoRowsFormNoResult) {
  const std::string data = write("h.csv", "g,x,y\n");
  // Each format gives what it gives before its rows without --by: the
  // header of the CSV formats, an empty JSON array, no text.
  struct Case {
    const char* format;
    std::string out;
  };
  const Case cases[] = {
      {"json", "[]\n"},
      {"csv", "g,variable,n,sumwt,mean,stddev,x,y\n"},
      {"long", "g,var1,var2,r,n,p,ci_low,ci_high\n"},
      {"text", ""},
  };
  for (const Case& c : cases) {
    for (const char* mode : {"--by-unsorted", "-q"}) {
      SCOPED_TRACE(std::string(c.format) + " " + mode);
      ToolRun r = run({"-F", c.format, mode, "-v", "x,y", "--by", "g", data});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, c.out);
      EXPECT_THAT(lines(r.err),
                  ElementsAre("zolcorr: no group to analyse: " + data +
                              " has no data rows; no result could be formed"));
    }
  }
}

// A column unique to each row given to --by: a warning as soon as the
// groups are nearly as many as the rows, every group's document still
// written, and the closing line names ten groups and counts the rest.
TEST_F(ZolcorrRun, GroupsOfOneRowAreWarnedOfAndCounted) {
  std::string csv = "id,x,y\n";
  for (int i = 0; i < 300; ++i) {
    csv += std::to_string(i) + "," + std::to_string(i % 7) + "," +
           std::to_string(i % 5) + "\n";
  }
  const std::string data = write("ids.csv", csv);
  for (const char* mode : {"--by-unsorted", "--threads=1"}) {
    SCOPED_TRACE(mode);
    ToolRun r = run({"-F", "json", mode, "--by", "id", data});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(json::parse(r.out).size(), 300u);
    const std::vector<std::string> err = lines(r.err);
    ASSERT_FALSE(err.empty());
    EXPECT_THAT(err[0], StartsWith("zolcorr: warning: --by id: the first "));
    EXPECT_THAT(err[0], HasSubstr("(is id unique to each row?)"));
    EXPECT_EQ(err.back(),
              "zolcorr: 300 of 300 groups formed no result: id=0; id=1; id=2; "
              "id=3; id=4; id=5; id=6; id=7; id=8; id=9 ... and 290 more");
  }
  // Groups of several rows each are not warned of.
  std::string grouped = "g,x,y\n";
  for (int i = 0; i < 300; ++i) {
    grouped += std::to_string(i / 3) + "," + std::to_string(i % 7) + "," +
               std::to_string(i % 5) + "\n";
  }
  ToolRun r = run({"-q", "-F", "json", "--by", "g", write("g.csv", grouped)});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// --plot with --by: one SVG, one panel per group headed by its escaped key
// in order of first appearance, an empty panel for a group without
// correlations, one legend; no file when no group has correlations.
TEST_F(ZolcorrRun, GroupHeatmapsShareOneFile) {
  const std::string data = write(
      "g.csv",
      "g,x,y\n\"<b & \"\"c\"\">\",1,2\n\"<b & \"\"c\"\">\",2,1\n"
      "\"<b & \"\"c\"\">\",3,5\none,1,1\na,1,2\na,2,3\na,4,5\n");
  ToolRun r = run({"-q", "--by", "g", "--plot", "m.svg", data});
  EXPECT_EQ(r.status, 1);
  const std::string svg = slurp(dir_ / "m.svg");
  EXPECT_EQ(zolcorr_test::xml_error(svg), "");
  const std::size_t first = svg.find(">g=&lt;b &amp; &quot;c&quot;&gt;</text>");
  const std::size_t second = svg.find(">g=one</text>");
  const std::size_t third = svg.find(">g=a</text>");
  EXPECT_NE(first, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  EXPECT_NE(third, std::string::npos);
  EXPECT_THAT(svg.substr(second, third - second),
              AllOf(HasSubstr(">no correlations<"), HasSubstr("(result 108)"),
                    Not(HasSubstr("cells"))));
  EXPECT_THAT(svg.substr(third), HasSubstr("<g id=\"group3-cells\""));
  EXPECT_EQ(svg.find("id=\"legend\""), svg.rfind("id=\"legend\""));
  EXPECT_THAT(left_behind({"g.csv"}), ElementsAre("m.svg"));

  const std::string none = write("n.csv", "g,x,y\na,1,2\nb,3,4\n");
  ToolRun empty = run({"--by", "g", "--plot", "n.svg", none});
  EXPECT_EQ(empty.status, 1);
  EXPECT_THAT(empty.err, AllOf(HasSubstr("2 of 2 groups formed no result"),
                               HasSubstr("no heatmap written to n.svg")));
  EXPECT_FALSE(fs::exists(dir_ / "n.svg"));
}

// --- What the data cannot support, and the inference beyond Pearson's r --

// Pairs with a variable without variance, or whose values are too small
// for their squares, have no p-value and no interval in any format, and a
// note names the variable; the too-small case also ends with status 2.
struct SpreadCase {
  const char* name;
  std::string csv;
  std::vector<std::string> options;
  int status;
  std::size_t bad;   // the variable without inference: 1 (y) or 2 (c)
  const char* note;  // names it
};

TEST_F(ZolcorrRun, PairsWithoutVarianceHaveNoInference) {
  const SpreadCase cases[] = {
      {"constant", "x,y,c\n1,2,5\n2,1,5\n3,5,5\n4,3,5\n5,4,5\n", {}, 0, 2,
       "pairs of c: it has no variance"},
      {"spearman all ties", "x,y,c\n1,2,5\n2,1,5\n3,5,5\n4,3,5\n5,4,5\n",
       {"--method", "spearman"}, 0, 2, "pairs of c: it has no variance"},
      {"kendall all ties", "x,y,c\n1,2,5\n2,1,5\n3,5,5\n4,3,5\n5,4,5\n",
       {"--method", "kendall"}, 0, 2, "pairs of c: it has no variance"},
      // Sums of squares subnormal (1e-160) and underflowed to 0 (1e-165).
      {"subnormal", "x,y,c\n1,2e-160,0\n2,1e-160,1\n3,5e-160,2\n4,3e-160,7\n",
       {}, 2, 1,
       "pairs of y, and their correlations are unreliable: values too "
       "small"},
      {"underflowed",
       "x,y,c\n1,2e-165,0\n2,1e-165,1\n3,5e-165,2\n4,3e-165,7\n", {}, 2, 1,
       "pairs of y, and their correlations are unreliable: values too "
       "small"},
      // The same, read whole before the request.
      {"underflowed, in memory",
       "x,y,c\n1,2e-165,0\n2,1e-165,1\n3,5e-165,2\n4,3e-165,7\n",
       {"--in-memory"}, 2, 1,
       "pairs of y, and their correlations are unreliable: values too "
       "small"},
  };
  for (const SpreadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = write("d.csv", c.csv);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--pvalues", "-F", "json", data});
    ToolRun json_run = run(args);
    EXPECT_EQ(json_run.status, c.status) << json_run.err;
    EXPECT_THAT(json_run.err, HasSubstr(c.note));
    json doc = json::parse(json_run.out);
    const std::size_t bad = c.bad;
    const std::size_t good = bad == 2 ? 1 : 2;
    EXPECT_TRUE(doc["p"][0][bad].is_null());
    EXPECT_TRUE(doc["ci_low"][bad][0].is_null());
    EXPECT_TRUE(doc["p"][0][good].is_number());
    EXPECT_TRUE(doc["ci_high"][good][0].is_number());
    EXPECT_THAT(doc["notes"].dump(), HasSubstr(c.note));

    args = c.options;
    args.insert(args.end(), {"-q", "-F", "long", "-v", "x,y,c", data});
    ToolRun long_run = run(args);
    EXPECT_EQ(long_run.status, c.status);
    const std::vector<std::string> rows = lines(long_run.out);
    ASSERT_EQ(rows.size(), 4u);
    // The pair's p, ci_low and ci_high are empty cells.
    EXPECT_THAT(rows[bad == 2 ? 2 : 1], ::testing::EndsWith(",,,"));
    EXPECT_THAT(rows[bad == 2 ? 1 : 2], Not(::testing::EndsWith(",,,")));

    args = c.options;
    args.insert(args.end(), {"-q", "--pvalues", data});
    ToolRun text = run(args);
    EXPECT_THAT(text.out, AllOf(HasSubstr("\u2013"), HasSubstr(c.note)));
  }
}

// Every alpha in (0, 1) has an interval, the smallest double included; a
// value that reads as 0 or 1 is the tool's own usage error.
TEST_F(ZolcorrRun, AlphaDownToTheSmallestDouble) {
  for (const char* alpha : {"5e-324", "1e-310", "0.9999999999999999"}) {
    ToolRun r = run({"-q", "-F", "json", "--pvalues", "--alpha", alpha,
                     "-v", "rain_mm,yield_t", kExample});
    EXPECT_EQ(r.status, 0) << alpha << ": " << r.err;
    json doc = json::parse(r.out);
    const double low = doc["ci_low"][0][1].get<double>();
    const double high = doc["ci_high"][0][1].get<double>();
    EXPECT_TRUE(-1 <= low && low <= high && high <= 1) << alpha;
  }
  for (const char* alpha : {"1e-400", "1"}) {
    ToolRun r = run({"--alpha", alpha, kExample});
    EXPECT_EQ(r.status, 64) << alpha;
    EXPECT_THAT(r.err, AllOf(HasSubstr("--alpha"), Not(HasSubstr("boost"))));
  }
}

// r past 1 by an ulp keeps its bits; its interval is [1, 1].
TEST_F(ZolcorrRun, CorrelationPastOneIsClampedForInferenceOnly) {
  const std::string data =
      write("ulp.csv", "x,y\n7.1,21.4\n2.1,6.4\n8.3,25.000000000000004\n");
  ToolRun r = run({"-q", "-F", "json", "--pvalues", "--alpha", "0.5", data});
  ASSERT_EQ(r.status, 0) << r.err;
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["corr"][0][1].get<double>(), std::nextafter(1.0, 2.0));
  EXPECT_TRUE(doc["ci_low"][0][1].is_null());  // N = 3: no interval
  const std::string four = write(
      "ulp4.csv", "x,y\n7.1,21.4\n2.1,6.4\n8.3,25.000000000000004\n1,3.4\n");
  json doc4 = json::parse(run({"-q", "-F", "json", "--pvalues", four}).out);
  const double r4 = doc4["corr"][0][1].get<double>();
  EXPECT_LE(doc4["ci_high"][0][1].get<double>(), 1.0);
  EXPECT_LE(doc4["ci_low"][0][1].get<double>(), std::min(r4, 1.0));
}

// Spearman: exact p-values for small N without ties (5 rows in order:
// 2 / 5!), the t approximation with a note otherwise; weights refused.
TEST_F(ZolcorrRun, SpearmanPValuesExactOrSaidToBeApproximate) {
  const std::string ordered =
      write("o.csv", "x,y\n1,10\n2,20\n3,30\n4,40\n5,50\n");
  ToolRun exact = run({"-F", "json", "--method", "spearman", "--pvalues",
                       ordered});
  ASSERT_EQ(exact.status, 0) << exact.err;
  json doc = json::parse(exact.out);
  EXPECT_NEAR(doc["p"][0][1].get<double>(), 2.0 / 120, 1e-17);
  EXPECT_THAT(doc["notes"].dump(), HasSubstr("exact permutation"));

  const std::string tied =
      write("t.csv", "x,y\n1,10\n2,20\n2,30\n4,40\n5,50\n");
  ToolRun approx = run({"-F", "json", "--method", "spearman", "--pvalues",
                        tied});
  EXPECT_THAT(json::parse(approx.out)["notes"].dump(),
              HasSubstr("t approximation"));
  EXPECT_THAT(approx.err, HasSubstr("t approximation"));

  for (const char* method : {"spearman", "kendall"}) {
    ToolRun weighted = run({"--method", method, "--weight", "y", ordered});
    EXPECT_EQ(weighted.status, 64) << method;
    EXPECT_THAT(weighted.err, AllOf(HasSubstr("--weight"),
                                    HasSubstr(method), HasSubstr("--freq")));
  }
}

// Kendall's tau-b: the values of tests/tools/ref/stats_ref.py's "ties" and
// "untied_8" sets; frequencies count as repeated rows.
TEST_F(ZolcorrRun, KendallTauBWithItsPValues) {
  const struct {
    const char* csv;
    double tau, p;  // stats_ref.py
    const char* note;
  } cases[] = {
      {"x,y\n1,2\n1,3\n2,3\n3,1\n3,5\n4,5\n5,4\n5,6\n6,6\n",
       0.6060606060606061, 0.03127723673016233, "normal approximation"},
      {"x,y\n1,3\n2,1\n3,4\n4,2\n5,6\n6,5\n7,8\n8,7\n", 0.6428571428571429,
       0.03115079365079365, "exact distribution"},
  };
  for (const auto& c : cases) {
    const std::string data = write("k.csv", c.csv);
    ToolRun r = run({"-q", "-F", "long", "--method", "kendall", data});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> rows = lines(r.out);
    ASSERT_EQ(rows.size(), 2u);
    std::vector<std::string> cells;
    std::stringstream row(rows[1]);
    for (std::string cell; std::getline(row, cell, ',');) cells.push_back(cell);
    EXPECT_NEAR(std::stod(cells[2]), c.tau, 2e-16);
    EXPECT_NEAR(std::stod(cells[4]), c.p, 1e-14 * c.p);
    json doc = json::parse(
        run({"-q", "-F", "json", "--method", "kendall", "--pvalues", data})
            .out);
    EXPECT_EQ(doc["method"], "kendall");
    EXPECT_THAT(doc["notes"].dump(), HasSubstr(c.note));
  }
  const std::string freq = write("f.csv", "x,y,f\n1,2,2\n2,1,1\n3,4,3\n4,3,1\n5,5,2\n");
  const std::string rows = write(
      "r.csv", "x,y\n1,2\n1,2\n2,1\n3,4\n3,4\n3,4\n4,3\n5,5\n5,5\n");
  json by_freq = json::parse(run({"-q", "-F", "json", "--method", "kendall",
                                  "--pvalues", "-f", "f", freq}).out);
  json by_rows = json::parse(
      run({"-q", "-F", "json", "--method", "kendall", "--pvalues", rows}).out);
  EXPECT_EQ(by_freq["corr"], by_rows["corr"]);
  EXPECT_EQ(by_freq["p"], by_rows["p"]);
  EXPECT_EQ(by_freq["ci_low"], by_rows["ci_low"]);
  ASSERT_EQ(run({"-q", "--method", "kendall", "--plot", "k.svg", rows}).status,
            0);
  EXPECT_THAT(slurp(dir_ / "k.svg"), HasSubstr("tau-b, CSV.R"));
}

// --p-adjust: one family of the distinct pairs per request; the long
// format's p_adjusted right after p, JSON's matrix, the text's third line.
TEST_F(ZolcorrRun, AdjustedPValuesInEveryFormat) {
  const std::vector<std::string> vars = {"-v", "rain_mm,temp_c,yield_t"};
  std::vector<std::string> args = {"-q", "-F", "long", "--p-adjust",
                                   "bonferroni"};
  args.insert(args.end(), vars.begin(), vars.end());
  args.push_back(kExample);
  ToolRun r = run(args);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> rows = lines(r.out);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], "var1,var2,r,n,p,p_adjusted,ci_low,ci_high");
  for (std::size_t k = 1; k < rows.size(); ++k) {
    std::vector<std::string> cells;
    std::stringstream row(rows[k]);
    for (std::string cell; std::getline(row, cell, ',');) cells.push_back(cell);
    // Bonferroni over the 3 pairs: min(1, 3 p).
    EXPECT_EQ(std::stod(cells[5]), std::min(1.0, 3 * std::stod(cells[4])));
  }
  args[4] = "holm";
  args[2] = "json";
  json doc = json::parse(run(args).out);
  EXPECT_EQ(doc["p_adjust"], "holm");
  ASSERT_TRUE(doc["p_adjusted"].is_array());
  // Holm: the smallest p times 3, the largest never below its own p.
  std::vector<double> p = {doc["p"][0][1].get<double>(),
                           doc["p"][0][2].get<double>(),
                           doc["p"][1][2].get<double>()};
  const double smallest = *std::min_element(p.begin(), p.end());
  EXPECT_EQ(doc["p_adjusted"][0][2].get<double>(), 3 * smallest);
  EXPECT_EQ(doc["p_adjusted"][2][0], doc["p_adjusted"][0][2]);
  args[2] = "text";
  EXPECT_THAT(run(args).out, HasSubstr("then p-values adjusted (holm)"));
  ToolRun bad = run({"--p-adjust", "fdr", kExample});
  EXPECT_EQ(bad.status, 64);
  EXPECT_THAT(bad.err, HasSubstr("--p-adjust"));
}

// --partial: the analysis variables' correlations with the controls held
// constant, from one request; for one control the textbook formula on the
// plain correlations, p-values on N - 3 degrees of freedom.
TEST_F(ZolcorrRun, PartialCorrelationsHoldTheControlsConstant) {
  ToolRun plain = run({"-q", "-F", "json", "-f", "plots", "-v",
                       "rain_mm,yield_t,temp_c", kExample});
  json all = json::parse(plain.out);
  const double rxy = all["corr"][0][1].get<double>();
  const double rxz = all["corr"][0][2].get<double>();
  const double ryz = all["corr"][1][2].get<double>();
  const double want = (rxy - rxz * ryz) / std::sqrt((1 - rxz * rxz) *
                                                    (1 - ryz * ryz));
  ToolRun r = run({"-q", "-F", "json", "--pvalues", "-f", "plots", "-v",
                   "rain_mm,yield_t", "--partial", "temp_c", kExample});
  ASSERT_EQ(r.status, 0) << r.err;
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["variables"], json::parse(R"(["rain_mm", "yield_t"])"));
  EXPECT_EQ(doc["partial_on"], json::parse(R"(["temp_c"])"));
  const double got = doc["corr"][0][1].get<double>();
  EXPECT_NEAR(got, want, 1e-14);
  const double n = doc["nobs"].get<double>();
  EXPECT_EQ(doc["p"][0][1].get<double>(), *correlation_p_value(got, n - 1));

  ToolRun tidy = run({"-q", "-F", "long", "-f", "plots", "-v",
                      "rain_mm,yield_t", "--partial", "temp_c", kExample});
  EXPECT_EQ(lines(tidy.out).size(), 2u);
  ToolRun text = run({"-q", "-f", "plots", "-v", "rain_mm,yield_t",
                      "--partial", "temp_c", kExample});
  EXPECT_THAT(text.out, HasSubstr("Partial on    temp_c"));
  ASSERT_EQ(run({"-q", "-f", "plots", "-v", "rain_mm,yield_t", "--partial",
                 "temp_c", "--plot", "p.svg", kExample})
                .status,
            0);
  EXPECT_THAT(slurp(dir_ / "p.svg"),
              HasSubstr("Correlations, partial on temp_c, CSV.EXAMPLE"));

  const std::string twin = write(
      "twin.csv", "x,y,z,w\n1,2,1,2\n2,1,2,4\n3,5,4,8\n4,3,3,6\n5,6,7,14\n");
  ToolRun singular = run({"-F", "json", "-v", "x,y", "--partial", "z,w",
                          twin});
  EXPECT_EQ(singular.status, 0);
  EXPECT_THAT(singular.err, HasSubstr("singular"));
  EXPECT_TRUE(json::parse(singular.out)["corr"].is_null());

  const struct {
    std::vector<std::string> args;
    int status;
    const char* says;
  } refused[] = {
      {{"-v", "x,y", "--partial", "x", twin}, 64, "--partial"},
      {{"--method", "kendall", "--partial", "z", twin}, 64, "--partial"},
      {{"--cov", "--partial", "z", twin}, 64, "--cov"},
      {{"-v", "x,y", "--partial", "nope", twin}, 65, "nope"},
  };
  for (const auto& c : refused) {
    ToolRun bad = run(c.args);
    EXPECT_EQ(bad.status, c.status) << c.says;
    EXPECT_THAT(bad.err, HasSubstr(c.says));
  }
}

// A BY value that is missing (empty, ".", "NA" or a --na token) is one
// group, shown after the others in every format.
TEST_F(ZolcorrRun, MissingByValuesFormOneGroupShownLast) {
  const std::string data = write(
      "m.csv",
      "g,x,y\nA,1,2\nA,2,3\nA,3,1\nNA,1,1\n,2,5\n.,3,4\n-9,4,4\nB,1,5\n"
      "B,2,3\nB,3,3\n");
  for (const char* mode : {"-q", "--by-unsorted"}) {
    SCOPED_TRACE(mode);
    ToolRun r = run({mode, "-F", "json", "--na", ".,NA,-9", "--by", "g",
                     data});
    ASSERT_EQ(r.status, 0) << r.err;
    json doc = json::parse(r.out);
    ASSERT_EQ(doc.size(), 3u);
    EXPECT_EQ(doc[0]["group"]["g"], "A");
    EXPECT_EQ(doc[1]["group"]["g"], "B");
    EXPECT_TRUE(doc[2]["group"]["g"].is_null());
    EXPECT_EQ(doc[2]["nobs"], 4);
  }
  ToolRun tidy =
      run({"-q", "-F", "long", "--na", ".,NA,-9", "--by", "g", data});
  const std::vector<std::string> rows = lines(tidy.out);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_THAT(rows[3], StartsWith(",x,y,"));
  ToolRun text = run({"-q", "--na", ".,NA,-9", "--by", "g", data});
  EXPECT_THAT(text.out, HasSubstr("g=(missing)"));
}

}  // namespace
}  // namespace zolcorr
