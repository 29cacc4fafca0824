// Host records that the module reads and writes during a request, as far as
// it touches them. A host may make each record longer; the words named here
// keep their byte offsets, which the static_asserts pin: the comments give
// the i686 offsets, and the x86-64 build lays the same declarations out
// naturally (pointers 8 bytes wide and aligned), pinned by the second value
// of each assert.
#ifndef MOXDREL_RECORDS_H
#define MOXDREL_RECORDS_H

#include <cstddef>
#include <cstdint>

#include "moxdrel/host_services.h"

namespace moxdrel {

// The request's read record: 56 bytes, zero-filled at set-up with data_set
// set. The module writes request and the 0x40 bit of flags before each direct
// read; the data set's read routine leaves the observation in delivered.
struct ReadRecord {
  DataSet* data_set;       // 0
  uint32_t reserved1[2];   // 4
  void* delivered;         // 12
  uint32_t reserved2[3];   // 16
  uint32_t flags;          // 28
  int32_t request;         // 32
  uint32_t reserved3[5];   // 36
};
static_assert(sizeof(ReadRecord) == (kWide ? 64 : 56), "");
static_assert(offsetof(ReadRecord, delivered) == (kWide ? 16 : 12), "");
static_assert(offsetof(ReadRecord, flags) == (kWide ? 36 : 28), "");
static_assert(offsetof(ReadRecord, request) == (kWide ? 40 : 32), "");

constexpr uint32_t kReadFlagDirect = 0x40;
constexpr int32_t kReadRequestNext = 11;

using ReadOpFn = int32_t(MOXDREL_CDECL*)(ReadRecord* record);

// Entry 0 of a data set's routine table reads the next observation.
struct DataSetRoutines {
  ReadOpFn read_op;
};

constexpr uint32_t kModeReadNext = 1;    // read through host_read_next
constexpr uint32_t kModeNotifyAll = 2;   // finish direct reads through host_read_notify

struct DataSet {
  uint32_t reserved1[3];       // 0
  DataSetRoutines* routines;   // 12
  void* current;               // 16: the current observation, or null
  int32_t last_status;         // 20: status of the last direct read
  void* next_current;          // 24: observation reached by host_read_next
  uint32_t reserved2[2];       // 28
  uint32_t mode;               // 36
  uint32_t read_count_low;     // 40: observations read, 64 bits, low word
  uint32_t read_count_high;    // 44
};
static_assert(offsetof(DataSet, routines) == (kWide ? 16 : 12), "");
static_assert(offsetof(DataSet, current) == (kWide ? 24 : 16), "");
static_assert(offsetof(DataSet, last_status) == (kWide ? 32 : 20), "");
static_assert(offsetof(DataSet, next_current) == (kWide ? 40 : 24), "");
static_assert(offsetof(DataSet, mode) == (kWide ? 56 : 36), "");
static_assert(offsetof(DataSet, read_count_low) == (kWide ? 60 : 40), "");
static_assert(offsetof(DataSet, read_count_high) == (kWide ? 64 : 44), "");

struct ViewMover;
using ViewMoverFn = int32_t(MOXDREL_CDECL*)(ViewMover* mover);

// The view's mover record: word 0 is the routine, called with the record's
// own address. A host keeps whatever else it needs behind it.
struct ViewMover {
  ViewMoverFn run;
};

constexpr uint32_t kViewDirectMover = 1;  // view_flags bit 0

struct ObservationView {
  uint32_t reserved1[2];   // 0
  DataSet* source;         // 8
  uint32_t reserved2;      // 12
  ViewMover* mover;        // 16
  void* mover_obs;         // 20: the observation the mover reads
  void* mover_base;        // 24: the fetch base for entries with an offset
  uint32_t reserved3;      // 28
  uint32_t view_flags;     // 32
};
static_assert(offsetof(ObservationView, source) == 8, "");
static_assert(offsetof(ObservationView, mover) == (kWide ? 24 : 16), "");
static_assert(offsetof(ObservationView, mover_obs) == (kWide ? 32 : 20), "");
static_assert(offsetof(ObservationView, mover_base) == (kWide ? 40 : 24), "");
static_assert(offsetof(ObservationView, view_flags) == (kWide ? 52 : 32), "");

struct VariableList {
  uint32_t reserved1;     // 0
  int32_t var_count;      // 4
  uint32_t reserved2;     // 8
  int32_t* var_numbers;   // 12: var_count variable numbers, in list order
};
static_assert(sizeof(VariableList) == (kWide ? 24 : 16), "");
static_assert(offsetof(VariableList, var_count) == 4, "");
static_assert(offsetof(VariableList, var_numbers) == (kWide ? 16 : 12), "");

struct VariableLists {
  uint32_t reserved[18];  // 0
  VariableList* lists;    // 72: indexed by the request's list arguments
};
static_assert(offsetof(VariableLists, lists) == 72, "");

// host_dataset_info items used as the data-set name arguments of messages.
constexpr int32_t kItemLibraryName = 11;   // 10-byte area
constexpr int32_t kItemDataSetName = 12;   // DataSetName below
constexpr int32_t kItemLibraryNameSize = 10;
constexpr int32_t kItemDataSetNameSize = 36;

struct DataSetName {
  int16_t length;
  char text[kItemDataSetNameSize];
};
static_assert(offsetof(DataSetName, text) == 2, "");

}  // namespace moxdrel

#endif  // MOXDREL_RECORDS_H
