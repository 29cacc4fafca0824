#include "run.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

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
#include "report/sink.h"
#include "stats/ranks.h"
#include "stats/stats.h"

namespace zolcorr {
namespace {

#if defined(_WIN32)
constexpr char kModuleFile[] = "moxdrel.dll";
#else
constexpr char kModuleFile[] = "moxdrel.so";
#endif

const char* g_phase = "starting";

// One line on standard error; control characters in names cannot break it.
bool g_quiet = false;  // --quiet: notes are not said

void say(const std::string& line) {
  if (g_quiet && (line.rfind("note: ", 0) == 0 || line.rfind("NOTE: ", 0) == 0)) {
    return;
  }
  std::fprintf(stderr, "zolcorr: %s\n", printable(line).c_str());
}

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

// Whether the reports are those of --by's groups (none when the file has
// no rows).
bool grouped(const std::vector<Report>& reports) {
  return reports.size() != 1 || !reports[0].by.empty();
}

// All the reports of a run: one document, or with --by one per group in a
// JSON array, text sections one after another, CSV rows under one header.
void write_reports(const std::vector<Report>& reports, Format format,
                   Sink& out) {
  if (!grouped(reports)) return write_report(reports[0], format, out);
  if (format == Format::json) out += "[";
  for (std::size_t g = 0; g < reports.size(); ++g) {
    if (g > 0) out += format == Format::json ? "," : format == Format::text ? "\n" : "";
    write_report(reports[g], format, out);
  }
  if (format == Format::json) out += "]\n";
}

Selection selection_from(const Options& options) {
  Selection selection;
  selection.variables = options.variables;
  selection.freq = options.freq;
  selection.weight = options.weight;
  selection.bad_as_missing = options.bad_as_missing;
  selection.no_header = options.no_header;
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

// The request's columns as the reader decided them, without rows yet.
Table shape_of(const ParallelReader& reader) {
  Table table;
  table.columns = reader.columns();
  table.variables = reader.variables();
  table.freq = reader.freq();
  table.weight = reader.weight();
  return table;
}

// Every row of the reader, read before the request (--in-memory, and
// --method spearman, which ranks them all).
Table read_all(ParallelReader& reader) {
  Table table = shape_of(reader);
  const std::size_t width = table.columns.size();
  for (zol::RowBatch batch = reader.next_batch(); batch.count > 0;
       batch = reader.next_batch()) {
    table.rows.insert(table.rows.end(), batch.rows,
                      batch.rows + batch.count * width);
  }
  table.row_count = reader.rows();
  return table;
}

// Reading, last part: after the request, the rows it did not read (the
// step may end early), so that the row count, the notes and any bad data
// are those of the whole file. Bad data, found now or during the request,
// is the run's error.
void finish_reading(ParallelReader& reader) {
  if (reader.error()) std::rethrow_exception(reader.error());
  reader.drain();
  for (const std::string& note : reader.notes()) say("note: " + note);
}

// --method spearman: the analysis values of the table become their ranks
// among the observations the module keeps. The table is in memory already;
// ranking needs one index and one frequency per kept row beside it.
void rank_table(Table& table) {
  auto column = [&](const std::string& name) {
    for (std::size_t k = 0; k < table.columns.size(); ++k) {
      if (table.columns[k] == name) return k;
    }
    throw std::logic_error("rank_table: no column " + name);
  };
  RankLayout layout;
  layout.width = table.columns.size();
  for (const std::string& v : table.variables) {
    layout.analysis.push_back(column(v));
  }
  if (!table.freq.empty()) layout.freq = column(table.freq);
  if (!table.weight.empty()) layout.weight = column(table.weight);
  try {
    rank_in_place(table.rows, layout);
  } catch (const std::bad_alloc&) {
    throw ToolError(kExitNoMemory,
                    "out of memory while ranking the observations for "
                    "--method spearman, which holds them all in memory");
  } catch (const std::length_error&) {
    throw ToolError(kExitNoMemory,
                    "too many observations to rank for --method spearman, "
                    "which holds them all in memory");
  }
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
  } catch (const std::exception& e) {
    throw ToolError(kExitUnavailable, e.what());
  }
  module->init();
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

// The data set: streamed from the reader while the request runs, or every
// row read first. The module sees the same values.
moxdrel::DataSet* add_data_set(const Options& options, zol::Host& host,
                               ParallelReader& reader) {
  if (!options.in_memory && !options.spearman) {
    return host.add_streamed(kLibrary, data_set_name(options.input),
                             reader.columns(), reader,
                             data_set_options(options));
  }
  Table table = read_all(reader);
  if (options.spearman) rank_table(table);
  return add_table(options, host, table);
}

// The request, run as one host step.
zol::CsscpOutcome run_request(const Options& options, const Table& table,
                              zol::Host& host, zol::Module& module,
                              moxdrel::DataSet* data_set) {
  zol::CsscpRequest request;
  request.variables = table.variables;
  request.freq = table.freq;
  request.weight = table.weight;
  request.vardef = options.vardef;
  request.uncorrected = options.uncorrected;
  host.clear_logs();
  return host.run_csscp(module, data_set, request);
}

Report make_report(const Options& options, const std::string& source,
                   const Table& table, const zol::Host& host,
                   const moxdrel::DataSet* data_set,
                   zol::CsscpOutcome& outcome) {
  Report report;
  report.source = source;
  report.dataset = host.dataset_display_name(data_set);
  report.rows = table.row_count;
  report.variables = table.variables;
  report.freq = table.freq;
  report.weight = table.weight;
  report.vardef = options.vardef;
  report.uncorrected = options.uncorrected;
  fill_report(report, outcome);
  report.spearman = options.spearman;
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
// come first.
int announce(const Report& report, const zol::StepResult& step) {
  // With --by every line names its group first; notes stay recognisable.
  const std::string group =
      report.by.empty() ? "" : group_label(report.by, report.group);
  auto say = [&group](const std::string& line) {
    if (group.empty()) return zolcorr::say(line);
    const bool note = line.rfind("note: ", 0) == 0 || line.rfind("NOTE: ", 0) == 0;
    zolcorr::say(note ? line.substr(0, 6) + "[" + group + "] " + line.substr(6)
                      : "[" + group + "] " + line);
  };
  for (const ReportMessage& m : report.messages) say(m.text);
  for (const std::string& line : report.printed) say(line);
  for (const std::string& leak : step.leaks) {
    say("warning: the step left behind " + leak);
  }
  for (const std::string& overrun : step.overruns) {
    say("warning: written past the end: " + overrun);
  }
  if (!report.result) {
    say(step_end_message(report));
    return kExitSoftware;
  }
  if (*report.result != 0) {
    say("no result could be formed (result " + std::to_string(*report.result) +
        ")");
    return kExitNoResult;
  }
  return kExitOk;
}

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
int write_outputs(const Options& options, const std::vector<Report>& reports,
                  Outputs& outputs, int status) {
  bool failed = false;
  bool to_standard_output = !outputs.report;
  if (outputs.report) {
    try {
      Sink sink(outputs.report->stream(), outputs.report->path());
      write_reports(reports, options.format, sink);
      sink.finish();
      outputs.report->commit();
    } catch (const ToolError& e) {
      say(std::string("error: ") + e.what() +
          "; the results follow on standard output");
      failed = true;
      to_standard_output = true;
    }
    outputs.report.reset();
  }
  if (to_standard_output) {
    try {
      Sink sink(stdout, "standard output");
      write_reports(reports, options.format, sink);
      sink.finish();
    } catch (const ToolError& e) {
      say(std::string("error: ") + e.what());
      failed = true;
    }
  }
  if (outputs.plot) {
    if (std::any_of(reports.begin(), reports.end(),
                    [](const Report& r) { return bool(r.packed_corr); })) {
      try {
        Sink sink(outputs.plot->stream(), outputs.plot->path());
        if (grouped(reports)) {
          write_svg_groups(reports, sink);
        } else {
          write_svg(reports[0], sink);
        }
        sink.finish();
        outputs.plot->commit();
      } catch (const ToolError& e) {
        say(std::string("error: ") + e.what());
        failed = true;
      }
    } else {
      say("note: no heatmap written to " + options.plot +
          ": there are no correlations");
    }
    outputs.plot.reset();
  }
  return failed ? kExitCantCreate : status;
}

// The --timings lines.
void say_timings(const ParallelReader& reader, int threads,
                 double start_seconds, double request_seconds,
                 double writing_seconds) {
  char buffer[160];
  std::snprintf(buffer, sizeof buffer,
                "note: reading %llu rows (%.1f MB): converting took %.3f s "
                "on %d thread(s) together",
                static_cast<unsigned long long>(reader.rows()),
                reader.bytes_done() / 1e6, reader.parse_seconds(), threads);
  say(buffer);
  say(timing("the header, the first rows and loading the module",
             start_seconds));
  say(timing("waiting for rows", reader.wait_seconds()));
  say(timing("the request", request_seconds));
  say(timing("writing", writing_seconds));
}

// What a group's request leaves to say.
struct GroupRun {
  Report report;
  zol::StepResult step;
};

// --by: one request per group, in order of first appearance, through one
// host and module. Grouped data stream: each group's request reads a data
// set of its rows as the reader converts them (group_stream.h), or with
// --method spearman the group's rows, ranked. --by-unsorted and --in-memory
// read every group's rows first.
//
// Bad data or a failed read ends the run with its error wherever it lies,
// and nothing is written: the groups that ran before it are dropped, so
// that a run gives the same whether it streams or reads the whole file
// first. For the same reason the groups' messages are said once the file
// has been read, in group order, after the reader's notes. The exit status
// is the worst group's (70 over 1 over 0); the groups that formed no result
// are named at the end.
int run_groups(const Options& options, const std::string& source,
               ParallelReader& reader, ProgressBar& bar, Outputs& outputs,
               std::chrono::steady_clock::time_point start) {
  const bool collect = options.by_unsorted || options.in_memory;
  std::vector<std::vector<double>> collected;
  if (collect) collected = collect_groups(reader);

  g_phase = "loading the module";
  zol::Host host;
  std::unique_ptr<zol::Module> module = load_module(options, host);
  const Table shape = shape_of(reader);
  const std::size_t width = shape.columns.size();
  const GroupIndex& index = reader.groups();
  std::vector<GroupRun> runs;
  const double start_seconds = seconds_since(start);
  double request_seconds = 0;
  // A group's request; bad data or a failed read that ended its step is
  // the run's error.
  auto request = [&](const Table& group, moxdrel::DataSet* data_set) {
    const auto request_start = std::chrono::steady_clock::now();
    zol::CsscpOutcome outcome =
        run_request(options, group, host, *module, data_set);
    request_seconds += seconds_since(request_start);
    if (reader.error()) std::rethrow_exception(reader.error());
    return outcome;
  };
  // The group's report and step, kept to be said and written at the end;
  // its data set is removed.
  auto keep = [&](uint32_t g, const Table& group, moxdrel::DataSet* data_set,
                  zol::CsscpOutcome& outcome) {
    GroupRun run;
    run.report = make_report(options, source, group, host, data_set, outcome);
    run.report.host_calls = host.call_counts();
    run.report.by = index.by();
    run.report.group = index.keys()[g];
    run.report.csv_header = g == 0;
    run.step = std::move(outcome.step);
    host.remove_dataset(data_set);
    runs.push_back(std::move(run));
  };

  g_phase = "running the requests";
  if (collect) {
    for (uint32_t g = 0; g < collected.size(); ++g) {
      Table group = shape;
      group.row_count = collected[g].size() / width;
      group.rows = std::move(collected[g]);
      if (options.spearman) rank_table(group);
      moxdrel::DataSet* data_set = add_table(options, host, group);
      zol::CsscpOutcome outcome = request(group, data_set);
      keep(g, group, data_set, outcome);
    }
  } else {
    GroupStream groups(reader);
    while (groups.next_group()) {
      Table group = shape;
      moxdrel::DataSet* data_set = nullptr;
      if (options.spearman) {
        // Ranking needs the group's rows at once: one group is held.
        for (zol::RowBatch b = groups.next_batch(); b.count > 0;
             b = groups.next_batch()) {
          group.rows.insert(group.rows.end(), b.rows, b.rows + b.count * width);
        }
        rank_table(group);
        data_set = add_table(options, host, group);
      } else {
        data_set = host.add_streamed(kLibrary, data_set_name(options.input),
                                     shape.columns, groups,
                                     data_set_options(options));
      }
      zol::CsscpOutcome outcome = request(group, data_set);
      groups.finish_group();
      group.row_count = groups.rows();
      keep(groups.group(), group, data_set, outcome);
    }
  }
  module->term();
  g_phase = "reading the data";
  finish_reading(reader);
  bar.finish();

  int status = kExitOk;
  std::vector<std::string> failed;
  std::vector<Report> reports;
  for (GroupRun& run : runs) {
    const int group_status = announce(run.report, run.step);
    if (group_status != kExitOk) {
      failed.push_back(group_label(run.report.by, run.report.group));
    }
    status = std::max(status, group_status);
    reports.push_back(std::move(run.report));
  }
  runs.clear();
  if (reports.empty()) {
    // No rows, no groups: as an ungrouped run on no rows, no result.
    say("no group to analyse: " + source +
        " has no data rows; no result could be formed");
    status = kExitNoResult;
  }
  if (!failed.empty()) {
    std::string list;
    for (const std::string& f : failed) list += (list.empty() ? "" : "; ") + f;
    say(std::to_string(failed.size()) + " of " +
        std::to_string(reports.size()) + " groups formed no result: " + list);
  }
  start = std::chrono::steady_clock::now();
  g_phase = "writing the results";
  status = write_outputs(options, reports, outputs, status);
  g_quiet = false;  // --timings asked for these notes
  if (options.timings) {
    say_timings(reader, reading_threads(options), start_seconds,
                request_seconds, seconds_since(start));
  }
  return status;
}

}  // namespace

int run(const Options& options) {
  g_quiet = options.quiet;
  const bool progress_wanted =
      options.progress == ProgressMode::always ||
      (options.progress == ProgressMode::automatic && stderr_is_terminal());
  const std::string source =
      options.input == "-" ? "standard input" : options.input;

  auto start = std::chrono::steady_clock::now();
  g_phase = "preparing the outputs";
  if (!options.variables.empty()) {
    check_variable_count(options.variables.size(), "--var");
  }
  Outputs outputs = prepare_outputs(options);
  g_phase = "reading the data";
  Input input(options.input);
  std::unique_ptr<ParallelReader> reader =
      start_reading(options, source, input);
  check_variable_count(reader->variables().size(),
                       "the numeric columns of " + source);
  ProgressBar bar(progress_wanted, "reading", input.size(), "bytes");
  reader->on_progress = [&bar](uint64_t bytes) { bar.update(bytes); };
  if (!options.by.empty()) {
    return run_groups(options, source, *reader, bar, outputs, start);
  }

  g_phase = "loading the module and the data set";
  zol::Host host;
  std::unique_ptr<zol::Module> module = load_module(options, host);
  Table shape = shape_of(*reader);
  moxdrel::DataSet* data_set = add_data_set(options, host, *reader);
  const double start_seconds = seconds_since(start);

  start = std::chrono::steady_clock::now();
  g_phase = "running the request";
  zol::CsscpOutcome outcome =
      run_request(options, shape, host, *module, data_set);
  std::vector<std::pair<std::string, int64_t>> host_calls =
      host.call_counts();
  module->term();
  const double request_seconds = seconds_since(start);
  g_phase = "reading the data";
  finish_reading(*reader);
  bar.finish();
  shape.row_count = reader->rows();

  start = std::chrono::steady_clock::now();
  g_phase = "writing the results";
  Report report = make_report(options, source, shape, host, data_set, outcome);
  report.host_calls = std::move(host_calls);
  const int status = write_outputs(options, {report}, outputs,
                                   announce(report, outcome.step));
  g_quiet = false;  // --timings asked for these notes
  if (options.timings) {
    say_timings(*reader, reading_threads(options), start_seconds,
                request_seconds, seconds_since(start));
  }
  return status;
}

const char* run_phase() { return g_phase; }

}  // namespace zolcorr
