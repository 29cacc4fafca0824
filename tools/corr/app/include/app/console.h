// What the tool says on standard error while it runs, and what it is doing.
#ifndef ZOLCORR_CONSOLE_H
#define ZOLCORR_CONSOLE_H

#include <string>

namespace zolcorr {

// Lines on standard error, one each, after "zolcorr: ", with control
// characters escaped so that no name can break a line. A note ("note: " or
// the host's "NOTE: ") is dropped while quiet; warnings and errors never
// are. While a group is set, every line names it in brackets, after the
// "note: " of a note so that notes stay recognisable.
class Console {
 public:
  void say(const std::string& line) const;

  void set_quiet(bool quiet) { quiet_ = quiet; }
  // "" for none.
  void set_group(std::string label) { group_ = std::move(label); }

  // What the run is doing ("reading the data", "writing the results", ...),
  // for a message about a failure that carries no text of its own.
  void set_phase(const char* phase) { phase_ = phase; }
  const char* phase() const { return phase_; }

 private:
  bool quiet_ = false;
  std::string group_;
  const char* phase_ = "starting";
};

}  // namespace zolcorr

#endif  // ZOLCORR_CONSOLE_H
