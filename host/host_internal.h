// The host's state behind Host, shared by the host's source files. The cdecl
// service routines find it through g_current.
//
// Ending a step. A routine that must end the step sets end_requested (through
// fail()) and returns to serve(), which jumps back to the step runner
// (leave_step()). The frames that the jump skips (serve, the routine, the
// module's) hold no object with a destructor at that point: every std::string
// a routine builds is gone before serve() looks at end_requested.
#ifndef ZOL_HOST_HOST_INTERNAL_H
#define ZOL_HOST_HOST_INTERNAL_H

#include <array>
#include <csetjmp>
#include <cstdarg>
#include <cstdint>
#include <exception>
#include <map>
#include <unordered_map>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"

namespace zol {
namespace detail {

// The routines the module calls (through the service table or a record)
// realign the stack on entry: the i686 Linux host is built for a 16-byte
// aligned stack, but a Windows module (the DLL in the host's own loader,
// pe_image.h) may call with the 4-byte alignment its convention promises.
#if defined(__i386__)
#define ZOL_MODULE_ENTRY __attribute__((force_align_arg_pointer))
#else
#define ZOL_MODULE_ENTRY
#endif

// Statuses the routines return.
constexpr int32_t kStatusOk = 0;
constexpr int32_t kStatusFailed = 1;
constexpr int32_t kStatusNoHost = -1;

// Every routine the module can reach: the index of its row in the routine
// table, which alone says what it is called and where the module finds it.
enum Routine : int32_t {
  kRoutineRegister,
  kRoutineUnregister,
  kRoutinePrint,
  kRoutineMessage,
  kRoutineAbort,
  kRoutineReadNotify,
  kRoutineDataSetInfo,
  kRoutineFindVariable,
  kRoutineViewOpen,
  kRoutineViewAdd,
  kRoutineViewReady,
  kRoutineReadNext,
  kRoutineViewFetch,
  kRoutineViewClose,
  kRoutineBlockRows,
  kRoutineVsum,
  kRoutineVmul,
  kRoutineVaxpy,
  kRoutinePackedRank1,
  kRoutineAlloc,
  kRoutineFree,
  kRoutineReadOp,
  kRoutineMover,
  kRoutineUnknown,
  kRoutineCount
};

// Vector -1 marks the routines reached through host records, not the table;
// their slot numbers the call log gives them. Vector -2 marks the routine
// that every slot the host does not serve holds.
constexpr int32_t kRecordVector = -1;
constexpr int32_t kUnservedVector = -2;

// One row of the routine table.
struct RoutineInfo {
  Routine routine;
  const char* name;  // as the call log and the call counts name it
  int32_t vector;    // a vector number, kRecordVector or kUnservedVector
  int32_t slot;
  void* address;     // what the service table, the record or the hook holds
};

// The routine table, one row per Routine in the enum's order.
const RoutineInfo& routine_info(Routine routine);

// The routines' bodies, defined in the files that serve them. Those reached
// through the service table run behind an entry that takes the vector and
// the slot from the call (EAX and EDX on i686, the two leading arguments on
// x86-64; service_table.cpp); the record routines are called directly.
int32_t MOXDREL_CDECL host_register(int32_t code, void* area,
                                    int32_t attach_value);
int32_t MOXDREL_CDECL host_unregister(int32_t code);
int32_t MOXDREL_CDECL host_print(const char* format, const char* text);
int32_t MOXDREL_CDECL ZOL_MODULE_ENTRY host_message(int32_t group,
                                                    int32_t number, ...)
    __asm__("zol_host_message");  // named for the message entry's jump
int32_t host_message_list(int32_t group, int32_t number, va_list args);
int32_t MOXDREL_CDECL host_abort(int32_t code, int32_t sub);
int32_t MOXDREL_CDECL host_read_notify(moxdrel::ReadRecord* record,
                                       int32_t status, int32_t one);
int32_t MOXDREL_CDECL host_dataset_info(moxdrel::DataSet* data_set,
                                        int32_t item, void* out);
int32_t MOXDREL_CDECL host_find_variable(moxdrel::DataSet* data_set,
                                         const char* name, int32_t length,
                                         int32_t* found, int32_t zero);
int32_t MOXDREL_CDECL host_view_open(moxdrel::DataSet* data_set,
                                     int32_t capacity,
                                     moxdrel::ObservationView** view);
int32_t MOXDREL_CDECL host_view_add(moxdrel::ObservationView* record,
                                    int32_t variable, int32_t offset,
                                    void* address, int32_t width,
                                    int32_t length, int32_t zero1,
                                    int32_t zero2);
int32_t MOXDREL_CDECL host_view_ready(moxdrel::ObservationView* record);
int32_t MOXDREL_CDECL host_read_next(moxdrel::ReadRecord* record);
int32_t MOXDREL_CDECL host_view_fetch(moxdrel::ObservationView* record,
                                      void* base);
int32_t MOXDREL_CDECL host_view_close(moxdrel::ObservationView* record);
int32_t MOXDREL_CDECL host_block_rows();
double MOXDREL_CDECL host_vsum(const double* x, int32_t n);
int32_t MOXDREL_CDECL host_vmul(double* out, const double* a, const double* b,
                                int32_t n);
int32_t MOXDREL_CDECL host_vaxpy(double* y, const double* x, int32_t n,
                                 double alpha);
int32_t MOXDREL_CDECL host_packed_rank1(const double* x, int32_t n,
                                        double alpha, double* a);
// The record routines are called by the module directly: they realign the
// stack themselves (ZOL_MODULE_ENTRY), as the service table's entries do.
void* MOXDREL_CDECL ZOL_MODULE_ENTRY host_alloc(
    moxdrel::HostAllocator* allocator, uint32_t size, int32_t flags);
int32_t MOXDREL_CDECL ZOL_MODULE_ENTRY host_free(
    moxdrel::HostAllocator* allocator, void* memory, int32_t zero,
    int32_t four);
int32_t MOXDREL_CDECL ZOL_MODULE_ENTRY read_op(moxdrel::ReadRecord* record);
int32_t MOXDREL_CDECL ZOL_MODULE_ENTRY view_mover(moxdrel::ViewMover* mover);

// Argument printing for the call log.
std::string arg_ptr(const void* p);
std::string arg_int(int64_t v);
std::string arg_double(double v);
std::string arg_text(const char* text,
                     int32_t length);  // length < 0: NUL-ended

// A block handed out by the allocator. The bytes after `size` hold a guard
// pattern that host_free and the end of a step check.
struct Block {
  uint32_t size;
  uint64_t step;    // step in which it was granted; 0 outside any step
  uint64_t serial;  // order of grants
};
constexpr uint32_t kBlockGuardBytes = 16;

struct HostState;

struct HostDataSet {
  moxdrel::DataSet record{};  // first: the module holds its address
  moxdrel::DataSetRoutines routines{};
  HostState* host = nullptr;
  std::string library;  // as given; truncated when delivered
  std::string name;
  std::vector<std::string> variables;
  std::unordered_map<std::string, int32_t> numbers;  // upper-cased name -> 1-based
  std::vector<double> rows;        // row-major, variables.size() per row
  RowGenerator generator;          // set for a generated data set
  std::vector<double> row_buffer;  // the generator's one row
  RowStream* stream = nullptr;     // set for a streamed data set
  bool stream_ended = false;
  bool fast = true;                // read_op may use next_row directly
  std::size_t width = 0;           // variables.size()
  uint64_t count = 0;              // observations; UINT64_MAX when streamed
  uint64_t position = 0;           // next observation that a read delivers
  // Rows read_op may deliver without any check beyond its cached data set:
  // the rest of the in-memory rows or of the stream's batch, short of
  // fail_at. Equal for a generated data set.
  const double* next_row = nullptr;
  const double* row_end = nullptr;
  DataSetOptions options;
  std::string display;  // "LIB.NAME"
  ~HostDataSet();
};

struct HostView;

// The mover record: ViewMover first (the module calls word 0 with the
// record's address), then the host's way back to its view.
struct HostMover {
  moxdrel::ViewMover head;
  HostView* view;
};

struct ViewEntry {
  int32_t variable;  // 1-based
  int32_t offset;    // from the fetch base when address is null
  void* address;
};

// Consecutive entries of a ready view as a fetch runs them: `count` values,
// the k-th the 8 bytes at from + 8k in the observation, stored at
// to + k * to_step, plus the fetch base for entries that store at an offset
// (base_mask all ones; 0 for entries with an address). host_view_ready joins
// each entry to the run before it when its variable follows the run's last
// and its place lies to_step further on.
struct MoveRun {
  std::size_t from;
  uintptr_t to;
  uintptr_t base_mask;
  uintptr_t to_step;
  uint32_t count;
};

struct HostView {
  moxdrel::ObservationView record{};  // first: the module holds its address
  HostMover mover{};
  HostState* host = nullptr;
  HostDataSet* data_set = nullptr;
  int32_t capacity = 0;
  std::vector<ViewEntry> entries;
  std::vector<MoveRun> runs;  // the entries in order, joined by host_view_ready
  bool ready = false;
  bool closed = false;
  bool addressed = true;  // every entry has an address: no base needed
  uint64_t step = 0;  // step in which it was opened
  ~HostView();
};

struct HostState {
  HostState();
  ~HostState();

  // (1) the service table
  moxdrel::HostServices services{};
  std::vector<std::array<void*, moxdrel::kSlotCount>> slots;
  std::array<moxdrel::ServiceVector*, moxdrel::kVectorCount> vector_table{};
  std::array<uint8_t, moxdrel::kVectorCount> used{};
  // The vector and slot of the service call under way, as the routine's
  // entry found them in EAX and EDX.
  struct ServiceCall {
    int32_t vector = 0;
    int32_t slot = 0;
  } call;
  struct AllocatorHook {
    moxdrel::HostAllocator hook;  // first: the module holds its address
    HostState* host;              // the allocator's context
  } allocator{};

  // Logs.
  std::vector<CallRecord> calls;
  std::size_t call_log_limit = std::size_t(1) << 16;
  std::array<int64_t, kRoutineCount> call_counts{};
  std::vector<MessageRecord> messages;
  std::vector<std::string> printed;
  std::vector<std::string> errors;
  bool echo = false;
  Host::Registration registration;

  // The allocator.
  AllocatorPolicy policy;
  AllocatorStats stats;
  int64_t policy_requests = 0;  // requests since the policy was set
  std::map<void*, Block> blocks;
  uint64_t block_serial = 0;
  std::vector<uint32_t> step_grants;  // sizes granted during the step

  // Data sets and views.
  std::map<const moxdrel::DataSet*, std::unique_ptr<HostDataSet>> datasets;
  std::map<const void*, std::unique_ptr<HostView>> views;
  int32_t block_rows = kDefaultBlockRows;
  moxdrel::ViewMoverFn view_mover_routine = nullptr;
  // The per-observation calls check their record once through the maps and
  // then compare it with these; a data set or view clears its entry when it
  // goes, a view also when it is closed.
  const void* read_cache = nullptr;
  HostDataSet* read_cache_data_set = nullptr;
  const void* mover_cache = nullptr;
  HostView* mover_cache_view = nullptr;

  // The step under way.
  bool in_step = false;
  uint64_t step_id = 0;  // counts steps; 0 outside any step
  bool end_requested = false;
  StepEnd pending_end = StepEnd::returned;
  std::string pending_error;
  std::vector<std::string> step_overruns;
  // A call into the module outside a step (call_module) is under way.
  bool in_module_call = false;
  // Where the loaded modules' images lie, to tell a crash in the module's
  // code from one in the host's.
  struct ModuleImage {
    const void* module;  // the Module that registered it
    uintptr_t begin;
    uintptr_t end;
  };
  std::vector<ModuleImage> module_images;
#if defined(_WIN32) && defined(__x86_64__)
  void* jump[5];  // __builtin_setjmp's buffer (see step.cpp)
#elif defined(_WIN32)
  jmp_buf jump;
#else
  sigjmp_buf jump;
#endif

  // Logging.
  void count(Routine routine) { ++call_counts[routine]; }
  bool logging() const { return calls.size() < call_log_limit; }
  // Appends a call record with the vector and slot of the call under way,
  // and checks that they name the routine that runs. The arguments are
  // printed only while the log takes records, so counting past the limit
  // stays cheap.
  template <typename MakeArgs>
  void log_service(Routine routine, MakeArgs make_args) {
    count(routine);
    check_call(routine);
    if (logging()) {
      calls.push_back(CallRecord{call.vector, call.slot,
                                 routine_info(routine).name, make_args()});
    }
  }
  template <typename MakeArgs>
  void log_record_call(Routine routine, MakeArgs make_args) {
    count(routine);
    if (logging()) {
      const RoutineInfo& info = routine_info(routine);
      calls.push_back(
          CallRecord{kRecordVector, info.slot, info.name, make_args()});
    }
  }
  void check_call(Routine routine);
  void note_error(const std::string& text);

  // Records `text` and asks serve() to end the step with `end`. Outside a
  // step only the error is recorded.
  void fail(StepEnd end, const std::string& text);

  // Lookups; null when unknown.
  HostDataSet* find_dataset(const void* record);
  HostView* find_view(const void* record);
  const HostDataSet* find_dataset(const void* record) const;

  // Allocator.
  void* allocate(uint32_t size, int32_t flags);
  int32_t release(void* memory, int32_t zero, int32_t four);
  bool guard_intact(void* memory, const Block& block) const;
  std::string describe_block(void* memory, const Block& block) const;
  void free_block(void* memory);  // no checks, no log

  // Views.
  void close_view(HostView& view);
  std::string describe_view(const HostView& view) const;
  // Moves the observation `obs` of `view` into its places. False, with the
  // step asked to end, when it cannot be done safely.
  bool move_values(HostView& view, const void* obs, void* base);

  // [[noreturn]] when in a step: jumps back to the step runner.
  void leave_step();
};

extern HostState* g_current;

// Runs `call`, a call into the module, with the module's crashes caught as
// a step catches them: outside a step a crash throws ModuleCrash with the
// message "the module crashed (signal N) in `routine`: ..."; inside a step
// `call` simply runs and the step ends as StepEnd::crashed.
void call_module(HostState& host, const std::string& routine,
                 const std::function<void()>& call);

// The body of every service routine: runs `work` on the current host with
// exceptions caught, then leaves the step if `work` asked for it.
template <typename Work>
int32_t serve(Work&& work) {
  HostState* host = g_current;
  if (host == nullptr) return kStatusNoHost;
  int32_t status = kStatusFailed;
  try {
    status = work(*host);
  } catch (const std::exception& e) {
    host->fail(StepEnd::host_error,
               std::string("host error in a service routine: ") + e.what());
  } catch (...) {
    host->fail(StepEnd::host_error, "host error in a service routine");
  }
  if (host->end_requested) host->leave_step();
  return status;
}

// The variable number of `name` (compared without regard to case), or 0.
int32_t lookup(const HostDataSet& ds, const char* name, std::size_t length);

// The data-set name arguments of a message as "LIB.NAME": the 10-byte
// library area and length/text of the name item, trimmed of blanks, the
// length clamped to 0..36.
std::string name_from_items(const char* item11, int32_t length,
                            const char* item12_text);

}  // namespace detail

struct Host::Impl : detail::HostState {};

// The host's state behind a Host, for the parts of the host outside the
// Host class (the loader).
struct HostAccess {
  static detail::HostState& state(Host& host) { return *host.impl_; }
};

}  // namespace zol

#endif  // ZOL_HOST_HOST_INTERNAL_H
