// The step runner. A step ends in one of four ways besides returning: a
// routine asks for it (host_abort, a read error, a bad service call) and
// serve() jumps back here, or a floating-point exception is raised:
//  - Linux: a SIGFPE handler, installed for the length of the step, jumps
//    back with siglongjmp, which also unblocks SIGFPE again;
//  - Windows: a vectored exception handler, installed for the length of the
//    step, cleans the x87 state in the faulting context (exception flags
//    cleared, all exceptions masked, register stack empty) and resumes the
//    thread in a trampoline that jumps back. The jump itself never starts
//    from inside the handler, and on x64 it does not unwind (see
//    jump_back()).
// Some machines (CPU emulators among them) never deliver an x87 exception:
// the flags are raised and the code runs on. After a step that was not ended
// by a delivered exception, the host therefore reads the status word: an
// exception the step unmasked and raised (error summary bit set) ends the
// step as if it had been delivered, marked fp_deferred. x87_exceptions_trap()
// tells which kind of machine this is.
// A crash ends a step too: SIGSEGV, SIGBUS or SIGILL on the step's thread
// (handled on an alternate stack, so that a stack overflow is caught as
// well) jumps back the same way; on Windows an access violation, an in-page
// error or an illegal or privileged instruction whose address lies in a
// loaded module resumes in the same trampoline. Outside a step,
// call_module() runs a call into the module (attaching it, module_init,
// module_term) under the same guard and throws ModuleCrash instead.
// After every end the host's own control word and MXCSR are put back and the
// exception flags cleared. What the step allocated or opened and did not
// give back is released: as leaks when the body returned, as released
// otherwise.
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "host/host_internal.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <ucontext.h>
#endif

namespace zol {
namespace detail {

namespace {

constexpr int kJumpEnded = 1;  // a routine ended the step
constexpr int kJumpFpu = 2;    // a floating-point exception ended it
constexpr int kJumpCrash = 3;  // a crash ended it

uint16_t x87_control() {
  uint16_t cw;
  __asm__ __volatile__("fnstcw %0" : "=m"(cw));
  return cw;
}

// Empties the register stack, clears every flag and loads `cw`.
void x87_reset(uint16_t cw) {
  __asm__ __volatile__("fninit\n\tfldcw %0" : : "m"(cw));
}

uint16_t x87_status() {
  uint16_t sw;
  __asm__ __volatile__("fnstsw %0" : "=m"(sw));
  return sw;
}

// The exception behind a status word whose error summary bit is set. The
// flags accumulate, so the most likely first cause is named: an overflow or
// a division by zero leaves infinities whose later use is invalid.
const char* pending_exception_name(uint16_t sw) {
  if (sw & 0x08) return "overflow";
  if (sw & 0x04) return "division by zero";
  if (sw & 0x01) return (sw & 0x40) ? "invalid operation (stack fault)"
                                    : "invalid operation";
  if (sw & 0x10) return "underflow";
  if (sw & 0x02) return "denormal operand";
  return "inexact result";
}

// Clears the exception flags, then loads `cw`: a flag left by masked
// arithmetic cannot fault once `cw` unmasks its exception.
void x87_clear_and_load(uint16_t cw) {
  __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(cw));
}

uint32_t mxcsr_get() {
  uint32_t v;
  __asm__ __volatile__("stmxcsr %0" : "=m"(v));
  return v;
}

void mxcsr_set(uint32_t v) { __asm__ __volatile__("ldmxcsr %0" : : "m"(v)); }

// The code of the exception that ended the step (si_code or ExceptionCode).
volatile long g_fp_code = 0;
// Why the last jump back to run_body happened: kJumpEnded, kJumpFpu or
// kJumpCrash.
volatile int g_jump_kind = 0;
// The crash: the signal (Windows: the exception code), the faulting
// instruction's address and the address it accessed.
volatile long g_crash_code = 0;
volatile uintptr_t g_crash_pc = 0;
volatile uintptr_t g_crash_address = 0;

#if defined(_WIN32)
// Whether `pc` lies in a loaded module's image.
bool in_module(const HostState& host, uintptr_t pc) {
  for (const HostState::ModuleImage& image : host.module_images) {
    if (pc >= image.begin && pc < image.end) return true;
  }
  return false;
}
#endif

std::string hex_address(uintptr_t v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "0x%08llx",
                static_cast<unsigned long long>(v));
  return buffer;
}

#if defined(_WIN32)

DWORD g_step_thread = 0;
PVOID g_handler = nullptr;

const char* exception_name(long code) {
  switch (static_cast<DWORD>(code)) {
    case EXCEPTION_FLT_OVERFLOW: return "overflow";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO: return "division by zero";
    case EXCEPTION_FLT_INVALID_OPERATION: return "invalid operation";
    case EXCEPTION_FLT_STACK_CHECK: return "invalid operation (stack fault)";
    case EXCEPTION_FLT_UNDERFLOW: return "underflow";
    case EXCEPTION_FLT_INEXACT_RESULT: return "inexact result";
    case EXCEPTION_FLT_DENORMAL_OPERAND: return "denormal operand";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "integer division by zero";
    case EXCEPTION_INT_OVERFLOW: return "integer overflow";
  }
  return "unknown arithmetic exception";
}

bool is_overflow(long code) {
  return static_cast<DWORD>(code) == EXCEPTION_FLT_OVERFLOW;
}

bool is_arithmetic(DWORD code) {
  switch (code) {
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
      return true;
  }
  return false;
}

bool is_crash(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
      return true;
  }
  return false;
}

const char* crash_name(long code) {
  switch (static_cast<DWORD>(code)) {
    case EXCEPTION_ACCESS_VIOLATION: return "an access violation";
    case EXCEPTION_IN_PAGE_ERROR: return "an in-page error";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "an illegal instruction";
    case EXCEPTION_PRIV_INSTRUCTION: return "a privileged instruction";
  }
  return "an exception";
}

// The jump back to run_body; g_jump_kind says why. On x64 the C library's
// longjmp unwinds every frame between it and the setjmp through the frames'
// unwind data (the setjmp macro records its frame for that), and the
// module's code carries none: the unwinder takes a module frame for a leaf,
// reads a return address where there is none, and the unwind goes astray
// (STATUS_INVALID_UNWIND_TARGET, or a fault in a frame that never ran).
// From the trampoline below it would meet the return address 0 as well.
// The frames the jump skips hold nothing to destroy (see host_internal.h),
// so on x64 the host jumps with the compiler's own pair, which puts back the
// frame and stack pointers and continues at run_body's receiver without
// unwinding; run_body saves every callee-saved register, the vector ones
// among them, on entry.
__attribute__((noreturn)) void jump_back(HostState& host) {
#if defined(__x86_64__)
  __builtin_longjmp(host.jump, 1);
#else
  longjmp(host.jump, g_jump_kind);
#endif
}

// Where the faulting thread resumes: an ordinary function, so the jump runs
// outside the exception dispatch.
__attribute__((noinline, noreturn)) void fp_trampoline() {
  jump_back(*g_current);
}

LONG CALLBACK on_exception(EXCEPTION_POINTERS* info) {
  HostState* host = g_current;
  const DWORD code = info->ExceptionRecord->ExceptionCode;
  if (host == nullptr || GetCurrentThreadId() != g_step_thread) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  CONTEXT* context = info->ContextRecord;
  // A crash is the module's only where the faulting instruction is the
  // module's: the host's own code and the system's may raise and handle
  // access violations of their own.
#if defined(__x86_64__)
  const uintptr_t pc = static_cast<uintptr_t>(context->Rip);
#else
  const uintptr_t pc = static_cast<uintptr_t>(context->Eip);
#endif
  if (is_crash(code) && (host->in_step || host->in_module_call) &&
      in_module(*host, pc)) {
    g_crash_code = static_cast<long>(code);
    g_crash_pc = pc;
    g_crash_address =
        info->ExceptionRecord->NumberParameters >= 2
            ? static_cast<uintptr_t>(
                  info->ExceptionRecord->ExceptionInformation[1])
            : 0;
    g_jump_kind = kJumpCrash;
  } else if (host->in_step && is_arithmetic(code)) {
    g_fp_code = static_cast<long>(code);
    g_jump_kind = kJumpFpu;
  } else {
    return EXCEPTION_CONTINUE_SEARCH;
  }
#if defined(__x86_64__)
  // x87: flags, summary and busy bits cleared, all exceptions masked, every
  // register empty, in the FXSAVE image that holds the x87 state on x64.
  if ((context->ContextFlags & CONTEXT_FLOATING_POINT) ==
      CONTEXT_FLOATING_POINT) {
    context->FltSave.StatusWord &= 0x7F00;
    context->FltSave.ControlWord = 0x037F;
    context->FltSave.TagWord = 0;  // abridged tag word: all empty
  }
  // Resume in the trampoline as if called from an address that is never
  // returned to: 256 bytes below the faulting frame, the stack pointer 8
  // below a multiple of 16 as at any function's entry, with the caller's
  // 32-byte home area above the return address.
  DWORD64 sp = ((context->Rsp - 256) & ~DWORD64(15)) - 8;
  *reinterpret_cast<DWORD64*>(sp) = 0;
  context->Rsp = sp;
  context->Rip = reinterpret_cast<DWORD64>(&fp_trampoline);
#else
  // x87: flags, summary and busy bits cleared, all exceptions masked, every
  // register empty; both the legacy and the FXSAVE images.
  context->FloatSave.StatusWord &= ~0x80FFu;
  context->FloatSave.ControlWord = 0x037F;
  context->FloatSave.TagWord = 0xFFFF;
  if ((context->ContextFlags & CONTEXT_EXTENDED_REGISTERS) ==
      CONTEXT_EXTENDED_REGISTERS) {
    BYTE* fx = context->ExtendedRegisters;
    const uint16_t cw = 0x037F;
    uint16_t sw;
    std::memcpy(&sw, fx + 2, 2);
    sw &= 0x7F00;
    std::memcpy(fx + 0, &cw, 2);
    std::memcpy(fx + 2, &sw, 2);
    fx[4] = 0;  // abridged tag word: all empty
  }
  // Resume in the trampoline on a 16-byte aligned stack below the faulting
  // frame, as if called from an address that is never returned to.
  DWORD sp = (context->Esp - 256) & ~DWORD(15);
  sp -= 4;
  *reinterpret_cast<DWORD*>(sp) = 0;
  context->Esp = sp;
  context->Eip = reinterpret_cast<DWORD>(&fp_trampoline);
#endif
  return EXCEPTION_CONTINUE_EXECUTION;
}

void install_fp_guard() {
  g_step_thread = GetCurrentThreadId();
  g_handler = AddVectoredExceptionHandler(1, &on_exception);
}

void remove_fp_guard() {
  if (g_handler != nullptr) RemoveVectoredExceptionHandler(g_handler);
  g_handler = nullptr;
}

// The vectored handler serves crashes as well.
void install_crash_guard() {
  if (g_handler == nullptr) install_fp_guard();
}

void remove_crash_guard() { remove_fp_guard(); }

std::string describe_crash_cause() {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(g_crash_code));
  std::string cause = std::string("exception ") + code;
  return cause;
}

std::string describe_crash_detail() {
  std::string detail = crash_name(g_crash_code);
  if (static_cast<DWORD>(g_crash_code) == EXCEPTION_ACCESS_VIOLATION ||
      static_cast<DWORD>(g_crash_code) == EXCEPTION_IN_PAGE_ERROR) {
    detail += " at address " + hex_address(g_crash_address);
  }
  return detail;
}

#else  // Linux

struct sigaction g_previous_action;

const char* exception_name(long code) {
  switch (code) {
    case FPE_FLTOVF: return "overflow";
    case FPE_FLTDIV: return "division by zero";
    case FPE_FLTINV: return "invalid operation";
    case FPE_FLTUND: return "underflow";
    case FPE_FLTRES: return "inexact result";
    case FPE_FLTSUB: return "subscript out of range";
    case FPE_INTDIV: return "integer division by zero";
    case FPE_INTOVF: return "integer overflow";
  }
  return "unknown arithmetic exception";
}

bool is_overflow(long code) { return code == FPE_FLTOVF; }

void on_sigfpe(int, siginfo_t* info, void*) {
  HostState* host = g_current;
  if (host == nullptr || !host->in_step) {
    // Not ours: put the previous action back and let the instruction fault
    // again under it.
    sigaction(SIGFPE, &g_previous_action, nullptr);
    return;
  }
  g_fp_code = info->si_code;
  g_jump_kind = kJumpFpu;
  siglongjmp(host->jump, kJumpFpu);
}

void install_fp_guard() {
  struct sigaction action = {};
  action.sa_sigaction = &on_sigfpe;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGFPE, &action, &g_previous_action);
}

void remove_fp_guard() { sigaction(SIGFPE, &g_previous_action, nullptr); }

constexpr int kCrashSignals[3] = {SIGSEGV, SIGBUS, SIGILL};
struct sigaction g_previous_crash_actions[3];
pthread_t g_guard_thread;
// The handler runs here, so that a stack overflow is caught too.
alignas(16) unsigned char g_signal_stack[64 * 1024];
stack_t g_previous_stack;
bool g_stack_replaced = false;

void on_crash(int signal, siginfo_t* info, void* context) {
  HostState* host = g_current;
  if (host == nullptr || !(host->in_step || host->in_module_call) ||
      !pthread_equal(pthread_self(), g_guard_thread)) {
    // Not ours: put the previous action back and let the instruction fault
    // again under it.
    for (int i = 0; i < 3; ++i) {
      if (kCrashSignals[i] == signal) {
        sigaction(signal, &g_previous_crash_actions[i], nullptr);
      }
    }
    return;
  }
  g_crash_code = signal;
  g_crash_address = reinterpret_cast<uintptr_t>(info->si_addr);
  const mcontext_t& m = static_cast<ucontext_t*>(context)->uc_mcontext;
#if defined(__x86_64__)
  g_crash_pc = static_cast<uintptr_t>(m.gregs[REG_RIP]);
#else
  g_crash_pc = static_cast<uintptr_t>(m.gregs[REG_EIP]);
#endif
  g_jump_kind = kJumpCrash;
  siglongjmp(host->jump, kJumpCrash);
}

void install_crash_guard() {
  g_guard_thread = pthread_self();
  stack_t stack = {};
  stack.ss_sp = g_signal_stack;
  stack.ss_size = sizeof g_signal_stack;
  g_stack_replaced = sigaltstack(&stack, &g_previous_stack) == 0;
  struct sigaction action = {};
  action.sa_sigaction = &on_crash;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < 3; ++i) {
    sigaction(kCrashSignals[i], &action, &g_previous_crash_actions[i]);
  }
}

void remove_crash_guard() {
  for (int i = 0; i < 3; ++i) {
    sigaction(kCrashSignals[i], &g_previous_crash_actions[i], nullptr);
  }
  if (g_stack_replaced) sigaltstack(&g_previous_stack, nullptr);
  g_stack_replaced = false;
}

const char* signal_name(long signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
  }
  return "a signal";
}

std::string describe_crash_cause() {
  return "signal " + std::to_string(g_crash_code);
}

std::string describe_crash_detail() {
  std::string detail = signal_name(g_crash_code);
  switch (g_crash_code) {
    case SIGSEGV:
      detail += ", an invalid memory access at " + hex_address(g_crash_address);
      break;
    case SIGBUS:
      detail += ", a bus error (a file mapped short?) at " +
                hex_address(g_crash_address);
      break;
    case SIGILL:
      detail += ", an illegal instruction";
      break;
  }
  return detail;
}

#endif

// "the module crashed (signal 11) in compute_csscp: SIGSEGV, an invalid
// memory access at 0x00000010, by its code at offset 0x1b2c".
std::string describe_crash(const HostState& host, const std::string& routine) {
  std::string text = "the module crashed (" + describe_crash_cause() +
                     ") in " + routine + ": " + describe_crash_detail();
  const uintptr_t pc = g_crash_pc;
  bool found = false;
  for (const HostState::ModuleImage& image : host.module_images) {
    if (pc >= image.begin && pc < image.end) {
      char offset[32];
      std::snprintf(offset, sizeof offset, "0x%llx",
                    static_cast<unsigned long long>(pc - image.begin));
      text += std::string(", by its code at offset ") + offset;
      found = true;
    }
  }
  if (!found) text += ", in the host's code serving it";
  return text;
}

// Runs the body; returns 0 when it returned, else the jump's value. Kept
// apart so that the frame that holds the jump buffer's context is small and
// has nothing to restore.
__attribute__((noinline)) int run_body(HostState& host,
                                       const std::function<void()>& body) {
#if defined(_WIN32) && defined(__x86_64__)
  if (__builtin_setjmp(host.jump) == 0) {
#elif defined(_WIN32)
  if (setjmp(host.jump) == 0) {
#else
  if (sigsetjmp(host.jump, 1) == 0) {
#endif
    body();
    return 0;
  }
  return g_jump_kind;
}

}  // namespace

void call_module(HostState& host, const std::string& routine,
                 const std::function<void()>& call) {
  if (host.in_step || host.in_module_call) {
    call();  // the guard already in place catches a crash
    return;
  }
  HostState* const previous = g_current;
  g_current = &host;
  const uint16_t host_cw = x87_control();
  const uint32_t host_mxcsr = mxcsr_get();
  host.in_module_call = true;
  install_crash_guard();
  int jumped = 0;
  try {
    jumped = run_body(host, call);
  } catch (...) {
    remove_crash_guard();
    host.in_module_call = false;
    g_current = previous;
    throw;
  }
  remove_crash_guard();
  host.in_module_call = false;
  g_current = previous;
  if (jumped == kJumpCrash) {
    x87_reset(host_cw);
    mxcsr_set(host_mxcsr);
    throw ModuleCrash(describe_crash(host, routine));
  }
}

void HostState::leave_step() {
  if (!in_step) {
    end_requested = false;
    return;
  }
  g_jump_kind = kJumpEnded;
#if defined(_WIN32)
  detail::jump_back(*this);
#else
  siglongjmp(jump, kJumpEnded);
#endif
}

}  // namespace detail

using detail::HostState;

bool Host::in_step() const { return impl_->in_step; }

// One function from entry to release, in the order the machine needs: the
// host's control word and MXCSR saved, the step entered, the body run, both
// put back before anything else computes, the ending classified from what
// the jump and the status word left, and what the step held released. The
// saved words and the jump's outcome are locals of this frame that every
// later part reads, so the sequence holds together rather than being split.
StepResult Host::run_step(const std::function<void()>& body,
                          const std::string& routine) {
  HostState& host = *impl_;
  if (host.in_step) {
    throw std::logic_error("run_step: a step is already running");
  }
  make_current();
  const uint16_t host_cw = detail::x87_control();
  const uint32_t host_mxcsr = detail::mxcsr_get();
  static uint64_t steps = 0;
  host.in_step = true;
  host.step_id = ++steps;
  host.end_requested = false;
  host.pending_end = StepEnd::returned;
  host.pending_error.clear();
  host.step_grants.clear();
  host.step_overruns.clear();
  detail::g_fp_code = 0;
  detail::install_fp_guard();
  detail::install_crash_guard();

  int jumped = 0;
  try {
    jumped = detail::run_body(host, body);
  } catch (...) {
    detail::remove_crash_guard();
    detail::remove_fp_guard();
    detail::x87_clear_and_load(host_cw);
    detail::mxcsr_set(host_mxcsr);
    host.in_step = false;
    host.end_requested = false;
    throw;
  }
  detail::remove_crash_guard();
  detail::remove_fp_guard();
  // A step that did not return left its x87 registers behind, and so does
  // one with an exception pending: an unmasked exception stops the store
  // that raised it before its pop, so the value stays on the stack until
  // the exception is delivered, which a step the host ended, or a machine
  // that never delivers, never does. Such a step gets an empty register
  // stack back; one that returned cleanly keeps what the module left, for
  // the checks to see.
  const bool trapped =
      jumped == detail::kJumpFpu || jumped == detail::kJumpCrash;
  const uint16_t status = trapped ? 0 : detail::x87_status();
  const bool reset = jumped != 0 || (status & 0x80) != 0;
  if (reset) {
    detail::x87_reset(host_cw);
  } else {
    detail::x87_clear_and_load(host_cw);
  }
  detail::mxcsr_set(host_mxcsr);

  StepResult result;
  if (jumped == detail::kJumpCrash) {
    result.end = StepEnd::crashed;
    result.error = detail::describe_crash(host, routine);
    host.note_error(result.error);
  } else if (jumped == detail::kJumpFpu) {
    result.end = StepEnd::fp_exception;
    result.overflow = detail::is_overflow(detail::g_fp_code);
    result.error = std::string("floating-point exception in the step: ") +
                   detail::exception_name(detail::g_fp_code);
    host.note_error(result.error);
  } else if ((status & 0x80) != 0) {
    result.end = StepEnd::fp_exception;
    result.fp_deferred = true;
    result.overflow = (status & 0x08) != 0;  // as pending_exception_name
    result.error = std::string("floating-point exception in the step: ") +
                   detail::pending_exception_name(status);
    host.note_error(result.error);
  } else if (jumped == detail::kJumpEnded) {
    result.end = host.pending_end;
    result.error = host.pending_error;
  }
  const bool returned = jumped == 0;
  host.in_step = false;
  host.end_requested = false;

  // Blocks granted during the step and still held.
  for (auto it = host.blocks.begin(); it != host.blocks.end();) {
    if (it->second.step != host.step_id) {
      ++it;
      continue;
    }
    const std::string what = host.describe_block(it->first, it->second);
    if (!host.guard_intact(it->first, it->second)) {
      host.step_overruns.push_back(what + " was written past its end");
    }
    (returned ? result.leaks : result.released)
        .push_back(what + " was not freed");
    host.stats.bytes_held -= it->second.size;
    host.free_block(it->first);
    it = host.blocks.erase(it);
  }
  // Views opened during the step: still open ones are closed; closed ones
  // are dropped now that nothing can use them any more.
  for (auto it = host.views.begin(); it != host.views.end();) {
    detail::HostView& view = *it->second;
    if (view.step != host.step_id) {
      ++it;
      continue;
    }
    if (!view.closed) {
      (returned ? result.leaks : result.released)
          .push_back(host.describe_view(view) + " was not closed");
    }
    it = host.views.erase(it);
  }
  for (const std::string& leak : result.leaks) host.note_error("leak: " + leak);
  result.overruns = host.step_overruns;
  host.step_overruns.clear();
  return result;
}

bool x87_exceptions_trap() {
  static const bool traps = [] {
    detail::HostState* const current = detail::g_current;
    bool delivered;
    {
      Host probe;
      const StepResult r = probe.run_step([] {
        const uint16_t cw = 0x1372;  // overflow unmasked
        uint16_t saved;
        volatile long double big = 1e4000L;
        __asm__ __volatile__("fnstcw %0\n\tfldcw %1" : "=m"(saved) : "m"(cw));
        volatile long double product = big * big;
        (void)product;
        __asm__ __volatile__("fwait\n\tfldcw %0" : : "m"(saved));
      });
      delivered = r.end == StepEnd::fp_exception && !r.fp_deferred;
    }
    detail::g_current = current;
    return delivered;
  }();
  return traps;
}

}  // namespace zol
