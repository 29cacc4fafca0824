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
#include "../common/fpu.h"

namespace moxdrel_trust {

using moxdrel_test_common::bits;
using moxdrel_test_common::doubles_from_bits;
using moxdrel_test_common::fpu_state;
using moxdrel_test_common::FpuState;
using moxdrel_test_common::from_bits;
using moxdrel_test_common::kX87AllEmpty;
using moxdrel_test_common::kX87PendingFault;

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
