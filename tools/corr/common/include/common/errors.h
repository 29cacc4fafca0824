// The tool's exit statuses and the one exception type that carries them to
// main. The statuses follow sysexits.h so that scripts can tell a bad option
// from bad data from a file that could not be opened.
#ifndef ZOLCORR_ERRORS_H
#define ZOLCORR_ERRORS_H

#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

namespace zolcorr {

constexpr int kExitOk = 0;            // the request returned 0
constexpr int kExitNoResult = 1;      // the request returned 108
constexpr int kExitUnreliable = 2;    // results, but a variable's values were
                                      // too small for their sums of squares
constexpr int kExitUsage = 64;        // bad options
constexpr int kExitData = 65;         // malformed CSV, unknown or duplicate
                                      // variable, text in a numeric variable
constexpr int kExitNoInput = 66;      // the input cannot be opened or read
constexpr int kExitUnavailable = 69;  // the module cannot be loaded
constexpr int kExitSoftware = 70;     // the host ended the step
constexpr int kExitNoMemory = 71;     // out of memory
constexpr int kExitCantCreate = 73;   // an output cannot be written
constexpr int kExitTooLarge = 75;     // more than fits in 32-bit addresses

// An error that ends the run: `what()` is the one-line message (without the
// program name) and `status` the exit status.
class ToolError : public std::runtime_error {
 public:
  ToolError(int status, const std::string& message)
      : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// A failed read of the input `source`, errno `error`.
inline ToolError read_failure(const std::string& source, int error) {
  return ToolError(kExitNoInput,
                   source + ": cannot read: " + std::strerror(error));
}

// The exit status and one-line message for the exception `e` that ended a
// run while it was `doing` something ("reading the data"): a ToolError
// carries both; running out of memory and exceeding what a container can
// hold each have their own status; anything else is a
// fault of the tool (70).
inline int failure_status(std::exception_ptr e, const char* doing,
                          std::string& message) {
  try {
    std::rethrow_exception(e);
  } catch (const ToolError& error) {
    message = error.what();
    return error.status();
  } catch (const std::bad_alloc&) {
    message = std::string("out of memory while ") + doing +
              (sizeof(void*) == 4
                   ? " (a 32-bit process has at most 4 GiB of addresses)"
                   : "");
    return kExitNoMemory;
  } catch (const std::length_error& error) {
    message = std::string("too large while ") + doing +
              " (" + error.what() + ")";
    return kExitTooLarge;
  } catch (const std::exception& error) {
    message = error.what();
    return kExitSoftware;
  }
}

}  // namespace zolcorr

#endif  // ZOLCORR_ERRORS_H
