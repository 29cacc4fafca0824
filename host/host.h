// The stand-in host: the service table the module is attached with, in-memory
// data sets and views, an allocator with a budget, a message catalogue, a step
// runner that survives host_abort and floating-point exceptions, and a call
// log. One Host is current at a time (the service routines are plain cdecl
// functions and find it through a process-wide pointer); it is not
// thread-safe.
//
// The host's side of the service calls:
//  (1) Every slot of every vector holds a routine. Slots the host does not
//      serve hold a routine that records an error and ends the step.
//  (2) Each routine's entry takes the vector and slot from EAX and EDX
//      (the convention of moxdrel/host_services.h), appends a CallRecord and
//      checks that they name the routine that runs. The host never writes
//      the used flags, and leaves words 2 to 4 of its table 0.
//  (3) No exception leaves a routine. A bad argument that would make the host
//      write where it must not (a view entry past the capacity, an unknown
//      variable, a fetch into a null base, an unknown data set) is recorded
//      in errors() and ends the step with StepEnd::host_error; outside a step
//      the routine returns a non-zero status instead. Harmless misuse (closing
//      a view twice, freeing an unknown block, an unknown message) is recorded
//      in errors() and the step goes on.
//  (4) host_print treats its format as a template with at most one text
//      conversion (%s with an optional '-' flag, width and precision) that the
//      host expands itself; the text is data. Anything else is printed as it
//      stands.
//
// Reading (what read_op, host_read_notify and host_read_next do):
//  (5) read_op delivers the next observation's address in
//      ReadRecord::delivered and returns 0. At the end of the data it clears
//      bit 0x40 of the record's flags (so the read is not counted), leaves
//      delivered and the data set's current null and returns 0. At
//      DataSetOptions::fail_at it returns fail_status and delivers nothing.
//  (6) host_read_notify(record, 0, 1) finishes a read that still has 0x40
//      set: read_count += 1 (64-bit), current = delivered, 0x40 cleared. With
//      a non-zero status it records the read error in errors() and, as
//      DataSetOptions::on_failure says, ends the data (current and
//      next_current null) or ends the step (StepEnd::read_error).
//  (7) host_read_next delivers the next observation into both next_current
//      and current and adds 1 to read_count; null at the end of the data.
//  (8) An observation is the address of its row of doubles (variable v,
//      1-based, at element v - 1); a generated data set reuses one row
//      buffer, a streamed one delivers rows of its current batch, valid
//      until the next read. Views move values as 8-byte patterns, never
//      through the FPU.
//  (9) read_op and the view mover run once per observation. After one full
//      check of a record they serve it again from a cached pointer without
//      a look-up or an exception handler, as long as the call log is full
//      (set_call_log_limit) and nothing unusual is due (the end of a batch,
//      fail_at, a generator, a view that is not ready).
//
// The call log. calls() holds the service calls and also the calls the
// module makes to routines it reached through host records, with vector -1:
// "host_alloc" (slot 0), "host_free" (slot 1), "read_op" (slot 2) and
// "view_mover" (slot 3). Arguments are printed as: pointers "0x%08x" (null
// as "0x00000000"), 32-bit integers in decimal, doubles "%.17g", texts in
// double quotes. Past set_call_log_limit() calls are only counted
// (call_count()), so reads of many millions of observations stay cheap.
#ifndef ZOL_HOST_HOST_H
#define ZOL_HOST_HOST_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "moxdrel/host_services.h"
#include "moxdrel/image_info.h"
#include "moxdrel/records.h"
#include "host/row_stream.h"
#include "host/step_end.h"

namespace zol {

// How the host serves the module's reads of one data set.
enum class ReadMode {
  direct,  // the module calls read_op itself
  notify,  // direct, and every read is finished through host_read_notify
  next,    // every read goes through host_read_next
};

// What host_read_notify does with a failed read.
enum class ReadFailure {
  end_data,  // report the read error and end the data
  end_step,  // report the read error and end the step
};

// The block-length hint host_block_rows gives until set_block_rows changes
// it. The module keeps each variable's rows of its block contiguous, so
// variable j's rows start j x rows x 8 bytes from the block's start, and it
// fills the block one observation at a time: one double into each of p rows.
// A power of two is the worst choice: at 4096 rows those p stores lie 32 KiB
// apart, all in one set of an L1 cache of 64 sets of 64-byte lines (every
// 32 KiB 8-way and 48 KiB 12-way L1), so from the ninth (or thirteenth)
// variable on every store misses. 4104 = 4096 + 8 rows moves each row one
// cache line further along (513 lines, an odd number): p rows take p
// distinct sets up to p = 64 and p/64 to a set beyond, likewise up to 1024
// or 2048 rows in a second-level cache of that many sets, and each row
// starts on a line of its own when the block does.
inline constexpr int32_t kDefaultBlockRows = 4104;

struct DataSetOptions {
  ReadMode read_mode = ReadMode::direct;
  bool direct_mover = true;         // false: every fetch via host_view_fetch
  int64_t fail_at = -1;             // read_op fails at this observation (0-based)
  int32_t fail_status = 8;          // the status it then returns
  ReadFailure on_failure = ReadFailure::end_data;
  uint64_t read_count_start = 0;    // initial DataSet::read_count
};

// Makes observation `index` (0-based) into `row` (one double per variable).
using RowGenerator = std::function<void(uint64_t index, double* row)>;

// RowBatch and RowStream, the rows of a streamed data set: host/row_stream.h.

// One host service call as the module made it.
struct CallRecord {
  int32_t vector;
  int32_t slot;
  std::string name;                 // "host_message", "host_vsum", ...
  std::vector<std::string> args;    // each argument, printed
};

// One message of group 230 as the module issued it.
struct MessageRecord {
  int32_t number;
  std::vector<int32_t> counts;      // 32-bit arguments before the name ones
  std::vector<double> values;       // double arguments (message 30)
  std::string data_set;             // "LIB.NAME" from the name arguments, or ""
  std::string text;                 // the catalogue's text, filled in
};

// StepEnd and Pass, how a step ended and which pass a request ran:
// host/step_end.h.

// "returned", "aborted", ...
const char* to_string(StepEnd end);

struct StepResult {
  StepEnd end = StepEnd::returned;
  std::string error;                // why the step was ended; empty if returned
  std::vector<std::string> leaks;   // blocks or views the step left behind
                                    // although the body returned
  std::vector<std::string> released;  // what the host released after the
                                      // step was ended (not leaks)
  std::vector<std::string> overruns;  // blocks or output areas written past
                                      // their end
  bool fp_deferred = false;  // fp_exception found pending after the step:
                             // the machine did not deliver it when raised,
                             // so the step ran on to its end
  bool overflow = false;     // fp_exception: the exception named in error is
                             // an overflow
};

// Whether this machine delivers an unmasked x87 exception when it is raised
// (real x86 processors do; some emulators only set the flags). Where it does
// not, a step ends on the exception only once it is over (fp_deferred).
bool x87_exceptions_trap();

// The allocator's policy: grants a request only while what it holds, with
// the request, stays within budget_bytes; refuse_first refuses that many
// requests first; refuse_all refuses every request; odd_sizes_only grants
// only requests whose byte count is odd.
struct AllocatorPolicy {
  uint64_t budget_bytes = UINT64_MAX;
  int32_t refuse_first = 0;
  bool refuse_all = false;
  bool odd_sizes_only = false;
};

struct AllocatorStats {
  int64_t requests = 0;
  int64_t grants = 0;
  int64_t frees = 0;
  int64_t refusals = 0;
  std::vector<uint32_t> requested_sizes;   // every request since the last clear_logs(), in order
  uint64_t bytes_held = 0;
  uint64_t peak_bytes = 0;
};

class DataSetHandle;

// A module loaded and attached the way the host attaches it.
class Module {
 public:
  // Loads the library (dlopen or LoadLibrary), finds mcn_main and calls it
  // with the host's services and attach_value. Throws std::runtime_error with
  // a clear message naming the path when the file is missing, is not a
  // library, lacks mcn_main, or mcn_main's block has a bad tag or magic
  // number or names no module_init, module_term or compute_csscp. The
  // destructor unloads the library; it does not call module_term.
  Module(class Host& host, const std::string& path, int32_t attach_value = 0);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  const moxdrel::ImageInformation& image() const;
  // The address mcn_main returned (the same on every call).
  const void* image_address() const;
  // Calls mcn_main again, as a host re-attaching would.
  const void* attach(int32_t attach_value);
  int32_t init();   // module_init, found through the descriptor list
  int32_t term();   // module_term, entry 1
  moxdrel::ComputeCsscpFn compute() const;  // entry 2
  const std::string& path() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The request of one compute_csscp call, by variable names.
struct CsscpRequest {
  std::vector<std::string> variables;
  std::string freq;                 // empty: no frequency variable
  std::string weight;               // empty: no weight variable
  std::vector<std::string> extra_freq;  // further entries of the frequency list
  std::string vardef = "DF";
  bool uncorrected = false;
  bool want_stats = true;           // false passes a null stats pointer
};

// Everything a compute_csscp step left, as the caller sees it.
struct CsscpOutcome {
  StepResult step;
  std::optional<int32_t> result;    // empty when the step was ended
  std::vector<MessageRecord> messages;
  std::vector<std::string> printed; // lines host_print printed
  Pass pass = Pass::single;
  int32_t block_rows = 0;           // 0 for the single pass
  double nobs = 0, sumwt = 0, divisor = 0;
  bool divisor_written = false;
  std::vector<double> means, stddevs, obs_values;
  std::vector<double> csscp;        // packed, nvar(nvar+1)/2
  std::optional<std::array<double, 6>> stats;  // empty when not written
};

class Host {
 public:
  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  moxdrel::HostServices* services();
  // Makes this host the one the service routines serve. The newest Host is
  // current; run_step and Module make their host current again.
  void make_current();
  bool in_step() const;

  // Data sets. Names are truncated safely to what the name items hold.
  moxdrel::DataSet* add_dataset(const std::string& library,
                                const std::string& name,
                                const std::vector<std::string>& variables,
                                std::vector<double> rows_row_major,
                                const DataSetOptions& options = {});
  moxdrel::DataSet* add_generated(const std::string& library,
                                  const std::string& name,
                                  const std::vector<std::string>& variables,
                                  uint64_t count, RowGenerator generator,
                                  const DataSetOptions& options = {});
  // A data set read once, as `stream` (not owned; it must outlive the data
  // set's use) delivers it: memory does not grow with the observations.
  moxdrel::DataSet* add_streamed(const std::string& library,
                                 const std::string& name,
                                 const std::vector<std::string>& variables,
                                 RowStream& stream,
                                 const DataSetOptions& options = {});
  // Throws std::logic_error while a view on it is open.
  void remove_dataset(moxdrel::DataSet* data_set);
  // Puts the data set back as it was added: first observation next, current
  // and next_current null, read_count = read_count_start. run_csscp does this
  // before every request. A streamed data set cannot go back: once it has
  // delivered a row, rewind throws std::logic_error.
  void rewind(moxdrel::DataSet* data_set);
  // DataSet::read_count as one 64-bit number.
  uint64_t read_count(const moxdrel::DataSet* data_set) const;
  // "LIB.NAME" as the messages name it.
  std::string dataset_display_name(const moxdrel::DataSet* data_set) const;
  // The variable number host_find_variable gives `name` (1-based), or 0.
  int32_t variable_number(moxdrel::DataSet* data_set,
                          const std::string& name) const;

  // host_block_rows; kDefaultBlockRows unless set.
  void set_block_rows(int32_t rows);
  void set_allocator_policy(const AllocatorPolicy& policy);
  const AllocatorStats& allocator_stats() const;

  // Runs `body` as a step: host_abort, a floating-point exception or a read
  // error that ends the step return control here; everything the step held
  // (views, memory) is released and listed in leaks when the body returned.
  StepResult run_step(const std::function<void()>& body);

  // One compute_csscp request through the module's entry 2, run as a step,
  // after rewind(data_set). The lists sit at indexes frequency 0, analysis 2
  // and weight 5 of a six-entry table whose other entries name a variable no
  // data set has. Output areas are guarded (overruns in step.overruns) and
  // start as a NaN pattern no computation yields. Throws
  // std::invalid_argument when a name is not a variable of the data set.
  CsscpOutcome run_csscp(Module& module, moxdrel::DataSet* data_set,
                         const CsscpRequest& request);

  // Logs of what the module did since the last clear_logs().
  const std::vector<CallRecord>& calls() const;
  std::vector<std::string> call_names() const;   // calls(), names only
  int64_t call_count(const std::string& name) const;  // also past the limit
  // Every routine that ran since the last clear_logs(), with its count, in
  // the host's order of routines.
  std::vector<std::pair<std::string, int64_t>> call_counts() const;
  void set_call_log_limit(std::size_t limit);    // 65536 unless set
  const std::vector<MessageRecord>& messages() const;
  const std::vector<std::string>& printed() const;
  // What the host reported about bad service calls and failed reads.
  const std::vector<std::string>& errors() const;
  void clear_logs();
  // Also write printed lines, messages and errors to stderr.
  void set_echo(bool echo);

  // The vectors whose used flag is set, ascending; and a reset of all flags.
  std::vector<int32_t> used_vectors() const;
  void clear_used_flags();

  // Registration as host_register left it.
  struct Registration {
    bool registered = false;
    int32_t code = 0;
    const void* area = nullptr;
    int32_t attach_value = 0;
    int32_t unregister_calls = 0;
  };
  const Registration& registration() const;

  // Open views and allocated blocks right now.
  int32_t open_views() const;
  int32_t live_blocks() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  friend struct HostAccess;
};

// The catalogue's text of message `number` of group 230, with placeholders.
const char* message_template(int32_t number);

}  // namespace zol

#endif  // ZOL_HOST_HOST_H
