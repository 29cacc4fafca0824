// One wrapper per host service. The rest of the module calls these and never
// spells a vector or slot number: only this header and host_call.cpp know the
// vector numbers, the used flags and the argument widths.
#ifndef MOXDREL_HOSTCALL_HOST_CALLS_H
#define MOXDREL_HOSTCALL_HOST_CALLS_H

#include <cstdint>

#include "moxdrel/host_services.h"
#include "moxdrel/records.h"

namespace moxdrel {

// The host's service table and the attach value, as mcn_main stored them.
extern HostServices* g_host_services;
extern int32_t g_attach_value;

// Sets the used flag of `vector` to 1 and returns the routine in `slot`.
void* host_call(int32_t vector, int32_t slot);

// Calls the routine in `slot` of `vector` with `args` as the module's
// convention has it: on i686 vector in EAX, slot in EDX, `args` on the stack
// as cdecl pushes them; on x86-64 vector and slot as the two leading
// arguments. Each wrapper below passes its arguments with their
// exact types, since those types are what the routine finds on the stack.
template <typename R, typename... Args>
inline R call_host(int32_t vector, int32_t slot, Args... args) {
  return reinterpret_cast<HostRoutine<R, Args...>>(host_call(vector, slot))(
      vector, slot, args...);
}

/* ** registration */

inline int32_t host_register(int32_t code, void* area, int32_t attach_value) {
  return call_host<int32_t>(kVectorRegistration, kSlotRegister, code, area,
                            attach_value);
}

inline int32_t host_unregister(int32_t code) {
  return call_host<int32_t>(kVectorRegistration, kSlotUnregister, code);
}

/* ** printing, messages and ending a step */

// Prints `format` with its one text argument.
inline int32_t host_print(const char* format, const char* text) {
  return call_host<int32_t>(kVectorPrint, kSlotPrint, format, text);
}

// Issues message `number` of `group`; the arguments follow as the message
// expects them (32-bit counts, doubles, the data-set name arguments). On
// x86-64 the routine is called through its variadic type.
template <typename... Args>
inline int32_t host_message(int32_t group, int32_t number, Args... args) {
#if defined(__x86_64__)
  return reinterpret_cast<HostVariadicRoutine>(
      host_call(kVectorMessages, kSlotMessage))(kVectorMessages, kSlotMessage,
                                                group, number, args...);
#else
  return call_host<int32_t>(kVectorMessages, kSlotMessage, group, number,
                            args...);
#endif
}

// Ends the host's step; the host does not return here.
inline int32_t host_abort(int32_t code, int32_t sub) {
  return call_host<int32_t>(kVectorMessages, kSlotAbort, code, sub);
}

/* ** data-set items and variables */

inline int32_t host_dataset_info(DataSet* data_set, int32_t item, void* out) {
  return call_host<int32_t>(kVectorDataSet, kSlotDataSetInfo, data_set, item,
                            out);
}

inline int32_t host_find_variable(DataSet* data_set, const char* name,
                                  int32_t length, int32_t* found) {
  return call_host<int32_t>(kVectorDataSet, kSlotFindVariable, data_set, name,
                            length, found, 0);
}

/* ** views and reads */

inline int32_t host_read_notify(ReadRecord* record, int32_t status) {
  return call_host<int32_t>(kVectorReadNotify, kSlotReadNotify, record, status,
                            1);
}

inline int32_t host_view_open(DataSet* data_set, int32_t capacity,
                              ObservationView** view) {
  return call_host<int32_t>(kVectorDataSet, kSlotViewOpen, data_set, capacity,
                            view);
}

inline int32_t host_view_add(ObservationView* view, int32_t variable,
                             int32_t offset, void* address) {
  return call_host<int32_t>(kVectorDataSet, kSlotViewAdd, view, variable,
                            offset, address, 8, 8, 0, 0);
}

inline int32_t host_view_ready(ObservationView* view) {
  return call_host<int32_t>(kVectorDataSet, kSlotViewReady, view);
}

inline int32_t host_read_next(ReadRecord* record) {
  return call_host<int32_t>(kVectorDataSet, kSlotReadNext, record);
}

inline int32_t host_view_fetch(ObservationView* view, void* base) {
  return call_host<int32_t>(kVectorDataSet, kSlotViewFetch, view, base);
}

inline int32_t host_view_close(ObservationView* view) {
  return call_host<int32_t>(kVectorDataSet, kSlotViewClose, view);
}

/* ** vector arithmetic */

inline int32_t host_block_rows() {
  return call_host<int32_t>(kVectorHostInfo, kSlotBlockRows);
}

// The sum of x[0 .. n), as the host rounds it to double.
inline double host_vsum(const double* x, int32_t n) {
  return call_host<double>(kVectorHostInfo, kSlotVsum, x, n);
}

// out[i] = a[i] * b[i] for i < n.
inline int32_t host_vmul(double* out, const double* a, const double* b,
                         int32_t n) {
  return call_host<int32_t>(kVectorVectorOps, kSlotVmul, out, a, b, n);
}

// y[i] += alpha * x[i] for i < n; alpha is the only double argument.
inline int32_t host_vaxpy(double* y, const double* x, int32_t n, double alpha) {
  return call_host<int32_t>(kVectorVectorOps, kSlotVaxpy, y, x, n, alpha);
}

// A(r, c) += alpha * x[r] * x[c] for c <= r < n, A packed.
inline int32_t host_packed_rank1(const double* x, int32_t n, double alpha,
                                 double* a) {
  return call_host<int32_t>(kVectorHostInfo, kSlotPackedRank1, x, n, alpha, a);
}

/* ** memory */

inline void* host_alloc(uint32_t size) {
  HostAllocator* allocator = g_host_services->allocator;
  return allocator->allocate(allocator, size, kAllocFlags);
}

inline int32_t host_free(void* memory) {
  HostAllocator* allocator = g_host_services->allocator;
  return allocator->release(allocator, memory, 0, 4);
}

}  // namespace moxdrel

#endif  // MOXDREL_HOSTCALL_HOST_CALLS_H
