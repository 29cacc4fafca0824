/*
 * Implements the trust checks' host inspection and outcome rendering. host_problems compares the
 * thread's floating-point state with an FpuState the caller took before the step. outcome_text
 * prints every double as its bit pattern, so two outcomes give equal text only when they match bit
 * for bit.
 */
#include "trust_support.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports AddressSanitizer through __has_feature and GCC defines __SANITIZE_ADDRESS__, so
// both are checked.
#define MOXDREL_TRUST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define MOXDREL_TRUST_ASAN 1
#endif

#if defined(MOXDREL_TRUST_ASAN)
// From the sanitizer runtime's allocator interface; GCC installs no header
// for it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

namespace moxdrel_trust {

std::optional<std::size_t> heap_in_use() {
#if defined(MOXDREL_TRUST_ASAN)
  // Under the sanitizer, allocations go through its own allocator, so only its count sees them.
  return __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__)
  // uordblks counts the bytes in chunks malloc has handed out and not yet freed.
  return mallinfo2().uordblks;
#else
  return std::nullopt;
#endif
}

namespace {

std::string hex(uint32_t v) {
  char buf[16];
  // %04x pads to at least four hex digits, so 5 prints as 0x0005; wider values print in full.
  std::snprintf(buf, sizeof buf, "0x%04x", v);
  return buf;
}

}  // namespace

std::vector<std::string> host_problems(const zol::Host& host,
                                       const zol::CsscpOutcome& outcome,
                                       const FpuState& before) {
  std::vector<std::string> out;
  for (const std::string& leak : outcome.step.leaks) out.push_back("leak: " + leak);
  for (const std::string& o : outcome.step.overruns) out.push_back("overrun: " + o);
  if (host.open_views() != 0) {
    out.push_back(std::to_string(host.open_views()) + " view(s) still open");
  }
  if (host.live_blocks() != 0) {
    out.push_back(std::to_string(host.live_blocks()) + " block(s) still held");
  }
  if (host.allocator_stats().bytes_held != 0) {
    out.push_back(std::to_string(host.allocator_stats().bytes_held) +
                  " bytes still held by the allocator");
  }
  if (host.in_step()) out.push_back("the host is still in a step");
  const FpuState after = fpu_state();
  if (after.control != before.control) {
    out.push_back("x87 control word " + hex(after.control) + ", was " +
                  hex(before.control));
  }
  if (after.mxcsr != before.mxcsr) {
    out.push_back("MXCSR " + hex(after.mxcsr) + ", was " + hex(before.mxcsr));
  }
  // Only the bits in kX87PendingFault are tested; other status bits do not count as a problem.
  if ((after.status & kX87PendingFault) != 0) {
    out.push_back("x87 status word " + hex(after.status) +
                  ": an exception is pending");
  }
  if (after.tags != kX87AllEmpty) {
    out.push_back("x87 tag word " + hex(after.tags) +
                  ": the register stack is not empty");
  }
  return out;
}

std::string outcome_text(const zol::CsscpOutcome& out,
                         const std::vector<std::string>& errors) {
  std::ostringstream s;
  s << zol::to_string(out.step.end) << " " << out.step.error << "\nresult "
    << (out.result ? std::to_string(*out.result) : "-") << " " << zol::to_string(out.pass)
    << " " << out.block_rows << "\n";
  for (const zol::MessageRecord& r : out.messages) {
    s << "message " << r.number << " (";
    for (int32_t c : r.counts) s << " " << c;
    // Hex bit patterns, with decimal restored after each, make values such as 0.0 and -0.0 differ
    // in the text.
    for (double v : r.values) s << " " << std::hex << bits(v) << std::dec;
    s << " ) " << r.data_set << "\n";
  }
  for (const std::string& p : out.printed) s << "printed " << p << "\n";
  for (const std::string& e : errors) s << "error " << e << "\n";
  // Statistics of a step that did not return are not read, so such steps compare only on their
  // ending, messages, printed lines and errors.
  if (out.step.end != zol::StepEnd::returned) return s.str();
  auto list = [&](const char* name, const std::vector<double>& v) {
    s << name;
    for (double x : v) s << " " << std::hex << bits(x) << std::dec;
    s << "\n";
  };
  list("nobs sumwt divisor", {out.nobs, out.sumwt, out.divisor});
  list("means", out.means);
  list("stddevs", out.stddevs);
  list("roots", out.obs_values);
  list("corr", out.csscp);
  if (out.stats) {
    list("stats", std::vector<double>(out.stats->begin(), out.stats->end()));
  }
  return s.str();
}

}  // namespace moxdrel_trust
