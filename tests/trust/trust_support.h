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

#include "../common/double_bits.h"

namespace moxdrel_trust {

using moxdrel_test_common::bits;
using moxdrel_test_common::from_bits;

// Doubles made from bit patterns without passing through the x87 stack, which
// would quieten a signalling NaN (and raise invalid operation doing so).
inline std::vector<double> doubles_from_bits(const std::vector<uint64_t>& b) {
  std::vector<double> out(b.size());
  if (!b.empty()) std::memcpy(out.data(), b.data(), b.size() * sizeof(double));
  return out;
}

// The x87 control, status and tag words and MXCSR of the calling thread.
struct FpuState {
  uint16_t control;
  uint16_t status;
  uint16_t tags;
  uint32_t mxcsr;
};

inline FpuState fpu_state() {
  // fnstenv masks every x87 exception as it stores; the control word is put
  // back at once.
  uint16_t env[14];
  __asm__ __volatile__("fnstenv %0\n\tfldcw %0" : "=m"(env));
  FpuState s;
  s.control = env[0];
  s.status = env[2];
  s.tags = env[4];
  __asm__ __volatile__("stmxcsr %0" : "=m"(s.mxcsr));
  return s;
}

// Status word bit 7: an unmasked exception is pending, and the next x87
// instruction would fault. Tag word 0xFFFF: every register empty.
constexpr uint16_t kX87PendingFault = 0x0080;
constexpr uint16_t kX87AllEmpty = 0xFFFF;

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

// Everything the caller sees of a request, as text that differs whenever one
// bit differs: how the step ended, the result, the pass, the messages with
// their arguments, the printed lines, `errors`, and the bit patterns of every
// statistic when the step returned.
std::string outcome_text(const zol::CsscpOutcome& outcome,
                         const std::vector<std::string>& errors);

}  // namespace moxdrel_trust

#endif  // MOXDREL_TESTS_TRUST_SUPPORT_H
