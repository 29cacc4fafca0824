// The host's message catalogue of group 230 and host_message.
//
// The numbers and argument shapes are the module's (moxdrel/messages.h);
// the catalogue adds a text to each. The data-set name arguments become the
// data set's name, "LIBRARY.NAME".
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "host/host_internal.h"
#include "moxdrel/messages.h"

namespace zol {
namespace detail {

using namespace moxdrel;

namespace {

// Pairs a message number from kMessageContract with its template; each {name} placeholder is
// swapped for an argument value by plain text replacement in issue_message.
struct CatalogueText {
  int32_t number;
  const char* text;  // placeholders: {data} {count} {read} {number} {freq} {weight}
};

// text_of searches this table linearly, so entry order does not matter. Adding or dropping an
// entry without the same change to kMessageContract makes the counts differ or leaves a number
// without a text, and the static_assert below then stops the build.
constexpr CatalogueText kCatalogueTexts[] = {
    {kMsgTypeAndName,
     "NOTE: The data set {data} has both a _TYPE_ and a _NAME_ variable; its "
     "observations are read as ordinary data."},
    {kMsgMissingValues,
     "NOTE: {count} of the {read} observations read from {data} had a missing "
     "value in an analysis variable and were not used."},
    {kMsgBadWeights,
     "NOTE: {count} of the {read} observations read from {data} had a "
     "frequency or weight that was missing or too small and were not used."},
    {kMsgNoObservations, "ERROR: No observations were read from {data}."},
    {kMsgNoPositiveWeight,
     "ERROR: The observations used from {data} have no positive sum of "
     "weights."},
    {kMsgTooFewObservations,
     "ERROR: At least {number} usable observations from {data} are needed."},
    {kMsgDivisorNotPositive,
     "ERROR: The variance divisor for {data} is not positive."},
    {kMsgWeightOverflow,
     "ERROR: The frequency {freq} times the weight {weight} is too large to "
     "be represented."},
};

// Returns the first text whose number matches, or nullptr for a number with no text. It is
// constexpr so that the static_assert below can run it at compile time.
constexpr const char* text_of(int32_t number) {
  for (const CatalogueText& t : kCatalogueTexts) {
    if (t.number == number) return t.text;
  }
  return nullptr;
}

// Fails when a contract number has no text. The count comparison also catches a text for a number
// the contract does not list, provided the contract's numbers are distinct.
constexpr bool every_message_has_one_text() {
  for (const MessageContract& m : kMessageContract) {
    if (text_of(m.number) == nullptr) return false;
  }
  return sizeof kCatalogueTexts / sizeof kCatalogueTexts[0] ==
         sizeof kMessageContract / sizeof kMessageContract[0];
}
static_assert(every_message_has_one_text(),
              "the catalogue holds one text for each message of the contract");

// The contract's entry for `number`, or null for a number the module does
// not issue.
const MessageContract* find_contract(int32_t number) {
  for (const MessageContract& m : kMessageContract) {
    if (m.number == number) return &m;
  }
  return nullptr;
}

// Strips only the space character, so tabs and other blanks stay. A string of nothing but spaces
// becomes empty. For example, "  WORK  " becomes "WORK".
std::string trim_blanks(std::string s) {
  const std::size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  const std::size_t last = s.find_last_not_of(' ');
  return s.substr(first, last - first + 1);
}

// %.15g keeps at most 15 significant digits and drops trailing zeros, so 2.5 prints as "2.5" and
// 1e300 as "1e+300".
std::string format_value(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

// The next search starts after the inserted value, so a value that itself contains the key is not
// scanned again and cannot make the loop run forever.
void replace_all(std::string& text, const std::string& key,
                 const std::string& value) {
  for (std::size_t at = text.find(key); at != std::string::npos;
       at = text.find(key, at + value.size())) {
    text.replace(at, key.size(), value);
  }
}

// Resolves the number against the contract only when the group is kMessageGroup. For a known
// number it reads the variadic arguments in the order the contract's shape gives, logs them, fills
// the template and appends a MessageRecord. For an unknown number it reads no further arguments,
// appends an error record and returns kStatusFailed.
int32_t issue_message(HostState& host, int32_t group, int32_t number,
                      va_list& args) {
  const MessageContract* contract =
      group == kMessageGroup ? find_contract(number) : nullptr;
  // The group and number lead the logged argument list. The other arguments are appended in the
  // order they are read, and the log call moves the vector out.
  std::vector<std::string> printed_args = {arg_int(group), arg_int(number)};
  MessageRecord record;
  record.number = number;
  // No argument after the number is read here, because without a contract entry the shape of the
  // argument list is not known.
  if (contract == nullptr) {
    host.log_service(kRoutineMessage,
                     [&] { return std::move(printed_args); });
    record.text = "message " + std::to_string(group) + "/" +
                  std::to_string(number) + " is not in the host's catalogue";
    host.note_error(record.text);
    host.messages.push_back(std::move(record));
    return kStatusFailed;
  }

  // Read the arguments in the order the shape gives them.
  switch (contract->shape) {
    // Each va_arg must name the exact type the caller passed, in the caller's order. For
    // kCountReadName the count of unused observations comes first and the number read second, and
    // the text substitution below relies on that order.
    case MessageShape::kCountReadName:
      record.counts.push_back(va_arg(args, int32_t));
      record.counts.push_back(va_arg(args, int32_t));
      break;
    case MessageShape::kNumberName:
      record.counts.push_back(va_arg(args, int32_t));
      break;
    case MessageShape::kFreqWeight:
      record.values.push_back(va_arg(args, double));
      record.values.push_back(va_arg(args, double));
      break;
    case MessageShape::kName:
      break;
  }
  for (int32_t c : record.counts) printed_args.push_back(arg_int(c));
  for (double v : record.values) printed_args.push_back(arg_double(v));
  // Every shape except kFreqWeight ends with the data set: a library item pointer, a length, then
  // a name text pointer, passed after any counts.
  if (contract->shape != MessageShape::kFreqWeight) {
    const char* item11 = va_arg(args, const char*);
    const int32_t length = va_arg(args, int32_t);
    const char* item12 = va_arg(args, const char*);
    printed_args.push_back(arg_ptr(item11));
    printed_args.push_back(arg_int(length));
    printed_args.push_back(arg_ptr(item12));
    record.data_set = name_from_items(item11, length, item12);
  }
  host.log_service(kRoutineMessage,
                   [&] { return std::move(printed_args); });

  // text_of cannot return null here: the contract entry was found, and the static_assert
  // guarantees that every contract number has a text.
  std::string text = text_of(number);
  // For kFreqWeight, data_set stays empty and that template has no {data}, so this replacement
  // changes nothing.
  replace_all(text, "{data}", record.data_set);
  if (contract->shape == MessageShape::kCountReadName) {
    replace_all(text, "{count}", std::to_string(record.counts[0]));
    replace_all(text, "{read}", std::to_string(record.counts[1]));
    // One observation takes the singular.
    if (record.counts[1] == 1) {
      replace_all(text, "the 1 observations read", "the 1 observation read");
    }
    if (record.counts[0] == 1) {
      replace_all(text, "and were not used", "and was not used");
    }
  } else if (contract->shape == MessageShape::kNumberName) {
    replace_all(text, "{number}", std::to_string(record.counts[0]));
  } else if (contract->shape == MessageShape::kFreqWeight) {
    replace_all(text, "{freq}", format_value(record.values[0]));
    replace_all(text, "{weight}", format_value(record.values[1]));
  }
  record.text = std::move(text);
  // Echoing to stderr is optional; the record is kept in host.messages either way.
  if (host.echo) std::cerr << record.text << '\n';
  host.messages.push_back(std::move(record));
  return kStatusOk;
}

}  // namespace

// C-callable variadic entry point. It wraps the arguments in a va_list, lets host_message_list do
// the work, and ends the list after that call returns.
int32_t MOXDREL_CDECL host_message(int32_t group, int32_t number, ...) {
  va_list args;
  va_start(args, number);
  const int32_t status = host_message_list(group, number, args);
  va_end(args);
  return status;
}

int32_t host_message_list(int32_t group, int32_t number, va_list args) {
  // A va_list parameter is a pointer where va_list is an array type
  // (x86-64): the copy is the list itself, as issue_message takes it.
  va_list list;
  // issue_message advances the list it is given. It advances this copy, which is ended below, and
  // leaves the caller's args for the caller's own va_end.
  va_copy(list, args);
  // The message is issued from inside serve's callback with the HostState that serve passes, and
  // the returned status is whatever serve returns.
  const int32_t status = serve([&](HostState& host) {
    return issue_message(host, group, number, list);
  });
  va_end(list);
  return status;
}

// Builds "LIBRARY.NAME". The library is taken from item11, up to kItemLibraryNameSize characters
// or its first NUL. The name is taken from item12_text, up to length characters clamped to [0,
// kItemDataSetNameSize]. Both are trimmed of spaces. For example, "WORK    " with length 5 and
// "SALES" gives "WORK.SALES". With a blank library it gives "SALES", and a negative length yields
// an empty name.
std::string name_from_items(const char* item11, int32_t length,
                            const char* item12_text) {
  std::string library;
  if (item11 != nullptr) {
    for (int32_t i = 0; i < kItemLibraryNameSize && item11[i] != '\0'; ++i) {
      library += item11[i];
    }
  }
  std::string name;
  if (item12_text != nullptr) {
    const int32_t n = std::clamp(length, int32_t(0), kItemDataSetNameSize);
    for (int32_t i = 0; i < n && item12_text[i] != '\0'; ++i) {
      name += item12_text[i];
    }
  }
  library = trim_blanks(library);
  name = trim_blanks(name);
  if (library.empty()) return name;
  if (name.empty()) return library;
  return library + "." + name;
}


}  // namespace detail

// Gives the unfilled template, placeholders included, or nullptr for a number the catalogue lacks.
const char* message_template(int32_t number) {
  return detail::text_of(number);
}

}  // namespace zol
