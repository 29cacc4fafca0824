// zolcorr: a correlation request on a CSV file through the stand-in host.
#include <cstdio>
#include <exception>
#include <new>

#include "errors.h"
#include "options.h"
#include "output.h"
#include "run.h"

int main(int argc, char** argv) {
  using namespace zolcorr;
  use_binary_standard_streams();
  ParsedCommandLine parsed = parse_options(argc, argv);
  if (!parsed.run) {
    std::fputs(parsed.out.c_str(), stdout);
    std::fputs(parsed.err.c_str(), stderr);
    return parsed.status;
  }
  try {
    return run(parsed.options);
  } catch (const ToolError& e) {
    std::fprintf(stderr, "zolcorr: error: %s\n", e.what());
    return e.status();
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "zolcorr: error: out of memory\n");
    return kExitSoftware;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zolcorr: error: %s\n", e.what());
    return kExitSoftware;
  }
}
