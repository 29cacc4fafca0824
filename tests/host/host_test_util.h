// Shared pieces of the host's tests: a fixture whose host is the one the
// module's own call wrappers reach, bit and x87 helpers, and the module's
// own two reading steps, so that the host's records are driven exactly as a
// request drives them.
#ifndef ZOL_TESTS_HOST_TEST_UTIL_H
#define ZOL_TESTS_HOST_TEST_UTIL_H

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/request.h"
#include "host/host.h"
#include "hostcall/host_calls.h"
#include "moxdrel/messages.h"

#include "../common/double_bits.h"
#include "../common/fpu.h"

namespace zol_test {

using moxdrel_test_common::bits;
using moxdrel_test_common::control_word;
using moxdrel_test_common::doubles_from_bits;
using moxdrel_test_common::from_bits;
using moxdrel_test_common::kModuleControl;
using moxdrel_test_common::set_control_word;
using moxdrel_test_common::status_word;
using moxdrel_test_common::under_module_control;

using namespace moxdrel;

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

// The module's reading steps (src/engine/reading.cpp) on a request state
// that holds what they use: the data set's read record and the view.
class ModuleReader {
 public:
  explicit ModuleReader(DataSet* ds, ObservationView* view = nullptr) {
    state_.read_record.data_set = ds;
    state_.view = view;
  }
  void* next() { return moxdrel::read_next_observation(state_); }
  void fetch(void* base) { moxdrel::fetch_observation(state_, base); }

 private:
  RequestState state_{};
};

// A read record for calling a data set's read routine by hand.
inline ReadRecord read_record_for(DataSet* ds) {
  ReadRecord record;
  std::memset(&record, 0, sizeof record);
  record.data_set = ds;
  return record;
}

}  // namespace zol_test

#endif  // ZOL_TESTS_HOST_TEST_UTIL_H
