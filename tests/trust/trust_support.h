// What every trust check needs: the floating-point state of the calling
// thread, bit patterns, the process heap in use, and the list of ways a host
// can be left unfit for its next request.
#ifndef MOXDREL_TESTS_TRUST_SUPPORT_H
#define MOXDREL_TESTS_TRUST_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"

namespace moxdrel_trust {

inline uint64_t bits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Doubles made from bit patterns without passing through the x87 stack, which
// would quieten a signalling NaN (and raise invalid operation doing so).
inline std::vector<double> doubles_from_bits(const std::vector<uint64_t>& b) {
  std::vector<double> out(b.size());
  if (!b.empty()) std::memcpy(out.data(), b.data(), b.size() * sizeof(double));
  return out;
}

// The x87 control word, the x87 status word and MXCSR of the calling thread.
struct FpuState {
  uint16_t control;
  uint16_t status;
  uint32_t mxcsr;
};

inline FpuState fpu_state() {
  FpuState s;
  __asm__ __volatile__("fnstcw %0" : "=m"(s.control));
  __asm__ __volatile__("fnstsw %0" : "=m"(s.status));
  __asm__ __volatile__("stmxcsr %0" : "=m"(s.mxcsr));
  return s;
}

// x87 status word: the six exception flags and the stack-fault and summary
// bits. None may be left set after a step, whatever ended it.
constexpr uint16_t kX87ExceptionBits = 0x00FF;

// Bytes the process heap holds now: the sanitizer allocator's count in a
// sanitizer build, glibc's otherwise; empty where neither can be asked.
std::optional<std::size_t> heap_in_use();

// Everything that shows a host unfit for its next request after `outcome`,
// one line each: leaks and overruns of the step, views still open, blocks or
// bytes still held, a step still marked as running, and a floating-point
// state that differs from `before` or has exception flags set. Empty when
// the host is ready.
std::vector<std::string> host_problems(const zol::Host& host,
                                       const zol::CsscpOutcome& outcome,
                                       const FpuState& before);

}  // namespace moxdrel_trust

#endif  // MOXDREL_TESTS_TRUST_SUPPORT_H
