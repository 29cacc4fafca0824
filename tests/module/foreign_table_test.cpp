// The real module attached to a service table it does not know: words 2 to 4
// of HostServices hold 0 or guard patterns, and the table sits between two
// guard areas. The module must run attach, init, whole requests and term on
// it without reading or writing anything there but the used flags it owns
// through word 1: it tells each routine its vector and slot in EAX and EDX.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <gtest/gtest.h>

#include "host/host.h"
#include "moxdrel/messages.h"

namespace {

constexpr uint32_t kGuardWord = 0xC3A55A3Cu;
constexpr size_t kGuardWords = 64;

// The table of the host under test, with its words 2 to 4 replaced, between
// two guard areas.
struct GuardedTable {
  uint32_t before[kGuardWords];
  moxdrel::HostServices table;
  uint32_t after[kGuardWords];
};

struct ForeignWords {
  const char* label;
  uint32_t words[3];  // words 2, 3 and 4
};

// mcn_main of the library `module` has loaded, looked up the way a host does.
moxdrel::McnMainFn find_mcn_main(const std::string& path) {
#if defined(_WIN32)
  HMODULE library = GetModuleHandleA(path.c_str());
  if (library == nullptr) return nullptr;
  return reinterpret_cast<moxdrel::McnMainFn>(
      reinterpret_cast<void*>(GetProcAddress(library, "mcn_main")));
#else
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) return nullptr;
  void* symbol = dlsym(library, "mcn_main");
  dlclose(library);  // `module` still holds it
  return reinterpret_cast<moxdrel::McnMainFn>(symbol);
#endif
}

class ForeignTableTest : public ::testing::TestWithParam<ForeignWords> {
 protected:
  void SetUp() override {
    for (size_t i = 0; i < kGuardWords; ++i) {
      guarded_.before[i] = kGuardWord + uint32_t(i);
      guarded_.after[i] = ~kGuardWord - uint32_t(i);
    }
    const moxdrel::HostServices* own = host_.services();
    guarded_.table.vectors = own->vectors;
    guarded_.table.used = own->used;
    guarded_.table.allocator = own->allocator;
    std::memcpy(guarded_.table.reserved, GetParam().words,
                sizeof guarded_.table.reserved);
    std::memcpy(&pristine_, &guarded_, sizeof guarded_);
  }

  // Everything but the table's words 0, 1 and 5 is as it was set up.
  void expect_untouched() const {
    EXPECT_EQ(std::memcmp(&pristine_, &guarded_, sizeof guarded_), 0);
  }

  zol::Host host_;
  zol::Module module_{host_, MOXDREL_MODULE_PATH};
  GuardedTable guarded_{};
  GuardedTable pristine_{};
};

TEST_P(ForeignTableTest, ModuleLeavesTheTableAndItsSurroundingsAlone) {
  const moxdrel::McnMainFn mcn_main = find_mcn_main(module_.path());
  ASSERT_NE(mcn_main, nullptr);
  EXPECT_EQ(mcn_main(&guarded_.table, 41), module_.image_address());
  expect_untouched();

  EXPECT_EQ(module_.init(), 0);
  EXPECT_TRUE(host_.registration().registered);
  EXPECT_EQ(host_.registration().attach_value, 41);

  // Whole requests down both passes, with the messages (a variadic routine,
  // with counts and with doubles) and the step ended by host_abort.
  const double nan = __builtin_nan("");
  moxdrel::DataSet* ds = host_.add_dataset(
      "WORK", "GUARDED", {"x", "y", "f", "w"},
      {1, 2, 1, 1,  2, 3, 1, 2,  4, nan, 1, 1,  3, 7, 2, 1,  5, 1, 1, 3});
  zol::CsscpRequest weighted;
  weighted.variables = {"x", "y"};
  weighted.freq = "f";
  weighted.weight = "w";
  for (int32_t block_rows : {4096, 1}) {
    SCOPED_TRACE(block_rows);
    host_.set_block_rows(block_rows);
    const zol::CsscpOutcome out = host_.run_csscp(module_, ds, weighted);
    EXPECT_EQ(out.step.end, zol::StepEnd::returned) << out.step.error;
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.pass, block_rows > 1 ? zol::Pass::blocked : zol::Pass::single);
    ASSERT_EQ(out.messages.size(), 1u);
    EXPECT_EQ(out.messages[0].number, moxdrel::kMsgMissingValues);
    EXPECT_EQ(out.messages[0].data_set, "WORK.GUARDED");
    EXPECT_EQ(out.nobs, 5.0);
  }
  moxdrel::DataSet* huge = host_.add_dataset(
      "WORK", "HUGE", {"x", "f", "w"}, {1, 1e308, 10});
  zol::CsscpRequest overflowing;
  overflowing.variables = {"x"};
  overflowing.freq = "f";
  overflowing.weight = "w";
  host_.set_block_rows(1);  // message 30 belongs to the single pass
  const zol::CsscpOutcome stopped = host_.run_csscp(module_, huge, overflowing);
  EXPECT_EQ(stopped.result, 108);
  ASSERT_EQ(stopped.messages.size(), 1u);
  EXPECT_EQ(stopped.messages[0].values, (std::vector<double>{1e308, 10}));

  zol::CsscpRequest unknown_code = weighted;
  unknown_code.vardef = "XZ";
  const zol::CsscpOutcome aborted = host_.run_csscp(module_, ds, unknown_code);
  EXPECT_EQ(aborted.step.end, zol::StepEnd::aborted);
  ASSERT_EQ(aborted.printed.size(), 1u);

  EXPECT_EQ(module_.term(), 0);
  EXPECT_FALSE(host_.registration().registered);

  // Every call arrived at the routine its vector and slot name, and the
  // table and the memory around it are as they were.
  for (const std::string& error : host_.errors()) {
    EXPECT_EQ(error.find("was called as"), std::string::npos) << error;
  }
  expect_untouched();
}

INSTANTIATE_TEST_SUITE_P(
    All, ForeignTableTest,
    ::testing::Values(ForeignWords{"zero", {0, 0, 0}},
                      ForeignWords{"guards", {0xDEADBEEFu, 0xFEEDFACEu,
                                              0x0BADF00Du}},
                      ForeignWords{"low_addresses", {8, 16, 4096}}),
    [](const ::testing::TestParamInfo<ForeignWords>& info) {
      return std::string(info.param.label);
    });

}  // namespace
