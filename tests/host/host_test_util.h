// Shared pieces of the host's tests: a fixture whose host is the one the
// module's own call wrappers reach, bit helpers, the x87 control word, and
// the module's two reading steps written out from their algorithm so that
// the host's records can be driven exactly as the module drives them.
#ifndef ZOL_TESTS_HOST_TEST_UTIL_H
#define ZOL_TESTS_HOST_TEST_UTIL_H

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "module/host_calls.h"
#include "moxdrel/messages.h"

#include "../common/double_bits.h"

namespace zol_test {

using moxdrel_test_common::bits;
using moxdrel_test_common::from_bits;

using namespace moxdrel;

inline std::vector<double> doubles_from_bits(const std::vector<uint64_t>& b) {
  std::vector<double> out(b.size());
  std::memcpy(out.data(), b.data(), b.size() * sizeof(double));
  return out;
}

inline uint16_t control_word() {
  uint16_t cw;
  __asm__ __volatile__("fnstcw %0" : "=m"(cw));
  return cw;
}

// Clears the exception flags first, as the module does, so a flag left by
// earlier masked arithmetic cannot fault once cw unmasks it.
inline void set_control_word(uint16_t cw) {
  __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(cw));
}

inline uint16_t status_word() {
  uint16_t sw;
  __asm__ __volatile__("fnstsw %0" : "=m"(sw));
  return sw;
}

constexpr uint16_t kModuleControl = 0x1372;

// Runs `body` under the module's control word and puts the caller's back.
template <typename Body>
void under_module_control(Body&& body) {
  const uint16_t saved = control_word();
  set_control_word(kModuleControl);
  body();
  set_control_word(saved);
}

// A host whose service table the module's wrappers (host_calls.h) use.
class HostTest : public ::testing::Test {
 protected:
  HostTest() { g_host_services = host.services(); }
  ~HostTest() override { g_host_services = nullptr; }

  bool has_error(const std::string& part) const {
    for (const std::string& e : host.errors()) {
      if (e.find(part) != std::string::npos) return true;
    }
    return false;
  }

  std::string all_errors() const {
    std::string out;
    for (const std::string& e : host.errors()) out += e + "\n";
    return out;
  }

  zol::Host host;
};

// The module's next-observation step.
inline void* read_next_observation(ReadRecord& record) {
  DataSet* ds = record.data_set;
  if (ds == nullptr) return nullptr;
  if ((ds->mode & kModeReadNext) != 0) {
    host_read_next(&record);
    return ds->next_current;
  }
  record.request = kReadRequestNext;
  record.flags |= kReadFlagDirect;
  const int32_t status = ds->routines->read_op(&record);
  ds->last_status = status;
  if (status != 0 || (ds->mode & kModeNotifyAll) != 0) {
    if ((record.flags & kReadFlagDirect) != 0) {
      host_read_notify(&record, ds->last_status);
    }
  } else {
    if ((record.flags & kReadFlagDirect) != 0) {
      if (++ds->read_count_low == 0) ++ds->read_count_high;
    }
    ds->current = record.delivered;
  }
  return ds->current;
}

// The module's fetch step.
inline void fetch_observation(ObservationView* view, void* base) {
  if (view == nullptr) return;
  if ((view->view_flags & kViewDirectMover) != 0 &&
      view->source->current != nullptr) {
    view->mover_base = base;
    view->mover_obs = view->source->current;
    view->mover->run(view->mover);
  } else {
    host_view_fetch(view, base);
  }
}

inline ReadRecord read_record_for(DataSet* ds) {
  ReadRecord record;
  std::memset(&record, 0, sizeof record);
  record.data_set = ds;
  return record;
}

}  // namespace zol_test

#endif  // ZOL_TESTS_HOST_TEST_UTIL_H
