// zolcorr: a correlation request on a CSV file through the stand-in host.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/console.h"
#include "app/options.h"
#include "app/output.h"
#include "common/errors.h"
#include "common/files.h"
#include "run.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

int tool_main(int argc, const char* const* argv) {
  using namespace zolcorr;
  use_binary_standard_streams();
  ignore_write_signals();
  ParsedCommandLine parsed = parse_options(argc, argv);
  if (!parsed.run) {
    std::fputs(parsed.out.c_str(), stdout);
    std::fputs(parsed.err.c_str(), stderr);
    return parsed.status;
  }
  Console console;
  console.set_quiet(parsed.options.quiet);
  for (const std::string& note : parsed.notes) console.say("note: " + note);
  try {
    return run(parsed.options, console);
  } catch (...) {
    std::string message;
    const int status =
        failure_status(std::current_exception(), console.phase(), message);
    console.set_group("");
    console.say("error: " + message);
    return status;
  }
}

}  // namespace

#if defined(_WIN32)
// The command line arrives in UTF-16 and is passed on in UTF-8, so that
// every file name opens and names the data set as on Linux.
int wmain(int argc, wchar_t** wargv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, nullptr, 0,
                                      nullptr, nullptr);
    std::string arg(n > 0 ? static_cast<std::size_t>(n - 1) : 0, '\0');
    if (n > 1) {
      WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, &arg[0], n, nullptr,
                          nullptr);
    }
    args.push_back(std::move(arg));
  }
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  return tool_main(argc, argv.data());
}
#else
int main(int argc, char** argv) { return tool_main(argc, argv); }
#endif
