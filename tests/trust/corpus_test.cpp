// Every committed fuzz input, replayed through the checks the fuzz targets
// apply: the seeds and each input that once broke a rule. The ordinary test
// builds run them, so they need no fuzzer to stay fixed.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "csv_case.h"
#include "host/host.h"
#include "request_case.h"

namespace moxdrel_trust {
namespace {

namespace fs = std::filesystem;

using ::testing::IsEmpty;
using ::testing::Not;

std::vector<fs::path> corpus(const char* target) {
  std::vector<fs::path> files;
  const fs::path dir = fs::path(MOXDREL_TRUST_CORPUS) / target;
  std::error_code error;
  for (const fs::directory_entry& e : fs::directory_iterator(dir, error)) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<uint8_t> contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                              std::istreambuf_iterator<char>());
}

TEST(CorpusTest, EveryRequestInputKeepsTheRules) {
  const std::vector<fs::path> files = corpus("request");
  ASSERT_THAT(files, Not(IsEmpty())) << MOXDREL_TRUST_CORPUS << "/request";
  zol::Host host;
  zol::Module module(host, MOXDREL_MODULE_PATH);
  for (const fs::path& file : files) {
    const std::vector<uint8_t> bytes = contents(file);
    const RequestCase c = decode_request(bytes.data(), bytes.size());
    EXPECT_THAT(check_request(host, module, c), IsEmpty())
        << file.filename().string() << "\n" << describe(c);
  }
}

TEST(CorpusTest, EveryCsvInputKeepsTheRules) {
  const std::vector<fs::path> files = corpus("csv");
  ASSERT_THAT(files, Not(IsEmpty())) << MOXDREL_TRUST_CORPUS << "/csv";
  for (const fs::path& file : files) {
    const std::vector<uint8_t> bytes = contents(file);
    EXPECT_THAT(check_csv(decode_csv(bytes.data(), bytes.size())), IsEmpty())
        << file.filename().string();
  }
}

}  // namespace
}  // namespace moxdrel_trust
