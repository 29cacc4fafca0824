// Attaching modules: the failure paths with clear messages, the attach
// sequence with a small stand-in module, and the real module when it is
// built.
#include <gmock/gmock.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/host/host_test_util.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#include <unistd.h>
#endif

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
                    "cannot open: No such file or directory"},
// A bare name is a file here, never a search of the library path.
#if defined(_WIN32)
        LoadFailure{"bare_system_name", "kernel32.dll", "cannot open"},
#else
        LoadFailure{"bare_system_name", "libc.so.6", "cannot open"},
#endif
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
    EXPECT_EQ(reg.area, reinterpret_cast<const uint8_t*>(&image.registration));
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

std::string file_contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Copies of the real module cut short or with a header pointing past the
// end: each is refused with a message before the system loader maps it.
TEST_F(LoaderTest, ATruncatedOrDamagedModuleIsRefusedBeforeLoading) {
  const std::string module = file_contents(ZOLHOST_REAL_MODULE_PATH);
  ASSERT_GT(module.size(), 20000u);
  const bool elf = module.compare(0, 4,
                                  "\x7f"
                                  "ELF") == 0;
  struct Case {
    const char* label;
    std::string bytes;
    const char* message_part;
  };
  std::string far_header = module;
  if (elf) {
    far_header[28] = '\xff';  // program headers at 0x......ff
    far_header[29] = '\xff';
    far_header[30] = '\x7f';
  } else {
    far_header[60] = '\xff';  // the PE header at 0x7fffff..
    far_header[61] = '\xff';
    far_header[62] = '\xff';
    far_header[63] = '\x7f';
  }
  const std::vector<Case> cases = {
      {"first_10000_bytes", module.substr(0, 10000),
       "past the end of the file"},
      {"header_only", module.substr(0, 30),
       elf ? "the ELF header" : "the DOS header"},
      {"tables_cut", module.substr(0, 600), "past the end of the file"},
      {"header_points_past_the_end", far_header, "past the end of the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path =
        std::string("zolhost_cut_") + c.label + (elf ? ".so" : ".dll");
    std::ofstream(path, std::ios::binary) << c.bytes;
    try {
      zol::Module loaded(host, path);
      ADD_FAILURE() << "loaded " << path;
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr("truncated or damaged"));
      EXPECT_THAT(e.what(), ::testing::HasSubstr(c.message_part));
    }
    std::remove(path.c_str());
  }
}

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
            reinterpret_cast<const uint8_t*>(&image.registration));
  EXPECT_EQ(host.registration().attach_value, -5);
  EXPECT_EQ(host.used_vectors(), std::vector<int32_t>{kVectorRegistration});
  EXPECT_TRUE(host.errors().empty()) << all_errors();
}

#endif

#if !defined(_WIN32)

// With every descriptor in use the message names that, not a missing file.
TEST_F(LoaderTest, TheRealCauseOfAnOpenFailureIsReported) {
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old_limit), 0);
  struct rlimit low = old_limit;
  low.rlim_cur = 32;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> taken;
  for (int fd; (fd = dup(0)) >= 0;) taken.push_back(fd);
  std::string message;
  try {
    zol::Module module(host, ZOLHOST_FAKE_MODULE_PATH);
  } catch (const std::runtime_error& e) {
    message = e.what();
  }
  for (int fd : taken) close(fd);
  setrlimit(RLIMIT_NOFILE, &old_limit);
  EXPECT_THAT(message, ::testing::HasSubstr(std::strerror(EMFILE)));
}

#endif

}  // namespace
}  // namespace zol_test
