// Attaching modules: the failure paths with clear messages, the attach
// sequence with a small stand-in module, and the real module when it is
// built.
#include "tests/host/host_test_util.h"

namespace zol_test {
namespace {

struct LoadFailure {
  const char* label;
  const char* path;
  const char* message_part;
};

class LoaderFailureTest : public HostTest,
                          public ::testing::WithParamInterface<LoadFailure> {};

TEST_P(LoaderFailureTest, ThrowsAClearError) {
  const LoadFailure& c = GetParam();
  try {
    zol::Module module(host, c.path);
    FAIL() << "loaded " << c.path;
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find(c.message_part), std::string::npos) << what;
    EXPECT_NE(what.find(c.path), std::string::npos) << what;
  }
  EXPECT_FALSE(host.registration().registered);
}

INSTANTIATE_TEST_SUITE_P(
    All, LoaderFailureTest,
    ::testing::Values(
        LoadFailure{"missing", "zolhost_no_such_module.bin",
                    "does not exist"},
        LoadFailure{"not_a_library", ZOLHOST_NOT_A_LIBRARY_PATH,
                    "cannot be loaded as a library"},
        LoadFailure{"no_mcn_main", ZOLHOST_FAKE_NO_MAIN_PATH,
                    "exports no mcn_main"},
        LoadFailure{"bad_tag", ZOLHOST_FAKE_BAD_TAG_PATH, "bad tag"}),
    [](const ::testing::TestParamInfo<LoadFailure>& info) {
      return std::string(info.param.label);
    });

using LoaderTest = HostTest;

TEST_F(LoaderTest, AttachesInitialisesAndTerminatesAModule) {
  for (int32_t attach_value : {0, -1, 0x12345678}) {
    SCOPED_TRACE(attach_value);
    zol::Host fresh;
    zol::Module module(fresh, ZOLHOST_FAKE_MODULE_PATH, attach_value);
    const ImageInformation& image = module.image();
    EXPECT_EQ(static_cast<const void*>(&image), module.image_address());
    EXPECT_STREQ(image.tag, kImageTag);
    EXPECT_EQ(module.compute(), image.compute);
    EXPECT_EQ(module.path(), ZOLHOST_FAKE_MODULE_PATH);
    EXPECT_EQ(fresh.calls().size(), 0u);  // mcn_main calls nothing

    EXPECT_EQ(module.init(), 0);
    const zol::Host::Registration& reg = fresh.registration();
    EXPECT_TRUE(reg.registered);
    EXPECT_EQ(reg.code, 9);
    EXPECT_EQ(reg.area, reinterpret_cast<const uint8_t*>(&image) + 96);
    EXPECT_EQ(reg.attach_value, attach_value);
    EXPECT_EQ(module.term(), 0);
    EXPECT_FALSE(fresh.registration().registered);
    EXPECT_EQ(fresh.call_names(),
              (std::vector<std::string>{"host_register", "host_unregister"}));
    EXPECT_EQ(fresh.used_vectors(), std::vector<int32_t>{kVectorRegistration});

    // Attaching again returns the same block and hands on the new value.
    EXPECT_EQ(module.attach(attach_value ^ 1), module.image_address());
    module.init();
    EXPECT_EQ(fresh.registration().attach_value, attach_value ^ 1);
  }
}

#if defined(ZOLHOST_REAL_MODULE_PATH)

// The real module: the block's tag and the attach sequence.
TEST_F(LoaderTest, AttachesTheRealModule) {
  zol::Module module(host, ZOLHOST_REAL_MODULE_PATH, -5);
  const ImageInformation& image = module.image();
  EXPECT_EQ(std::string(image.tag, 24),
            std::string("ZOL_Image_Information=\0\0", 24));
  EXPECT_EQ(image.magic, kImageMagic);
  ASSERT_NE(image.descriptors, nullptr);
  ASSERT_NE(image.descriptors[0], nullptr);
  EXPECT_EQ(image.descriptors[1], nullptr);
  EXPECT_EQ(std::string(image.descriptors[0]->name, 8), "moxdrel ");
  EXPECT_EQ(module.term(), 0);  // term without init only unregisters
  EXPECT_EQ(host.registration().unregister_calls, 1);
  EXPECT_EQ(module.init(), 0);
  EXPECT_EQ(host.registration().area,
            reinterpret_cast<const uint8_t*>(&image) + 96);
  EXPECT_EQ(host.registration().attach_value, -5);
  EXPECT_EQ(host.used_vectors(), std::vector<int32_t>{kVectorRegistration});
  EXPECT_TRUE(host.errors().empty()) << all_errors();
}

#endif

}  // namespace
}  // namespace zol_test
