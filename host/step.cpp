// The step runner. A step ends in one of four ways besides returning: a
// routine asks for it (host_abort, a read error, a bad service call) and
// serve() jumps back here, or a floating-point exception is raised:
//  - Linux: a SIGFPE handler, installed for the length of the step, jumps
//    back with siglongjmp, which also unblocks SIGFPE again;
//  - Windows: a vectored exception handler, installed for the length of the
//    step, cleans the x87 state in the faulting context (exception flags
//    cleared, all exceptions masked, register stack empty) and resumes the
//    thread in a trampoline that longjmps back. The jump itself never starts
//    from inside the handler.
// Some machines (CPU emulators among them) never deliver an x87 exception:
// the flags are raised and the code runs on. After a step that was not ended
// by a delivered exception, the host therefore reads the status word: an
// exception the step unmasked and raised (error summary bit set) ends the
// step as if it had been delivered, marked fp_deferred. x87_exceptions_trap()
// tells which kind of machine this is.
// After every end the host's own control word and MXCSR are put back and the
// exception flags cleared. What the step allocated or opened and did not
// give back is released: as leaks when the body returned, as released
// otherwise.
#include <cstring>
#include <stdexcept>

#include "host/host_internal.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <setjmp.h>
#include <signal.h>
#endif

namespace zol {
namespace detail {

namespace {

constexpr int kJumpEnded = 1;  // a routine ended the step
constexpr int kJumpFpu = 2;    // a floating-point exception ended it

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
// Why the last jump back to run_body happened: kJumpEnded or kJumpFpu.
volatile int g_jump_kind = 0;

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

// Where the faulting thread resumes: an ordinary function, so the jump runs
// outside the exception dispatch.
__attribute__((noinline, noreturn)) void fp_trampoline() {
  longjmp(g_current->jump, kJumpFpu);
}

LONG CALLBACK on_exception(EXCEPTION_POINTERS* info) {
  HostState* host = g_current;
  const DWORD code = info->ExceptionRecord->ExceptionCode;
  if (host == nullptr || !host->in_step || !is_arithmetic(code) ||
      GetCurrentThreadId() != g_step_thread) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  g_fp_code = static_cast<long>(code);
  g_jump_kind = kJumpFpu;
  CONTEXT* context = info->ContextRecord;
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

#endif

// Runs the body; returns 0 when it returned, else the jump's value. Kept
// apart so that the frame that holds the jump buffer's context is small and
// has nothing to restore.
__attribute__((noinline)) int run_body(HostState& host,
                                       const std::function<void()>& body) {
#if defined(_WIN32)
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

void HostState::leave_step() {
  if (!in_step) {
    end_requested = false;
    return;
  }
  g_jump_kind = kJumpEnded;
#if defined(_WIN32)
  longjmp(jump, kJumpEnded);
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
StepResult Host::run_step(const std::function<void()>& body) {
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

  int jumped = 0;
  try {
    jumped = detail::run_body(host, body);
  } catch (...) {
    detail::remove_fp_guard();
    detail::x87_clear_and_load(host_cw);
    detail::mxcsr_set(host_mxcsr);
    host.in_step = false;
    host.end_requested = false;
    throw;
  }
  detail::remove_fp_guard();
  const uint16_t status =
      jumped == detail::kJumpFpu ? 0 : detail::x87_status();
  if (jumped == detail::kJumpFpu) {
    detail::x87_reset(host_cw);
  } else {
    detail::x87_clear_and_load(host_cw);
  }
  detail::mxcsr_set(host_mxcsr);

  StepResult result;
  if (jumped == detail::kJumpFpu) {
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
