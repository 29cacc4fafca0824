// The service table, the call log, and the routines for registration,
// printing and ending a step.
#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "host/host_internal.h"

namespace zol {
namespace detail {

using namespace moxdrel;

// The host that every service routine works on; null between hosts, in which case the entries run
// their routine without noting the call.
HostState* g_current = nullptr;

namespace {

/* ** the routines' entries */

// The entry of a routine reached through the service table: it takes the
// vector and slot from the call (EAX and EDX on i686), notes them as the call under way and
// runs the routine with the arguments the module pushed.
template <typename Fn, Fn kRoutine>
struct Entry;
// The partial specialization deduces the routine's return and parameter types, so one template
// yields an entry with the same parameters plus two leading ints for every routine.
template <typename R, typename... Args, R (*kRoutine)(Args...)>
struct Entry<R (*)(Args...), kRoutine> {
  // The call is noted before the routine runs, so the routine's check_call can compare it with the
  // table's vector and slot.
  static R MOXDREL_HOST_ROUTINE ZOL_MODULE_ENTRY enter(int32_t vector,
                                                       int32_t slot,
                                                       Args... args) {
    if (HostState* host = g_current) host->call = {vector, slot};
    return kRoutine(args...);
  }
};

// The routine is a non-type template parameter, so each routine gets its own entry function and
// its address can fill a constant table.
template <auto kRoutine>
void* entry() {
  return reinterpret_cast<void*>(&Entry<decltype(kRoutine), kRoutine>::enter);
}

}  // namespace

#if defined(__i386__)
// host_message takes a variable argument list, and a variadic function takes
// no parameters in registers: its entry hands EAX and EDX to
// note_message_call and then jumps to the routine with the module's stack as
// it found it. Both realign the stack on entry (ZOL_MODULE_ENTRY), so a
// module that calls from a stack aligned to 4 bytes only is served too.
extern "C" void MOXDREL_CDECL ZOL_MODULE_ENTRY
note_message_call(int32_t vector, int32_t slot)
    __asm__("zol_note_message_call");
// Declared under its assembly name so the block below can define it and the routine table can take
// its address.
extern "C" void MOXDREL_CDECL message_entry() __asm__("zol_message_entry");

// Only records the call; the assembly entry restores the stack before jumping on.
void MOXDREL_CDECL note_message_call(int32_t vector, int32_t slot) {
  if (HostState* host = g_current) host->call = {vector, slot};
}

#if defined(_WIN32)
// PE/COFF has no .hidden directive, so the symbol stays unexported only on ELF.
#define ZOL_HIDDEN(symbol)
#else
#define ZOL_HIDDEN(symbol) ".hidden " symbol "\n"
#endif
// The 4 bytes subtracted and the two pushed registers are removed again by add $12, so
// host_message starts with the module's return address and arguments exactly as they arrived, and
// it returns straight to the module.
__asm__(
    ".text\n"
    ".p2align 4\n"
    ".globl zol_message_entry\n"
    ZOL_HIDDEN("zol_message_entry")
    "zol_message_entry:\n\t"
    "sub $4, %esp\n\t"
    "push %edx\n\t"
    "push %eax\n\t"
    "call zol_note_message_call\n\t"
    "add $12, %esp\n\t"
    "jmp zol_host_message\n");
#undef ZOL_HIDDEN
#else
// On x86-64 the module calls host_message through its variadic type with the
// vector and the slot leading: the entry notes them and hands the rest of
// the list on.
int32_t message_entry(int32_t vector, int32_t slot, ...) {
  // Notes the call first, as every other entry does.
  if (HostState* host = g_current) host->call = {vector, slot};
  va_list args;
  va_start(args, slot);
  // group and number are the first two variadic arguments; the list, advanced past them, carries
  // the rest to host_message_list.
  const int32_t group = va_arg(args, int32_t);
  const int32_t number = va_arg(args, int32_t);
  const int32_t status = host_message_list(group, number, args);
  va_end(args);
  return status;
}
#endif

namespace {

// Every slot the host does not serve holds this routine: it reads the vector
// and slot straight from the call.
int32_t MOXDREL_HOST_ROUTINE ZOL_MODULE_ENTRY unknown_service(int32_t vector,
                                                               int32_t slot) {
  // Counted and logged like any routine, with no arguments recorded, then reported as a host error
  // that ends the step.
  return serve([&](HostState& host) {
    host.count(kRoutineUnknown);
    if (host.logging()) {
      host.calls.push_back(
          CallRecord{vector, slot, routine_info(kRoutineUnknown).name, {}});
    }
    host.fail(StepEnd::host_error,
              "the module called vector " + std::to_string(vector) + " slot " +
                  std::to_string(slot) + ", which the host does not serve");
    return kStatusFailed;
  });
}

// The routine table. The service table, the record routines' places, the
// call log, the call counts and the call check all read it.
const RoutineInfo kRoutineTable[kRoutineCount] = {
    {kRoutineRegister, "host_register", kVectorRegistration, kSlotRegister,
     entry<&host_register>()},
    {kRoutineUnregister, "host_unregister", kVectorRegistration,
     kSlotUnregister, entry<&host_unregister>()},
    {kRoutinePrint, "host_print", kVectorPrint, kSlotPrint,
     entry<&host_print>()},
    {kRoutineMessage, "host_message", kVectorMessages, kSlotMessage,
     reinterpret_cast<void*>(&message_entry)},
    {kRoutineAbort, "host_abort", kVectorMessages, kSlotAbort,
     entry<&host_abort>()},
    {kRoutineReadNotify, "host_read_notify", kVectorReadNotify,
     kSlotReadNotify, entry<&host_read_notify>()},
    {kRoutineDataSetInfo, "host_dataset_info", kVectorDataSet,
     kSlotDataSetInfo, entry<&host_dataset_info>()},
    {kRoutineFindVariable, "host_find_variable", kVectorDataSet,
     kSlotFindVariable, entry<&host_find_variable>()},
    {kRoutineViewOpen, "host_view_open", kVectorDataSet, kSlotViewOpen,
     entry<&host_view_open>()},
    {kRoutineViewAdd, "host_view_add", kVectorDataSet, kSlotViewAdd,
     entry<&host_view_add>()},
    {kRoutineViewReady, "host_view_ready", kVectorDataSet, kSlotViewReady,
     entry<&host_view_ready>()},
    {kRoutineReadNext, "host_read_next", kVectorDataSet, kSlotReadNext,
     entry<&host_read_next>()},
    {kRoutineViewFetch, "host_view_fetch", kVectorDataSet, kSlotViewFetch,
     entry<&host_view_fetch>()},
    {kRoutineViewClose, "host_view_close", kVectorDataSet, kSlotViewClose,
     entry<&host_view_close>()},
    {kRoutineBlockRows, "host_block_rows", kVectorHostInfo, kSlotBlockRows,
     entry<&host_block_rows>()},
    {kRoutineVsum, "host_vsum", kVectorHostInfo, kSlotVsum,
     entry<&host_vsum>()},
    {kRoutineVmul, "host_vmul", kVectorVectorOps, kSlotVmul,
     entry<&host_vmul>()},
    {kRoutineVaxpy, "host_vaxpy", kVectorVectorOps, kSlotVaxpy,
     entry<&host_vaxpy>()},
    {kRoutinePackedRank1, "host_packed_rank1", kVectorHostInfo,
     kSlotPackedRank1, entry<&host_packed_rank1>()},
    {kRoutineAlloc, "host_alloc", kRecordVector, 0,
     reinterpret_cast<void*>(&host_alloc)},
    {kRoutineFree, "host_free", kRecordVector, 1,
     reinterpret_cast<void*>(&host_free)},
    {kRoutineReadOp, "read_op", kRecordVector, 2,
     reinterpret_cast<void*>(&read_op)},
    {kRoutineMover, "view_mover", kRecordVector, 3,
     reinterpret_cast<void*>(&view_mover)},
    {kRoutineUnknown, "unknown service", kUnservedVector, -1,
     reinterpret_cast<void*>(&unknown_service)},
};

}  // namespace

// Indexes by the routine's number; the HostState constructor checks that each row sits at its own
// number.
const RoutineInfo& routine_info(Routine routine) {
  return kRoutineTable[routine];
}

/* ** registration, printing, ending a step */

int32_t MOXDREL_CDECL host_register(int32_t code, void* area,
                                    int32_t attach_value) {
  // A second registration overwrites the first.
  return serve([&](HostState& host) {
    host.log_service(kRoutineRegister, [&] {
      return std::vector<std::string>{arg_int(code), arg_ptr(area),
                                      arg_int(attach_value)};
    });
    host.registration.registered = true;
    host.registration.code = code;
    host.registration.area = area;
    host.registration.attach_value = attach_value;
    return kStatusOk;
  });
}

int32_t MOXDREL_CDECL host_unregister(int32_t code) {
  return serve([&](HostState& host) {
    host.log_service(kRoutineUnregister,
                     [&] { return std::vector<std::string>{arg_int(code)}; });
    // A mismatched code is only noted: the registration is dropped and the call counted either
    // way, also when nothing was registered.
    if (host.registration.registered && code != host.registration.code) {
      host.note_error("host_unregister(" + std::to_string(code) +
                      "): registered with code " +
                      std::to_string(host.registration.code));
    }
    host.registration.registered = false;
    ++host.registration.unregister_calls;
    return kStatusOk;
  });
}

namespace {

// Expands `format` with its one text argument. A conversion is '%', an
// optional '-', digits for the width, optionally '.' and digits for the
// precision, then 's'; only the first such conversion takes the text, and
// anything else, later conversions included, is copied as it stands. "%%"
// gives one '%'. Widths and precisions are clamped so that no line can grow
// without bound.
std::string expand_print(const char* format, const char* text) {
  // Clamping at each digit keeps a long run of digits from overflowing, e.g. "%99999999999s" pads
  // to 4096 characters.
  constexpr long kMaxWidth = 4096;
  std::string out;
  bool text_used = false;
  // A null text expands as "(null)".
  const std::string value = text != nullptr ? text : "(null)";
  for (const char* p = format; *p != '\0';) {
    // Checked before text_used, so "%%" always gives one '%', even after the text was used.
    if (p[0] == '%' && p[1] == '%') {
      out += '%';
      p += 2;
      continue;
    }
    if (p[0] != '%' || text_used) {
      out += *p++;
      continue;
    }
    const char* q = p + 1;
    bool left = false;
    if (*q == '-') {
      left = true;
      ++q;
    }
    long width = 0;
    while (*q >= '0' && *q <= '9') {
      width = std::min(kMaxWidth, width * 10 + (*q - '0'));
      ++q;
    }
    long precision = -1;
    if (*q == '.') {
      ++q;
      precision = 0;
      while (*q >= '0' && *q <= '9') {
        precision = std::min(kMaxWidth, precision * 10 + (*q - '0'));
        ++q;
      }
    }
    // Only the '%' is copied and scanning resumes after it, so "%5d" comes out as "%5d" unchanged.
    if (*q != 's') {
      out += *p++;  // not a text conversion: the '%' is an ordinary character
      continue;
    }
    // For example "%-5s|" with "ab" gives "ab   |", and "%.1s" with "abc" gives "a".
    std::string piece = value;
    if (precision >= 0 && piece.size() > std::size_t(precision)) {
      piece.resize(std::size_t(precision));
    }
    const std::size_t pad = std::size_t(width) > piece.size()
                                ? std::size_t(width) - piece.size()
                                : 0;
    if (!left) out.append(pad, ' ');
    out += piece;
    if (left) out.append(pad, ' ');
    text_used = true;
    // Skips the 's'; the same text is never expanded again.
    p = q + 1;
  }
  return out;
}

}  // namespace

int32_t MOXDREL_CDECL host_print(const char* format, const char* text) {
  return serve([&](HostState& host) {
    host.log_service(kRoutinePrint, [&] {
      return std::vector<std::string>{arg_text(format, -1), arg_text(text, -1)};
    });
    // A null format fails the call but not the step.
    if (format == nullptr) {
      host.note_error("host_print with a null format");
      return kStatusFailed;
    }
    const std::string out = expand_print(format, text);
    // One entry per line; a final newline does not start an empty line.
    std::size_t start = 0;
    // For example "\n\nx" gives "", "" and "x", and "a\n" gives only "a".
    while (start < out.size()) {
      std::size_t end = out.find('\n', start);
      if (end == std::string::npos) end = out.size();
      host.printed.push_back(out.substr(start, end - start));
      if (host.echo) std::cerr << host.printed.back() << '\n';
      start = end + 1;
    }
    // An empty expansion still counts as one printed line.
    if (out.empty()) host.printed.emplace_back();
    return kStatusOk;
  });
}

int32_t MOXDREL_CDECL host_abort(int32_t code, int32_t sub) {
  return serve([&](HostState& host) {
    host.log_service(kRoutineAbort, [&] {
      return std::vector<std::string>{arg_int(code), arg_int(sub)};
    });
    // The step ends as aborted only if no earlier failure already set its end.
    host.fail(StepEnd::aborted, "host_abort(" + std::to_string(code) + ", " +
                                    std::to_string(sub) + ") ended the step");
    return kStatusFailed;
  });
}


// Zero-padded to at least 8 hex digits, so null reads "0x00000000".
std::string arg_ptr(const void* p) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%08" PRIxPTR,
                reinterpret_cast<uintptr_t>(p));
  return buf;
}

std::string arg_int(int64_t v) { return std::to_string(v); }

std::string arg_double(double v) {
  char buf[40];
  // 17 significant digits are enough to tell any two doubles apart.
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// A negative length measures the text up to its NUL. With an explicit length, control bytes,
// non-ASCII bytes and an embedded NUL are written as \xNN, e.g. a tab as \x09.
std::string arg_text(const char* text, int32_t length) {
  // A null text is shown as a pointer, unquoted, so it cannot be mistaken for a text.
  if (text == nullptr) return arg_ptr(nullptr);
  std::string out = "\"";
  const std::size_t n = length < 0 ? std::strlen(text) : std::size_t(length);
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  out += '"';
  return out;
}

HostState::HostState() : slots(kVectorCount) {
  const RoutineInfo& unserved = routine_info(kRoutineUnknown);
  // Every slot starts at unknown_service, so a call to any slot the table does not name is caught.
  for (auto& vector : slots) vector.fill(unserved.address);
  for (int32_t v = 0; v < kVectorCount; ++v) {
    // Each vector's slot array is handed out in place; the slot arrays must not move after this.
    vector_table[v] = reinterpret_cast<ServiceVector*>(slots[v].data());
  }
  for (int32_t r = 0; r < kRoutineCount; ++r) {
    const RoutineInfo& info = routine_info(Routine(r));
    // Catches a table row placed out of order, which would make routine_info return the wrong
    // routine.
    if (info.routine != r) {
      throw std::logic_error(std::string("the routine table's row ") +
                             std::to_string(r) + " is " + info.name);
    }
    // Rows with a negative vector stay out of the slots.
    if (info.vector >= 0) slots[info.vector][info.slot] = info.address;
  }
  // Words 2 to 4 stay 0: the module never reads them.
  services.vectors = vector_table.data();
  services.used = used.data();
  services.allocator = &allocator.hook;
  allocator.host = this;
  // The allocation hook's entries are taken from the routine table, so they match the table's
  // host_alloc and host_free.
  allocator.hook.allocate =
      reinterpret_cast<HostAllocFn>(routine_info(kRoutineAlloc).address);
  allocator.hook.release =
      reinterpret_cast<HostFreeFn>(routine_info(kRoutineFree).address);
  view_mover_routine =
      reinterpret_cast<ViewMoverFn>(routine_info(kRoutineMover).address);
}

HostState::~HostState() {
  // Gives back every block still outstanding when the host goes away.
  for (auto& entry : blocks) free_block(entry.first);
  blocks.clear();
}

// Compares the vector and slot last noted by an entry with the table's. A mismatch is only noted
// as an error and does not end the step.
void HostState::check_call(Routine routine) {
  const RoutineInfo& info = routine_info(routine);
  if (call.vector != info.vector || call.slot != info.slot) {
    note_error(std::string(info.name) + " (vector " +
               std::to_string(info.vector) + " slot " +
               std::to_string(info.slot) + ") was called as vector " +
               std::to_string(call.vector) + " slot " +
               std::to_string(call.slot));
  }
}

void HostState::note_error(const std::string& text) {
  errors.push_back(text);
  if (echo) std::cerr << "host error: " << text << '\n';
}

// Always noted. Outside a step, or after a step's first failure, the step's pending end and error
// stay as they are.
void HostState::fail(StepEnd end, const std::string& text) {
  note_error(text);
  if (in_step && !end_requested) {
    end_requested = true;
    pending_end = end;
    pending_error = text;
  }
}

// Looks a record up by its address; an address the host did not hand out gives null.
HostDataSet* HostState::find_dataset(const void* record) {
  auto it = datasets.find(static_cast<const DataSet*>(record));
  return it == datasets.end() ? nullptr : it->second.get();
}

const HostDataSet* HostState::find_dataset(const void* record) const {
  auto it = datasets.find(static_cast<const DataSet*>(record));
  return it == datasets.end() ? nullptr : it->second.get();
}

HostView* HostState::find_view(const void* record) {
  auto it = views.find(record);
  return it == views.end() ? nullptr : it->second.get();
}

}  // namespace detail

using detail::HostState;

const char* to_string(StepEnd end) {
  switch (end) {
    case StepEnd::returned:
      return "returned";
    case StepEnd::aborted:
      return "aborted";
    case StepEnd::fp_exception:
      return "fp_exception";
    case StepEnd::read_error:
      return "read_error";
    case StepEnd::host_error:
      return "host_error";
    case StepEnd::crashed:
      return "crashed";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

Host::Host() : impl_(std::make_unique<Impl>()) {
  // The most recently constructed host becomes current.
  detail::g_current = impl_.get();
}

Host::~Host() {
  // Cleared only if still current, so destroying an older host leaves a newer current host in
  // place.
  if (detail::g_current == impl_.get()) detail::g_current = nullptr;
}

void Host::make_current() { detail::g_current = impl_.get(); }

moxdrel::HostServices* Host::services() { return &impl_->services; }

const std::vector<CallRecord>& Host::calls() const { return impl_->calls; }

std::vector<std::string> Host::call_names() const {
  std::vector<std::string> names;
  names.reserve(impl_->calls.size());
  for (const CallRecord& call : impl_->calls) names.push_back(call.name);
  return names;
}

// An unknown name throws, so a 0 always means a known routine that was not called.
int64_t Host::call_count(const std::string& name) const {
  for (int32_t r = 0; r < detail::kRoutineCount; ++r) {
    if (name == detail::routine_info(detail::Routine(r)).name) {
      return impl_->call_counts[r];
    }
  }
  throw std::invalid_argument("call_count: no host routine is named '" + name +
                              "'");
}

// Only routines called at least once, in the table's order.
std::vector<std::pair<std::string, int64_t>> Host::call_counts() const {
  std::vector<std::pair<std::string, int64_t>> out;
  for (int32_t r = 0; r < detail::kRoutineCount; ++r) {
    const int64_t count = impl_->call_counts[r];
    if (count > 0)
      out.emplace_back(detail::routine_info(detail::Routine(r)).name, count);
  }
  return out;
}

void Host::set_call_log_limit(std::size_t limit) {
  impl_->call_log_limit = limit;
}

const std::vector<MessageRecord>& Host::messages() const {
  return impl_->messages;
}

const std::vector<std::string>& Host::printed() const { return impl_->printed; }

const std::vector<std::string>& Host::errors() const { return impl_->errors; }

// The registration, the used flags and the statistics other than requested_sizes are kept.
void Host::clear_logs() {
  impl_->calls.clear();
  impl_->call_counts.fill(0);
  impl_->messages.clear();
  impl_->printed.clear();
  impl_->errors.clear();
  impl_->stats.requested_sizes.clear();
}

void Host::set_echo(bool echo) { impl_->echo = echo; }

// Reads the array that services.used hands out, one flag per vector.
std::vector<int32_t> Host::used_vectors() const {
  std::vector<int32_t> out;
  for (int32_t v = 0; v < moxdrel::kVectorCount; ++v) {
    if (impl_->used[v] != 0) out.push_back(v);
  }
  return out;
}

void Host::clear_used_flags() { impl_->used.fill(0); }

const Host::Registration& Host::registration() const {
  return impl_->registration;
}

}  // namespace zol
