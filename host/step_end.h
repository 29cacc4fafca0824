// How a step ended and which pass a request ran: the host's account of a
// request as plain values, for those who keep it without needing the host
// (the tool's report includes this header and nothing else of host/).
#ifndef ZOL_HOST_STEP_END_H
#define ZOL_HOST_STEP_END_H

namespace zol {

// How a step ended.
enum class StepEnd {
  returned,      // the routine returned
  aborted,       // host_abort
  fp_exception,  // a floating-point exception was raised
  read_error,    // host_read_notify ended the step
  host_error,    // a service call with arguments the host cannot serve
};

// Which pass a compute_csscp request ran: blocked when the allocator granted
// it a block during the step, else one observation at a time.
enum class Pass {
  blocked,
  single,
};

inline const char* to_string(Pass pass) {
  return pass == Pass::blocked ? "blocked" : "single";
}

}  // namespace zol

#endif  // ZOL_HOST_STEP_END_H
