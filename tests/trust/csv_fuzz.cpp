// libFuzzer target: the tool's CSV reader and read_table on one input each.
// A broken rule (csv_case.h) prints it and aborts, which the fuzzer records
// as a crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "csv_case.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> problems =
      moxdrel_trust::check_csv(moxdrel_trust::decode_csv(data, size));
  if (!problems.empty()) {
    for (const std::string& line : problems) std::fprintf(stderr, "- %s\n", line.c_str());
    std::abort();
  }
  return 0;
}
