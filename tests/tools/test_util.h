// Helpers shared by the zolcorr unit tests.
#ifndef ZOLCORR_TESTS_TEST_UTIL_H
#define ZOLCORR_TESTS_TEST_UTIL_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "../common/double_bits.h"
#include "../common/temp_file.h"

namespace zolcorr_test {

using moxdrel_test_common::bits;
using moxdrel_test_common::from_bits;

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// An anonymous temporary file holding `text`, positioned at its start.
inline File file_with(const std::string& text) {
  File f(moxdrel_test_common::anonymous_temp_file());
  if (f) {
    std::fwrite(text.data(), 1, text.size(), f.get());
    std::rewind(f.get());
  }
  return f;
}

// A double shown with its bits, for failure messages.
inline std::string show(double x) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%a (0x%016llx)", x,
                static_cast<unsigned long long>(bits(x)));
  return buffer;
}

}  // namespace zolcorr_test

#endif  // ZOLCORR_TESTS_TEST_UTIL_H
