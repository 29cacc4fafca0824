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

// Sets the used flag of `vector` to 1, records vector and slot in the call
// tag, and returns the routine in that slot for the caller to call with its
// own arguments.
void* host_call(int32_t vector, int32_t slot);

template <typename Fn>
inline Fn host_routine(int32_t vector, int32_t slot) {
  return reinterpret_cast<Fn>(host_call(vector, slot));
}

/* ** registration */

inline int32_t host_register(int32_t code, void* area, int32_t attach_value) {
  return host_routine<HostRegisterFn>(kVectorRegistration, kSlotRegister)(
      code, area, attach_value);
}

inline int32_t host_unregister(int32_t code) {
  return host_routine<HostUnregisterFn>(kVectorRegistration,
                                        kSlotUnregister)(code);
}

/* ** printing, messages and ending a step */

// Prints `format` with its one text argument.
inline int32_t host_print(const char* format, const char* text) {
  return host_routine<HostPrintFn>(kVectorPrint, kSlotPrint)(format, text);
}

// Issues message `number` of `group`; the arguments follow as the message
// expects them (32-bit counts, doubles, the data-set name arguments).
template <typename... Args>
inline int32_t host_message(int32_t group, int32_t number, Args... args) {
  return host_routine<HostMessageFn>(kVectorMessages, kSlotMessage)(
      group, number, args...);
}

// Ends the host's step; the host does not return here.
inline int32_t host_abort(int32_t code, int32_t sub) {
  return host_routine<HostAbortFn>(kVectorMessages, kSlotAbort)(code, sub);
}

/* ** data-set items and variables */

inline int32_t host_dataset_info(DataSet* data_set, int32_t item, void* out) {
  return host_routine<HostDataSetInfoFn>(kVectorDataSet, kSlotDataSetInfo)(
      data_set, item, out);
}

inline int32_t host_find_variable(DataSet* data_set, const char* name,
                                  int32_t length, int32_t* found) {
  return host_routine<HostFindVariableFn>(kVectorDataSet, kSlotFindVariable)(
      data_set, name, length, found, 0);
}

/* ** views and reads */

inline int32_t host_read_notify(ReadRecord* record, int32_t status) {
  return host_routine<HostReadNotifyFn>(kVectorReadNotify, kSlotReadNotify)(
      record, status, 1);
}

inline int32_t host_view_open(DataSet* data_set, int32_t capacity,
                              ObservationView** view) {
  return host_routine<HostViewOpenFn>(kVectorDataSet, kSlotViewOpen)(
      data_set, capacity, view);
}

inline int32_t host_view_add(ObservationView* view, int32_t variable,
                             int32_t offset, void* address) {
  return host_routine<HostViewAddFn>(kVectorDataSet, kSlotViewAdd)(
      view, variable, offset, address, 8, 8, 0, 0);
}

inline int32_t host_view_ready(ObservationView* view) {
  return host_routine<HostViewFn>(kVectorDataSet, kSlotViewReady)(view);
}

inline int32_t host_read_next(ReadRecord* record) {
  return host_routine<HostReadNextFn>(kVectorDataSet, kSlotReadNext)(record);
}

inline int32_t host_view_fetch(ObservationView* view, void* base) {
  return host_routine<HostViewFetchFn>(kVectorDataSet, kSlotViewFetch)(view,
                                                                      base);
}

inline int32_t host_view_close(ObservationView* view) {
  return host_routine<HostViewFn>(kVectorDataSet, kSlotViewClose)(view);
}

/* ** vector arithmetic */

inline int32_t host_block_rows() {
  return host_routine<HostBlockRowsFn>(kVectorHostInfo, kSlotBlockRows)();
}

// The sum of x[0 .. n), as the host rounds it to double.
inline double host_vsum(const double* x, int32_t n) {
  return host_routine<HostVsumFn>(kVectorHostInfo, kSlotVsum)(x, n);
}

// out[i] = a[i] * b[i] for i < n.
inline int32_t host_vmul(double* out, const double* a, const double* b,
                         int32_t n) {
  return host_routine<HostVmulFn>(kVectorVectorOps, kSlotVmul)(out, a, b, n);
}

// y[i] += alpha * x[i] for i < n; alpha is the only double argument.
inline int32_t host_vaxpy(double* y, const double* x, int32_t n,
                          double alpha) {
  return host_routine<HostVaxpyFn>(kVectorVectorOps, kSlotVaxpy)(y, x, n,
                                                                alpha);
}

// A(r, c) += alpha * x[r] * x[c] for c <= r < n, A packed.
inline int32_t host_packed_rank1(const double* x, int32_t n, double alpha,
                                 double* a) {
  return host_routine<HostPackedRank1Fn>(kVectorHostInfo, kSlotPackedRank1)(
      x, n, alpha, a);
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
