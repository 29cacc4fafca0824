// libFuzzer target: one whole request per input, through the real module
// library, loaded once for the process into one host that serves every
// input. A broken rule (request_case.h) prints the case and aborts, which
// the fuzzer records as a crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "host/host.h"
#include "request_case.h"

namespace {

struct Process {
  zol::Host host;
  zol::Module module{host, MOXDREL_MODULE_PATH};
};

Process& process() {
  static Process* p = new Process;
  return *p;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  process();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Process& p = process();
  const moxdrel_trust::RequestCase c = moxdrel_trust::decode_request(data, size);
  const std::vector<std::string> problems =
      moxdrel_trust::check_request(p.host, p.module, c);
  if (!problems.empty()) {
    std::fprintf(stderr, "%s\n", moxdrel_trust::describe(c).c_str());
    for (const std::string& line : problems) std::fprintf(stderr, "- %s\n", line.c_str());
    std::abort();
  }
  return 0;
}
