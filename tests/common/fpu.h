// The floating-point state of the calling thread, for tests that check what
// a request or a host routine leaves behind: the x87 control, status and tag
// words and MXCSR, and setting the control word the module runs under.
#ifndef MOXDREL_TESTS_COMMON_FPU_H
#define MOXDREL_TESTS_COMMON_FPU_H

#include <cstdint>

namespace moxdrel_test_common {

// The module's control word: extended precision, round to nearest,
// invalid-operation, division-by-zero and overflow unmasked.
constexpr uint16_t kModuleControl = 0x1372;

// Status word bit 7: an unmasked exception is pending, and the next x87
// instruction would fault. Tag word 0xFFFF: every register empty.
constexpr uint16_t kX87PendingFault = 0x0080;
constexpr uint16_t kX87AllEmpty = 0xFFFF;

inline uint16_t control_word() {
  uint16_t cw;
  __asm__ __volatile__("fnstcw %0" : "=m"(cw));
  return cw;
}

inline uint16_t status_word() {
  uint16_t sw;
  __asm__ __volatile__("fnstsw %0" : "=m"(sw));
  return sw;
}

inline uint32_t mxcsr() {
  uint32_t m;
  __asm__ __volatile__("stmxcsr %0" : "=m"(m));
  return m;
}

inline void set_mxcsr(uint32_t m) { __asm__ __volatile__("ldmxcsr %0" : : "m"(m)); }

// The register-stack pointer (TOP) from the status word: code that leaves a
// value behind or pops one too many moves it.
inline int x87_top() { return (status_word() >> 11) & 7; }

// Clears the exception flags before loading `cw`, so that a flag left by
// earlier masked arithmetic cannot fault once `cw` unmasks it.
inline void set_control_word(uint16_t cw) {
  __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(cw));
}

// Runs `body` under the module's control word and puts the caller's back.
template <typename Body>
void under_module_control(Body&& body) {
  const uint16_t saved = control_word();
  set_control_word(kModuleControl);
  body();
  set_control_word(saved);
}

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
  s.mxcsr = mxcsr();
  return s;
}

}  // namespace moxdrel_test_common

#endif  // MOXDREL_TESTS_COMMON_FPU_H
