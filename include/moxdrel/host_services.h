// The host's service table as the module sees it, shared by the module and
// the stand-in host. The product is i686, where every record here is laid out
// in little-endian 32-bit words; the x86-64 build of the same sources uses
// the records' natural 64-bit layout. The static_asserts beside each record
// pin both layouts.
//
// How a service is called on i686. The module never calls a host routine by
// name: it sets the used flag of the routine's vector to 1 and calls the
// routine in that slot with the caller's arguments exactly as given,
// returning its result unchanged. Every host routine is cdecl: the arguments
// are pushed right to left, the caller pops them, a 32-bit result comes back
// in EAX and a double in st(0). At the call EAX holds the vector number and
// EDX the slot number: that is how the routine learns which vector and slot
// it was called through. Both registers are caller-saved and carry no
// argument under cdecl, so a host routine that ignores them sees an ordinary
// cdecl call, and the module tells the host nothing through the host's
// memory: it writes only the used flags (word 1), and words 2 to 4 of
// HostServices are never read or written.
//
// In C++ a routine called this way has the type of HostRoutine<R, Args...>:
// its two leading parameters are the vector and the slot, which
// MOXDREL_HOST_ROUTINE (regparm(2)) passes in EAX and EDX, and the rest
// are pushed exactly as cdecl pushes Args. A routine with a variable
// argument list is called through the fixed-arity type of the arguments
// each call passes, since a variadic function takes no register parameters.
//
// How a service is called on x86-64. No ZOL host runs 64-bit code, so this
// interface is the project's own; it keeps everything above but the
// registers:
//  - Every routine follows the platform's C convention (System V on Linux,
//    the Microsoft x64 convention on Windows). The vector and the slot are
//    its two leading ordinary int32_t arguments, and the caller's arguments
//    follow them unchanged: HostRoutine<R, Args...> is the same type on both
//    targets, with MOXDREL_HOST_ROUTINE empty.
//  - The message routine is variadic and is called through the variadic type
//    HostVariadicRoutine: on System V the caller then sets AL to the number
//    of vector registers it used, and on Windows a double travels in both
//    its integer and its vector register, as a variadic callee expects.
//  - A double result comes back in XMM0, which the x87 cannot reach: a
//    routine that computes it in extended precision rounds it to double
//    and waits (fwait) before returning, so that an exception its rounding
//    raises ends the step inside the routine, as the reload into st(0) does
//    on i686.
//  - The allocator hook, the data set's read routine and the view's mover are
//    ordinary functions of the platform's convention with the arguments
//    documented beside them.
//  - The 32-bit limits stay: counts and sizes that cross the interface are
//    int32_t and uint32_t, so both builds accept and refuse the same requests.
#ifndef MOXDREL_HOST_SERVICES_H
#define MOXDREL_HOST_SERVICES_H

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__)
// The platform's one C convention.
#define MOXDREL_CDECL
#define MOXDREL_HOST_ROUTINE
#elif defined(__i386__)
#if defined(_WIN32)
#define MOXDREL_CDECL __cdecl
#else
#define MOXDREL_CDECL __attribute__((cdecl))
#endif
// cdecl, with the first two integer parameters in EAX and EDX.
#define MOXDREL_HOST_ROUTINE __attribute__((cdecl, regparm(2)))
#else
#error "moxdrel builds for i686 or x86-64"
#endif

namespace moxdrel {

// The records' layouts are pinned for these two word sizes.
#if defined(__x86_64__)
constexpr bool kWide = true;
static_assert(sizeof(void*) == 8, "x86-64 records have 64-bit pointers");
#else
constexpr bool kWide = false;
static_assert(sizeof(void*) == 4, "i686 records are 32-bit");
#endif

// A vector: host routine addresses by slot number.
struct ServiceVector {
  void* slots[1];  // as many as the host provides; indexed by slot number
};

// A host routine as the module calls it (see the top of this file).
template <typename R, typename... Args>
using HostRoutine = R(MOXDREL_HOST_ROUTINE*)(int32_t vector, int32_t slot,
                                             Args... args);

// The message routine as the module calls it. On i686 it is called through
// the fixed-arity HostRoutine of each call's arguments (see above); on
// x86-64 through this variadic type.
using HostVariadicRoutine = int32_t (*)(int32_t vector, int32_t slot, ...);

struct HostAllocator;

struct HostServices {
  ServiceVector** vectors;  // word 0: vector table by vector number
  uint8_t* used;            // word 1: used flags, one byte per vector number
  uint32_t reserved[3];     // words 2 to 4: the host's; the module never
                            // touches them
  HostAllocator* allocator; // word 5: byte offset 20 (32 on x86-64)
};
static_assert(offsetof(HostServices, vectors) == 0, "");
static_assert(offsetof(HostServices, used) == (kWide ? 8 : 4), "");
static_assert(offsetof(HostServices, reserved) == (kWide ? 16 : 8), "");
static_assert(offsetof(HostServices, allocator) == (kWide ? 32 : 20), "");
static_assert(sizeof(HostServices) == (kWide ? 40 : 24), "");

// The allocator hook. Both routines take the allocator's address first, so a
// host can keep its context (budget, refusal pattern) behind this record.
using HostAllocFn = void*(MOXDREL_CDECL*)(HostAllocator* allocator,
                                          uint32_t size, int32_t flags);
using HostFreeFn = int32_t(MOXDREL_CDECL*)(HostAllocator* allocator,
                                           void* memory, int32_t zero,
                                           int32_t four);
struct HostAllocator {
  HostAllocFn allocate;  // word 0
  HostFreeFn release;    // word 1
};
static_assert(offsetof(HostAllocator, allocate) == 0, "");
static_assert(offsetof(HostAllocator, release) == (kWide ? 8 : 4), "");

constexpr int32_t kAllocFlags = 0x2004;
constexpr int32_t kVectorCount = 256;  // vector numbers 0 .. 255
constexpr int32_t kSlotCount = 128;    // slot numbers 0 .. 127

/* ** registration */
constexpr int32_t kVectorRegistration = 0;
constexpr int32_t kSlotRegister = 71;    // (9, area, attach value) -> int32
constexpr int32_t kSlotUnregister = 79;  // (9) -> int32

/* ** printing, messages and ending a step */
constexpr int32_t kVectorPrint = 197;
constexpr int32_t kSlotPrint = 6;        // (format, text) -> int32
constexpr int32_t kVectorMessages = 30;
constexpr int32_t kSlotMessage = 70;     // (230, number, ...) -> int32
constexpr int32_t kSlotAbort = 4;        // (9999, -1): does not return

/* ** data-set items and variables */
constexpr int32_t kVectorDataSet = 203;
constexpr int32_t kSlotDataSetInfo = 50;   // (DataSet*, item, out) -> int32
constexpr int32_t kSlotFindVariable = 60;  // (DataSet*, name, len, int32* out, 0)

/* ** views and reads */
constexpr int32_t kVectorReadNotify = 39;
constexpr int32_t kSlotReadNotify = 39;    // (ReadRecord*, status, 1) -> int32
constexpr int32_t kSlotViewOpen = 63;      // (DataSet*, capacity, view* out)
constexpr int32_t kSlotViewAdd = 61;       // (view, var, offset, address, 8, 8, 0, 0)
constexpr int32_t kSlotViewReady = 62;     // (view)
constexpr int32_t kSlotReadNext = 26;      // (ReadRecord*)
constexpr int32_t kSlotViewFetch = 27;     // (view, base)
constexpr int32_t kSlotViewClose = 23;     // (view)

/* ** vector arithmetic */
constexpr int32_t kVectorHostInfo = 11;
constexpr int32_t kSlotBlockRows = 47;     // () -> int32, used by magnitude
constexpr int32_t kSlotVsum = 6;           // (x, n) -> double
constexpr int32_t kSlotPackedRank1 = 2;    // (x, n, alpha, A)
constexpr int32_t kVectorVectorOps = 12;
constexpr int32_t kSlotVmul = 103;         // (a, a, b, n)
constexpr int32_t kSlotVaxpy = 22;         // (y, x, n, alpha)

/* ** memory */
// Through HostServices::allocator, not through a vector: host_alloc(size,
// 0x2004) and host_free(memory, 0, 4).

struct ReadRecord;
struct DataSet;
struct ObservationView;

// The routines' argument lists, slot by slot, as an i686 host that ignores
// EAX and EDX declares them (on x86-64 the vector and the slot come first).
// Every routine returns a 32-bit word except host_vsum, which returns a
// double (in st(0) on i686, as cdecl does; in XMM0 on x86-64).
using HostRegisterFn = int32_t(MOXDREL_CDECL*)(int32_t code, void* area,
                                               int32_t attach_value);
using HostUnregisterFn = int32_t(MOXDREL_CDECL*)(int32_t code);
using HostPrintFn = int32_t(MOXDREL_CDECL*)(const char* format,
                                            const char* text);
using HostMessageFn = int32_t(MOXDREL_CDECL*)(int32_t group, int32_t number,
                                              ...);
using HostAbortFn = int32_t(MOXDREL_CDECL*)(int32_t code, int32_t sub);
using HostReadNotifyFn = int32_t(MOXDREL_CDECL*)(ReadRecord* record,
                                                 int32_t status, int32_t one);
using HostDataSetInfoFn = int32_t(MOXDREL_CDECL*)(DataSet* data_set,
                                                  int32_t item, void* out);
using HostFindVariableFn = int32_t(MOXDREL_CDECL*)(DataSet* data_set,
                                                   const char* name,
                                                   int32_t length,
                                                   int32_t* found,
                                                   int32_t zero);
using HostViewOpenFn = int32_t(MOXDREL_CDECL*)(DataSet* data_set,
                                               int32_t capacity,
                                               ObservationView** view);
using HostViewAddFn = int32_t(MOXDREL_CDECL*)(ObservationView* view,
                                              int32_t variable, int32_t offset,
                                              void* address, int32_t width,
                                              int32_t length, int32_t zero1,
                                              int32_t zero2);
using HostViewFn = int32_t(MOXDREL_CDECL*)(ObservationView* view);
using HostReadNextFn = int32_t(MOXDREL_CDECL*)(ReadRecord* record);
using HostViewFetchFn = int32_t(MOXDREL_CDECL*)(ObservationView* view,
                                                void* base);
using HostBlockRowsFn = int32_t(MOXDREL_CDECL*)();
using HostVsumFn = double(MOXDREL_CDECL*)(const double* x, int32_t n);
using HostVmulFn = int32_t(MOXDREL_CDECL*)(double* out, const double* a,
                                           const double* b, int32_t n);
using HostVaxpyFn = int32_t(MOXDREL_CDECL*)(double* y, const double* x,
                                            int32_t n, double alpha);
using HostPackedRank1Fn = int32_t(MOXDREL_CDECL*)(const double* x, int32_t n,
                                                  double alpha, double* a);

}  // namespace moxdrel

#endif  // MOXDREL_HOST_SERVICES_H
