#include "run.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "app/console.h"
#include "app/outcome.h"
#include "app/output.h"
#include "app/progress.h"
#include "app/request_limits.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/input.h"
#include "common/text.h"
#include "csv/group_stream.h"
#include "csv/grouping.h"
#include "csv/parallel_reader.h"
#include "csv/table.h"
#include "host/host.h"
#include "report/report.h"
#include "methods.h"
#include "report/sink.h"
#include "stats/stats.h"

namespace zolcorr {
namespace {

#if defined(_WIN32)
constexpr char kModuleFile[] = "moxdrel.dll";
#else
constexpr char kModuleFile[] = "moxdrel.so";
#endif

// Wall-clock seconds since `start`.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

std::string timing(const char* what, double seconds) {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "note: %s took %.3f s", what, seconds);
  return buffer;
}

int reading_threads(const Options& options) {
  return options.threads > 0 ? options.threads : default_threads();
}

zol::ReadMode read_mode(ReadModeOption option) {
  switch (option) {
    case ReadModeOption::direct:
      return zol::ReadMode::direct;
    case ReadModeOption::notify:
      return zol::ReadMode::notify;
    case ReadModeOption::next:
      return zol::ReadMode::next;
  }
  return zol::ReadMode::direct;
}

void write_report(const Report& report, Format format, Sink& out) {
  switch (format) {
    case Format::text:
      return write_text(report, out);
    case Format::json:
      return write_json(report, out);
    case Format::csv:
      return write_csv(report, out);
    case Format::long_form:
      return write_long(report, out);
  }
}

Selection selection_from(const Options& options) {
  Selection selection;
  selection.variables = options.variables;
  // --partial: the controls join a --var list, after it; without --var
  // they are among the numeric columns (partial_last).
  if (!options.variables.empty()) {
    selection.variables.insert(selection.variables.end(),
                               options.partial.begin(), options.partial.end());
  }
  selection.freq = options.freq;
  selection.weight = options.weight;
  selection.bad_as_missing = options.bad_as_missing;
  selection.no_header = options.no_header;
  selection.delimiter = options.delimiter;
  selection.missing = options.missing;
  selection.infer_rows = options.infer_rows;
  selection.by = options.by;
  selection.by_unsorted = options.by_unsorted;
  return selection;
}

// Reading, first part: the header and the first rows read and the columns
// decided; the threads start converting the rest.
std::unique_ptr<ParallelReader> start_reading(const Options& options,
                                              const std::string& source,
                                              const Input& input) {
  ReaderOptions reader_options;
  reader_options.delimiter = options.delimiter;
  reader_options.threads = reading_threads(options);
  return std::make_unique<ParallelReader>(input.file(), source,
                                          selection_from(options),
                                          reader_options);
}

// The request every data set of the run gets, once the reader has decided
// the columns; the variables held constant (--partial) last.
RequestSpec request_spec(const Options& options, const ParallelReader& reader) {
  RequestSpec wanted;
  wanted.variables = partial_last(reader.variables(), options.partial);
  wanted.freq = reader.freq();
  wanted.weight = reader.weight();
  wanted.vardef = options.vardef;
  wanted.uncorrected = options.uncorrected;
  return wanted;
}

// Every row of the reader, read before the request (--in-memory, and
// --method spearman or kendall, which rank them all).
Table read_all(ParallelReader& reader) {
  Table table;
  table.columns = reader.columns();
  const std::size_t width = table.columns.size();
  for (zol::RowBatch batch = reader.next_batch(); batch.count > 0;
       batch = reader.next_batch()) {
    table.rows.insert(table.rows.end(), batch.rows,
                      batch.rows + batch.count * width);
  }
  table.row_count = reader.rows();
  return table;
}

// Reading, last part: after the requests, the rows they did not read (a
// step may end early), so that the row count, the notes and any bad data
// are those of the whole file. Bad data, found now or during a request, is
// the run's error.
void finish_reading(ParallelReader& reader, const Console& console) {
  if (reader.error()) std::rethrow_exception(reader.error());
  reader.drain();
  for (const std::string& note : reader.notes()) console.say("note: " + note);
}

// Bad data or a failed read that ended a group's step is the run's error
// before the next group begins.
void rethrow_reader_error(const ParallelReader& reader) {
  if (reader.error()) std::rethrow_exception(reader.error());
}

// Loading: the host, configured from the options, and the module in it.
std::unique_ptr<zol::Module> load_module(const Options& options,
                                         zol::Host& host) {
  host.set_call_log_limit(0);
  host.set_block_rows(options.block_rows);
  if (options.memory_limit) {
    zol::AllocatorPolicy policy;
    policy.budget_bytes = *options.memory_limit;
    host.set_allocator_policy(policy);
  }
  const std::string module_path = options.module.empty()
                                      ? executable_directory() + kModuleFile
                                      : options.module;
  std::unique_ptr<zol::Module> module;
  try {
    module = std::make_unique<zol::Module>(host, module_path);
    module->init();
  } catch (const zol::ModuleCrash& e) {
    throw ToolError(kExitCrashed, e.what());
  } catch (const std::exception& e) {
    throw ToolError(kExitUnavailable, e.what());
  }
  return module;
}

zol::DataSetOptions data_set_options(const Options& options) {
  zol::DataSetOptions data_options;
  data_options.read_mode = read_mode(options.read_mode);
  data_options.direct_mover = options.direct_mover;
  return data_options;
}

// A table in memory handed to the host as a data set.
moxdrel::DataSet* add_table(const Options& options, zol::Host& host,
                            Table& table) {
  return host.add_dataset(kLibrary, data_set_name(options.input), table.columns,
                          std::move(table.rows), data_set_options(options));
}

Report make_report(const Options& options, const std::string& source,
                   const RequestSpec& wanted, uint64_t rows,
                   const zol::Host& host, const moxdrel::DataSet* data_set,
                   zol::CsscpOutcome& outcome, const MethodData& data) {
  Report report;
  report.source = source;
  report.dataset = host.dataset_display_name(data_set);
  report.rows = rows;
  report.request = wanted;
  fill_report(report, outcome);
  apply_method(report, data, options.partial);
  report.adjust = options.p_adjust;
  report.inference_asked =
      options.pvalues || options.format == Format::long_form;
  report.cov_asked = options.cov;
  report.long_diagonal = options.long_diagonal;
  derive_statistics(report, options.alpha);
  return report;
}

// The host's account of the step on standard error, one line each, and the
// exit status it leads to. The module prints only when it rejects the
// vardef, after its messages about skipped observations, so the messages
// come first. With --by every line names its group.
struct Account {
  int status = kExitOk;
  std::vector<std::string> lines;
};

Account account_of(const Report& report, const zol::StepResult& step) {
  Account a;
  for (const ReportMessage& m : report.messages) a.lines.push_back(m.text);
  for (const std::string& line : report.printed) a.lines.push_back(line);
  for (const std::string& leak : step.leaks) {
    a.lines.push_back("warning: the step left behind " + leak);
  }
  for (const std::string& overrun : step.overruns) {
    a.lines.push_back("warning: written past the end: " + overrun);
  }
  for (const std::string& note : report.notes) {
    a.lines.push_back("note: " + note);
  }
  if (!report.result) {
    a.lines.push_back(step_end_message(report));
    a.status = kExitSoftware;
  } else if (*report.result != 0) {
    a.lines.push_back("no result could be formed (result " +
                      std::to_string(*report.result) + ")");
    a.status = kExitNoResult;
  } else if (std::find(report.spread.begin(), report.spread.end(),
                       Spread::too_small) != report.spread.end()) {
    a.status = kExitUnreliable;
  }
  return a;
}

// The worse of two requests' exit statuses: 70, then 1, then 2, then 0.
int worse_status(int a, int b) {
  auto rank = [](int status) {
    switch (status) {
      case kExitOk: return 0;
      case kExitUnreliable: return 1;
      case kExitNoResult: return 2;
      default: return 3;
    }
  };
  return rank(b) > rank(a) ? b : a;
}

int announce(const Report& report, const zol::StepResult& step,
             Console& console) {
  const Account a = account_of(report, step);
  for (const std::string& line : a.lines) console.say(line);
  return a.status;
}

// 1234567 as "1,234,567".
std::string thousands(uint64_t n) {
  std::string digits = std::to_string(n);
  for (int k = static_cast<int>(digits.size()) - 3; k > 0; k -= 3) {
    digits.insert(static_cast<std::size_t>(k), ",");
  }
  return digits;
}

// --by: the groups' documents in the format asked, written as each group's
// request ends into a temporary file (in memory when none can be made), so
// that a group keeps nothing in memory for the report but its account on
// standard error. A file without groups gives what a run without --by
// gives before its rows: the CSV header, or an empty JSON array.
class GroupDocuments {
 public:
  GroupDocuments(Format format, Report shape)
      : format_(format), shape_(std::move(shape)), file_(std::tmpfile()) {
    sink_ = file_ != nullptr ? std::make_unique<Sink>(file_, "a temporary file")
                             : std::make_unique<Sink>();
  }
  ~GroupDocuments() {
    if (file_ != nullptr) std::fclose(file_);
  }
  GroupDocuments(const GroupDocuments&) = delete;
  GroupDocuments& operator=(const GroupDocuments&) = delete;

  bool empty() const { return count_ == 0; }
  void add(const Report& report) {
    if (count_ == 0 && format_ == Format::json) *sink_ += "[";
    if (count_ > 0 && format_ == Format::json) *sink_ += ",";
    if (count_ > 0 && format_ == Format::text) *sink_ += "\n";
    write_report(report, format_, *sink_);
    ++count_;
  }

  // The whole document, to `out`; may be called again for another output.
  void write_to(Sink& out) {
    if (count_ == 0) {
      if (format_ == Format::json) out += "[";
      if (format_ == Format::csv || format_ == Format::long_form) {
        Sink header;
        write_report(shape_, format_, header);
        out += header.text().substr(0, header.text().find('\n') + 1);
      }
    } else if (file_ == nullptr) {
      out += sink_->text();
    } else {
      sink_->finish();
      std::rewind(file_);
      std::vector<char> buffer(1 << 16);
      for (std::size_t n;
           (n = std::fread(buffer.data(), 1, buffer.size(), file_)) > 0;) {
        out += std::string_view(buffer.data(), n);
      }
      if (std::ferror(file_)) {
        throw ToolError(kExitCantCreate,
                        "a temporary file of the groups' results: cannot "
                        "read it back");
      }
    }
    if (format_ == Format::json) out += "]\n";
  }

 private:
  Format format_;
  Report shape_;  // no group: the variables and BY names for the header
  std::FILE* file_;
  std::unique_ptr<Sink> sink_;
  uint64_t count_ = 0;
};

// The files the run writes, prepared before the data are read.
struct Outputs {
  std::unique_ptr<OutputFile> report;  // null: standard output
  std::unique_ptr<OutputFile> plot;    // null: no heatmap
};

Outputs prepare_outputs(const Options& options) {
  Outputs outputs;
  if (!options.output.empty()) {
    outputs.report = std::make_unique<OutputFile>(options.output);
  }
  if (!options.plot.empty()) {
    outputs.plot = std::make_unique<OutputFile>(options.plot);
  }
  return outputs;
}

// Writing: the report to --output or standard output, the heatmap to
// --plot. A failure of one output costs no other: a report that cannot go
// to its file goes to standard output instead. Returns kExitCantCreate when
// an output failed, else `status`.
int write_outputs(const Options& options,
                  const std::function<void(Sink&)>& write_document,
                  const std::vector<Report>& reports, Outputs& outputs,
                  int status, const Console& console) {
  bool failed = false;
  bool to_standard_output = !outputs.report;
  if (outputs.report) {
    try {
      Sink sink(outputs.report->stream(), outputs.report->path());
      write_document(sink);
      sink.finish();
      outputs.report->commit();
    } catch (const ToolError& e) {
      console.say(std::string("error: ") + e.what() +
                  "; the results follow on standard output");
      failed = true;
      to_standard_output = true;
    }
    outputs.report.reset();
  }
  if (to_standard_output) {
    try {
      Sink sink(stdout, "standard output");
      write_document(sink);
      sink.finish();
    } catch (const ToolError& e) {
      console.say(std::string("error: ") + e.what());
      failed = true;
    }
  }
  if (outputs.plot) {
    if (std::any_of(reports.begin(), reports.end(),
                    [](const Report& r) { return bool(r.packed_corr); })) {
      const std::string size_note = heatmap_note(reports);
      if (!size_note.empty()) console.say("note: " + size_note);
      try {
        Sink sink(outputs.plot->stream(), outputs.plot->path());
        if (!options.by.empty()) {
          write_svg_groups(reports, sink);
        } else {
          write_svg(reports[0], sink);
        }
        sink.finish();
        outputs.plot->commit();
      } catch (const ToolError& e) {
        console.say(std::string("error: ") + e.what());
        failed = true;
      }
    } else {
      console.say("note: no heatmap written to " + options.plot +
                  ": there are no correlations");
    }
    outputs.plot.reset();
  }
  return failed ? kExitCantCreate : status;
}

// The --timings lines.
void say_timings(const ParallelReader& reader, int threads,
                 double start_seconds, double request_seconds,
                 double writing_seconds, const Console& console) {
  char buffer[160];
  std::snprintf(buffer, sizeof buffer,
                "note: reading %llu rows (%.1f MB): converting took %.3f s "
                "on %d thread(s) together",
                static_cast<unsigned long long>(reader.rows()),
                reader.bytes_done() / 1e6, reader.parse_seconds(), threads);
  console.say(buffer);
  console.say(timing("the header, the first rows and loading the module",
                     start_seconds));
  console.say(timing("waiting for rows", reader.wait_seconds()));
  console.say(timing("the request", request_seconds));
  console.say(timing("writing", writing_seconds));
}

// What a request leaves to say and write.
struct GroupRun {
  Report report;
  zol::StepResult step;
};

// What the requests of one run share, and what they leave. A run without
// --by is one request on every row; with --by one request per group, in
// order of first appearance. Either way all go through one host and
// module, and their accounts are said and written together at the end
// (finish_run).
struct RunState {
  RunState(const Options& options, const std::string& source,
           ParallelReader& reader, Console& console,
           std::chrono::steady_clock::time_point start)
      : options(options),
        source(source),
        reader(reader),
        console(console),
        wanted(request_spec(options, reader)),
        start(start) {}

  const Options& options;
  const std::string& source;
  ParallelReader& reader;
  Console& console;
  const RequestSpec wanted;
  const std::chrono::steady_clock::time_point start;
  zol::Host host;
  std::unique_ptr<zol::Module> module;
  std::vector<GroupRun> runs;  // without --by: the one request
  // --by: each group's account on standard error, said at the end (its
  // lines joined by newlines), its document, and its report only for the
  // heatmap's panel.
  struct GroupAccount {
    uint32_t group;
    int status;
    std::string lines;
  };
  std::vector<GroupAccount> accounts;
  std::unique_ptr<GroupDocuments> documents;
  std::vector<Report> panels;
  // Groups whose key has a missing value, held to come after the others.
  std::vector<std::pair<uint32_t, GroupRun>> missing_keys;
  bool warned_groups = false;
  double start_seconds = -1;  // from the start to the first request
  double request_seconds = 0;
};

// The run's request on `data_set`, run as one host step and timed.
zol::CsscpOutcome request(RunState& run, moxdrel::DataSet* data_set) {
  const auto request_start = std::chrono::steady_clock::now();
  if (run.start_seconds < 0) run.start_seconds = seconds_since(run.start);
  run.host.clear_logs();
  zol::CsscpOutcome outcome =
      run.host.run_csscp(*run.module, data_set, host_request(run.wanted));
  run.request_seconds += seconds_since(request_start);
  // After a crash nothing the module holds can be trusted: the run ends.
  if (outcome.step.end == zol::StepEnd::crashed) {
    throw ToolError(kExitCrashed, outcome.step.error);
  }
  return outcome;
}

// A group's document, written now, and its account, said at the end; the
// first group written carries the CSV header.
void add_group(RunState& run, uint32_t group, GroupRun& kept) {
  kept.report.csv_header = run.documents->empty();
  run.documents->add(kept.report);
  Account account = account_of(kept.report, kept.step);
  std::string lines;
  for (const std::string& line : account.lines) {
    lines += (lines.empty() ? "" : "\n") + line;
  }
  run.accounts.push_back({group, account.status, std::move(lines)});
  if (!run.options.plot.empty()) run.panels.push_back(std::move(kept.report));
}

// Keeps a request's report and step to be said and written at the end, and
// removes its data set. `group` is the group's index among the reader's
// groups; none without --by.
void keep(RunState& run, std::optional<uint32_t> group, uint64_t rows,
          moxdrel::DataSet* data_set, zol::CsscpOutcome& outcome,
          const MethodData& data) {
  GroupRun kept;
  kept.report = make_report(run.options, run.source, run.wanted, rows, run.host,
                            data_set, outcome, data);
  kept.report.host_calls = run.host.call_counts();
  kept.step = std::move(outcome.step);
  run.host.remove_dataset(data_set);
  if (!group) {
    run.runs.push_back(std::move(kept));
    return;
  }
  const GroupIndex& index = run.reader.groups();
  kept.report.by = index.by();
  kept.report.group = index.keys()[*group];
  if (key_has_missing(kept.report.group)) {
    run.missing_keys.emplace_back(*group, std::move(kept));
    return;
  }
  add_group(run, *group, kept);
}

// The groups held for a missing key value, after all the others (grouping.h).
void add_missing_key_groups(RunState& run) {
  for (auto& [group, kept] : run.missing_keys) add_group(run, group, kept);
  run.missing_keys.clear();
}

// A column unique to each row (an identifier) given to --by by mistake
// makes groups of one row, none of which can form a result: said as soon
// as the groups seen are nearly as many as the rows, once there are enough
// of both to tell.
void warn_of_one_row_groups(RunState& run, uint64_t groups, uint64_t rows) {
  constexpr uint64_t kEnough = 100;
  if (run.warned_groups || groups < kEnough || groups * 10 < rows * 9) return;
  run.warned_groups = true;
  std::string by;
  for (const std::string& b : run.reader.groups().by()) {
    by += (by.empty() ? "" : ",") + printable_name(b);
  }
  run.console.say("warning: --by " + by + ": the first " + thousands(rows) +
                  " rows form " + thousands(groups) +
                  " groups, nearly one per row; a group of one row forms no "
                  "result (is " + by + " unique to each row?)");
}

// A streamed data set of `stream`'s rows, watched for each variable's
// spread (methods.h); Pearson's r only, the rank methods hold their rows.
moxdrel::DataSet* add_watched(RunState& run, zol::RowStream& stream,
                              std::unique_ptr<WatchedStream>& watched) {
  const std::vector<std::string>& columns = run.reader.columns();
  watched =
      std::make_unique<WatchedStream>(stream, layout_of(columns, run.wanted));
  return run.host.add_streamed(kLibrary, data_set_name(run.options.input),
                               columns, *watched,
                               data_set_options(run.options));
}

// Without --by: one request on every row, streamed from the reader while
// the request runs, or read first (--in-memory, and --method spearman or
// kendall, which rank them all). The module sees the same values (with
// spearman their ranks). The rows are counted once the reader has finished
// (finish_run).
void request_whole_file(RunState& run) {
  const Options& options = run.options;
  moxdrel::DataSet* data_set = nullptr;
  MethodData data;
  std::unique_ptr<WatchedStream> watched;
  if (!options.in_memory && options.method == Method::pearson) {
    data_set = add_watched(run, run.reader, watched);
  } else {
    Table table = read_all(run.reader);
    data = prepare_table(table, run.wanted, options.method);
    data_set = add_table(options, run.host, table);
  }
  run.console.set_phase("running the request");
  zol::CsscpOutcome outcome = request(run, data_set);
  if (watched) data.varies = watched->varies();
  keep(run, std::nullopt, 0, data_set, outcome, data);
}

// --by-unsorted and --in-memory: every group's rows, read first (`collected`,
// one table per group in order of first appearance), each group's ranked
// with --method spearman or kendall.
void request_collected_groups(RunState& run,
                              std::vector<std::vector<double>>& collected) {
  const std::size_t width = run.reader.columns().size();
  uint64_t rows = 0;
  for (const std::vector<double>& c : collected) rows += c.size() / width;
  warn_of_one_row_groups(run, collected.size(), rows);
  for (uint32_t g = 0; g < collected.size(); ++g) {
    Table group;
    group.columns = run.reader.columns();
    group.row_count = collected[g].size() / width;
    group.rows = std::move(collected[g]);
    const MethodData data = prepare_table(group, run.wanted, run.options.method);
    moxdrel::DataSet* data_set = add_table(run.options, run.host, group);
    zol::CsscpOutcome outcome = request(run, data_set);
    rethrow_reader_error(run.reader);
    keep(run, g, group.row_count, data_set, outcome, data);
  }
}

// --by on contiguous groups: each group's request reads a data set of its
// rows as the reader converts them (group_stream.h), or with --method
// spearman or kendall the group's rows, ranked.
void request_streamed_groups(RunState& run) {
  const std::vector<std::string>& columns = run.reader.columns();
  const std::size_t width = columns.size();
  GroupStream groups(run.reader);
  uint64_t rows = 0;
  while (groups.next_group()) {
    moxdrel::DataSet* data_set = nullptr;
    MethodData data;
    std::unique_ptr<WatchedStream> watched;
    if (run.options.method != Method::pearson) {
      // Ranking needs the group's rows at once: one group is held.
      Table group;
      group.columns = columns;
      for (zol::RowBatch b = groups.next_batch(); b.count > 0;
           b = groups.next_batch()) {
        group.rows.insert(group.rows.end(), b.rows, b.rows + b.count * width);
      }
      data = prepare_table(group, run.wanted, run.options.method);
      data_set = add_table(run.options, run.host, group);
    } else {
      data_set = add_watched(run, groups, watched);
    }
    zol::CsscpOutcome outcome = request(run, data_set);
    rethrow_reader_error(run.reader);
    groups.finish_group();
    rows += groups.rows();
    if (watched) data.varies = watched->varies();
    keep(run, groups.group(), groups.rows(), data_set, outcome, data);
    warn_of_one_row_groups(run, uint64_t(groups.group()) + 1, rows);
  }
}

// Each request's account on standard error, in order, and with --by the
// groups that formed no result named at the end (the first ten; the rest
// counted). Moves the report of a run without --by to `reports` and returns
// the exit status: the worst request's (worse_status).
int say_outcomes(RunState& run, std::vector<Report>& reports) {
  int status = kExitOk;
  if (run.options.by.empty()) {
    for (GroupRun& kept : run.runs) {
      status = worse_status(status,
                            announce(kept.report, kept.step, run.console));
      reports.push_back(std::move(kept.report));
    }
    run.runs.clear();
    return status;
  }
  const GroupIndex& index = run.reader.groups();
  constexpr std::size_t kNamed = 10;
  std::vector<std::string> failed;
  uint64_t failures = 0;
  for (const RunState::GroupAccount& a : run.accounts) {
    const std::string label = group_label(index.by(), index.keys()[a.group]);
    run.console.set_group(label);
    for (std::size_t from = 0; from < a.lines.size();) {
      const std::size_t end = std::min(a.lines.find('\n', from), a.lines.size());
      run.console.say(a.lines.substr(from, end - from));
      from = end + 1;
    }
    run.console.set_group("");
    if (a.status != kExitOk && a.status != kExitUnreliable) {
      if (failed.size() < kNamed) failed.push_back(label);
      ++failures;
    }
    status = worse_status(status, a.status);
  }
  if (run.accounts.empty()) {
    // No rows, no groups: as an ungrouped run on no rows, no result.
    run.console.say("no group to analyse: " + run.source +
                    " has no data rows; no result could be formed");
    status = kExitNoResult;
  }
  if (failures > 0) {
    std::string list;
    for (const std::string& f : failed) list += (list.empty() ? "" : "; ") + f;
    if (failures > failed.size()) {
      list += " ... and " + thousands(failures - failed.size()) + " more";
    }
    run.console.say(thousands(failures) + " of " +
                    thousands(run.accounts.size()) +
                    " groups formed no result: " + list);
  }
  return status;
}

// The end of every run, once its requests are over. The rest of the file is
// read first, so that bad data anywhere ends the run with its error and
// nothing is written (the requests that ran before it are dropped, and a
// run gives the same whether it streams or reads the whole file first).
// For the same reason the requests' accounts are said only now, in order,
// after the reader's notes. Then the documents are written and the timings
// said.
int finish_run(RunState& run, ProgressBar& bar, Outputs& outputs) {
  try {
    run.module->term();
  } catch (const zol::ModuleCrash& e) {
    throw ToolError(kExitCrashed, e.what());
  }
  run.console.set_phase("reading the data");
  finish_reading(run.reader, run.console);
  bar.finish();
  if (run.options.by.empty()) run.runs[0].report.rows = run.reader.rows();
  add_missing_key_groups(run);

  std::vector<Report> reports;
  int status = say_outcomes(run, reports);
  const auto writing_start = std::chrono::steady_clock::now();
  run.console.set_phase("writing the results");
  if (run.options.by.empty()) {
    status = write_outputs(
        run.options,
        [&](Sink& sink) { write_report(reports[0], run.options.format, sink); },
        reports, outputs, status, run.console);
  } else {
    status = write_outputs(
        run.options, [&](Sink& sink) { run.documents->write_to(sink); },
        run.panels, outputs, status, run.console);
  }
  run.console.set_quiet(false);  // --timings asked for these notes
  if (run.options.timings) {
    say_timings(run.reader, reading_threads(run.options),
                std::max(run.start_seconds, 0.0), run.request_seconds,
                seconds_since(writing_start), run.console);
  }
  return status;
}

}  // namespace

int run(const Options& options, Console& console) {
  console.set_quiet(options.quiet);
  const bool progress_wanted =
      options.progress == ProgressMode::always ||
      (options.progress == ProgressMode::automatic && stderr_is_terminal());
  const std::string source =
      options.input == "-" ? "standard input" : options.input;
  const bool by_groups = !options.by.empty();

  const auto start = std::chrono::steady_clock::now();
  console.set_phase("preparing the outputs");
  if (!options.variables.empty()) {
    check_variable_count(options.variables.size(), "--var");
  }
  Outputs outputs = prepare_outputs(options);
  console.set_phase("reading the data");
  Input input(options.input);
  std::unique_ptr<ParallelReader> reader =
      start_reading(options, source, input);
  check_variable_count(reader->variables().size(),
                       "the numeric columns of " + source);
  ProgressBar bar(progress_wanted, "reading", input.size(), "bytes");
  reader->on_progress = [&bar](uint64_t bytes) { bar.update(bytes); };
  const bool collect = by_groups && (options.by_unsorted || options.in_memory);
  std::vector<std::vector<double>> collected;
  if (collect) collected = collect_groups(*reader);

  console.set_phase(by_groups ? "loading the module"
                              : "loading the module and the data set");
  RunState run(options, source, *reader, console, start);
  if (by_groups) {
    Report shape;
    shape.request = run.wanted;
    shape.by = reader->groups().by();
    shape.cov_asked = options.cov;
    run.documents =
        std::make_unique<GroupDocuments>(options.format, std::move(shape));
  }
  run.module = load_module(options, run.host);
  if (!by_groups) {
    request_whole_file(run);
  } else {
    console.set_phase("running the requests");
    if (collect) {
      request_collected_groups(run, collected);
    } else {
      request_streamed_groups(run);
    }
  }
  return finish_run(run, bar, outputs);
}

}  // namespace zolcorr
