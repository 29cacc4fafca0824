// The module library as a host meets it: the attach call, the bytes of the
// image information block and its descriptor, the two handlers, and the used
// flags of the service table.
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "host/host.h"

namespace {

using moxdrel::ImageInformation;
using moxdrel::ModuleDescriptor;

uint32_t word_at(const void* base, size_t offset) {
  uint32_t w;
  std::memcpy(&w, static_cast<const uint8_t*>(base) + offset, 4);
  return w;
}

const void* pointer_at(const void* base, size_t offset) {
  const void* p;
  std::memcpy(&p, static_cast<const uint8_t*>(base) + offset, sizeof p);
  return p;
}

// The byte offsets that differ between the i686 block and the x86-64 one,
// where pointers are 8 bytes wide and aligned; bytes 0 to 83 are the same.
struct Layout {
  size_t descriptors, rights, version_text, registration, term, compute;
  // the descriptor's words after the init pointer at 24
  size_t one, number, stamp, fifteen, zero2;
};
constexpr Layout kAt = sizeof(void*) == 8
    ? Layout{88, 96, 104, 108, 128, 136, 32, 36, 40, 44, 48}
    : Layout{84, 88, 92, 96, 112, 116, 28, 32, 36, 40, 44};

std::string bytes_at(const void* base, size_t offset, size_t n) {
  return std::string(static_cast<const char*>(base) + offset, n);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

class ModuleTest : public ::testing::Test {
 protected:
  zol::Host host;
  zol::Module module{host, MOXDREL_MODULE_PATH, 77};
};

TEST_F(ModuleTest, ImageBlockHasItsTagWordsAndTexts) {
  const void* image = module.image_address();
  EXPECT_EQ(bytes_at(image, 0, 24),
            std::string("ZOL_Image_Information=\0\0", 24));
  const uint8_t magic[4] = {0xED, 0xEB, 0xBD, 0xB0};
  EXPECT_EQ(std::memcmp(static_cast<const uint8_t*>(image) + 24, magic, 4), 0);
  EXPECT_EQ(word_at(image, 28), 8u);

  // Release: digit, point, two digits, NUL.
  const std::string release = bytes_at(image, 32, 6);
  EXPECT_TRUE(is_digit(release[0]) && release[1] == '.' &&
              is_digit(release[2]) && is_digit(release[3]) &&
              release[4] == '\0')
      << release;

  // Build identifier: NUL-terminated inside its 20 bytes.
  EXPECT_NE(bytes_at(image, 38, 20).find('\0'), std::string::npos);

  // Build date: "Mmm dd yyyy", NUL-padded to 26.
  const std::string date = bytes_at(image, 58, 26);
  static const std::set<std::string> months = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun",
      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  EXPECT_EQ(months.count(date.substr(0, 3)), 1u) << date;
  EXPECT_EQ(date[3], ' ');
  EXPECT_EQ(date[6], ' ');
  for (int i : {7, 8, 9, 10}) EXPECT_TRUE(is_digit(date[i])) << date;
  EXPECT_EQ(date.substr(11), std::string(15, '\0'));

  // Rights notice: one line of text.
  const char* rights = static_cast<const char*>(pointer_at(image, kAt.rights));
  ASSERT_NE(rights, nullptr);
  EXPECT_GT(std::strlen(rights), 0u);
  EXPECT_EQ(std::strchr(rights, '\n'), nullptr);

  EXPECT_EQ(bytes_at(image, kAt.version_text, 4), std::string("001\0", 4));
  EXPECT_EQ(bytes_at(image, kAt.registration, 16), std::string(16, '\0'));
  EXPECT_NE(pointer_at(image, kAt.term), nullptr);
  EXPECT_NE(pointer_at(image, kAt.compute), nullptr);
}

TEST_F(ModuleTest, DescriptorListHoldsOneDescriptorWithItsWords) {
  const void* image = module.image_address();
  const void* const* list =
      static_cast<const void* const*>(pointer_at(image, kAt.descriptors));
  ASSERT_NE(list, nullptr);
  ASSERT_NE(list[0], nullptr);
  EXPECT_EQ(list[1], nullptr);

  const void* d = list[0];
  const uint8_t marker[4] = {0x00, 0x00, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(d, marker, 4), 0);
  EXPECT_EQ(word_at(d, 4), 1024u);
  EXPECT_EQ(word_at(d, 8), 1024u);
  EXPECT_EQ(bytes_at(d, 12, 8), "moxdrel ");
  EXPECT_EQ(word_at(d, 20), 0u);
  EXPECT_NE(pointer_at(d, 24), nullptr);
  EXPECT_EQ(word_at(d, kAt.one), 1u);
  EXPECT_EQ(word_at(d, kAt.number), 9683u);
  EXPECT_EQ(word_at(d, kAt.stamp), 0x0241CB70u);
  EXPECT_EQ(word_at(d, kAt.fifteen), 15u);
  EXPECT_EQ(word_at(d, kAt.zero2), 0u);
}

TEST_F(ModuleTest, EveryAttachReturnsTheSameBlock) {
  const void* first = module.image_address();
  EXPECT_EQ(module.attach(1), first);
  EXPECT_EQ(module.attach(-5), first);
}

TEST_F(ModuleTest, InitRegistersTheLastAttachValueUnchanged) {
  for (int32_t value : {0, -1, INT32_MIN, INT32_MAX, 12345}) {
    module.attach(value);
    module.init();
    const auto& r = host.registration();
    EXPECT_TRUE(r.registered);
    EXPECT_EQ(r.code, 9);
    EXPECT_EQ(r.attach_value, value);
    EXPECT_EQ(r.area,
              static_cast<const uint8_t*>(module.image_address()) + kAt.registration);
  }
}

TEST_F(ModuleTest, TermWithoutInitOnlyUnregisters) {
  host.clear_logs();
  module.term();
  EXPECT_EQ(host.registration().unregister_calls, 1);
  EXPECT_FALSE(host.registration().registered);
  ASSERT_EQ(host.calls().size(), 1u);
  EXPECT_EQ(host.calls()[0].name, "host_unregister");
  EXPECT_EQ(host.calls()[0].vector, 0);
  EXPECT_EQ(host.calls()[0].slot, 79);
}

// Only the vectors the module called have their used flag set; the host's
// call log says which those are.
TEST_F(ModuleTest, OnlyVectorsActuallyCalledAreMarkedUsed) {
  const uint8_t* used = host.services()->used;
  for (int v = 0; v < moxdrel::kVectorCount; v++) {
    EXPECT_EQ(used[v], 0) << "vector " << v << " before any call";
  }
  module.init();
  module.term();

  const std::vector<double> rows = {1, 2, 2, 4, 3, 7};
  moxdrel::DataSet* ds = host.add_dataset("WORK", "PAIRS", {"x", "y"}, rows);
  zol::CsscpRequest request;
  request.variables = {"x", "y"};
  const zol::CsscpOutcome outcome = host.run_csscp(module, ds, request);
  ASSERT_EQ(outcome.result, 0);

  std::set<int> called;
  for (const auto& call : host.calls()) called.insert(call.vector);
  called.insert(0);  // registration, before the logs were read
  for (int v = 0; v < moxdrel::kVectorCount; v++) {
    EXPECT_EQ(used[v], called.count(v) ? 1 : 0) << "vector " << v;
  }
}

}  // namespace
