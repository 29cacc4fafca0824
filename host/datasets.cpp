// In-memory and generated data sets: the DataSet record with its read_op,
// host_read_notify, host_read_next, host_dataset_info, host_find_variable and
// host_block_rows. What each read routine does is listed in host.h, (5)-(8).
#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

#include "host/host_internal.h"

namespace zol {
namespace detail {

using namespace moxdrel;

namespace {

// How peek_row found the next observation: row means one is at hand; end means the data are over;
// failed means position equals fail_at; stream_failed means refill threw and host.fail has already
// been called.
enum class Delivery { row, end, failed, stream_failed };

// Takes the stream's next batch; false when the stream failed (the step is
// then asked to end).
bool refill(HostState& host, HostDataSet& ds) {
  RowBatch batch;
  try {
    batch = ds.stream->next_batch();
  } catch (const std::exception& e) {
    host.fail(StepEnd::read_error, "reading observation " +
                                       std::to_string(ds.position + 1) +
                                       " of " + ds.display + ": " + e.what());
    return false;
  }
  // An empty batch or null rows ends the stream. Setting count to position makes later position >=
  // count tests report end; for example, after 10 rows count goes from UINT64_MAX to 10.
  if (batch.count == 0 || batch.rows == nullptr) {
    ds.stream_ended = true;
    ds.count = ds.position;
    ds.next_row = ds.row_end = nullptr;
  } else {
    ds.next_row = batch.rows;
    // width is the number of variables, so a batch of 5 rows over 3 variables spans 15 doubles.
    ds.row_end = batch.rows + batch.count * ds.width;
  }
  return true;
}

// The next observation of `ds`, without moving past it.
Delivery peek_row(HostState& host, HostDataSet& ds, void*& row) {
  // A stream refills only when its current batch is used up and it has not ended. If refill finds
  // the end, count now equals position, so the next test reports end.
  row = nullptr;
  if (ds.stream != nullptr && ds.next_row == ds.row_end && !ds.stream_ended &&
      !refill(host, ds)) {
    return Delivery::stream_failed;
  }
  if (ds.position >= ds.count) return Delivery::end;
  // fail_at is compared with the 0-based position before any row is produced. Position does not
  // move on failure, so each later read fails at the same observation until handle_failure ends
  // the data.
  if (ds.options.fail_at >= 0 &&
      static_cast<uint64_t>(ds.options.fail_at) == ds.position) {
    return Delivery::failed;
  }
  // Every generated observation goes into one reused row_buffer, so the previous row is
  // overwritten and a row stays valid only until the next read.
  if (ds.generator) {
    ds.generator(ds.position, ds.row_buffer.data());
    row = ds.row_buffer.data();
  } else {
    row = const_cast<double*>(ds.next_row);
  }
  return Delivery::row;
}

// Moves past the row peek_row gave.
void advance(HostDataSet& ds) {
  // Generated data sets never use next_row; in-memory and streamed ones step it one row of width
  // doubles.
  ++ds.position;
  if (!ds.generator) ds.next_row += ds.width;
}

// The low word wraps to 0 on overflow and carries into the high word. For example, low 0xFFFFFFFF
// with high 0 becomes low 0 with high 1.
void add_to_read_count(DataSet& record) {
  // 64 bits in two words: the low word carries into the high one.
  if (++record.read_count_low == 0) ++record.read_count_high;
}

// position has not been advanced past the failing observation, so position + 1 is its 1-based
// number.
std::string failure_text(const HostDataSet& ds, int32_t status) {
  return "read error: status " + std::to_string(status) +
         " reading observation " + std::to_string(ds.position + 1) + " of " +
         ds.display;
}

// A failed read that the host handles itself: report it, then end the data
// or the step as the data set's options say.
int32_t handle_failure(HostState& host, HostDataSet& ds, int32_t status) {
  // end_step ends the step and returns a failure. Otherwise the data end with an ok status: a
  // stream is marked ended with count = position, and other data sets jump position to count.
  // next_row = row_end keeps read_op's direct path off, so the next read reports end.
  const std::string text = failure_text(ds, status);
  if (ds.options.on_failure == ReadFailure::end_step) {
    host.fail(StepEnd::read_error, text);
    return kStatusFailed;
  }
  host.note_error(text + "; the data end there");
  ds.record.current = nullptr;
  ds.record.next_current = nullptr;
  if (ds.stream != nullptr) {
    ds.stream_ended = true;
    ds.count = ds.position;
  } else {
    ds.position = ds.count;
  }
  ds.next_row = ds.row_end;
  return kStatusOk;
}

// Looks the data set up by record address. An unknown one ends the step with host_error and
// returns null, and callers then return kStatusFailed.
HostDataSet* dataset_or_fail(HostState& host, const void* record,
                             const char* routine) {
  HostDataSet* ds = host.find_dataset(record);
  if (ds == nullptr) {
    host.fail(StepEnd::host_error, std::string(routine) + ": " +
                                       arg_ptr(record) +
                                       " is not one of the host's data sets");
  }
  return ds;
}

// read_op with every check; it caches the data set for the direct path.
// Kept out of line, so that the direct path of read_op stays a leaf.
__attribute__((noinline)) int32_t read_op_checked(ReadRecord* record) {
  // The body runs inside serve, which hands it the current host.
  return serve([&](HostState& host) {
    host.log_record_call(kRoutineReadOp, [&] {
      return std::vector<std::string>{arg_ptr(record)};
    });
    // Checked before record->data_set is read.
    if (record == nullptr) {
      host.fail(StepEnd::host_error, "read_op with a null read record");
      return kStatusFailed;
    }
    HostDataSet* ds = dataset_or_fail(host, record->data_set, "read_op");
    if (ds == nullptr) return kStatusFailed;
    // The cache is set before the request is checked. read_op's direct path tests the request
    // again itself, so caching here is enough to let later calls with this data set skip the
    // look-up.
    host.read_cache = record->data_set;
    host.read_cache_data_set = ds;
    // A wrong request is only noted; the read still proceeds as a next.
    if (record->request != kReadRequestNext) {
      host.note_error("read_op: request " + std::to_string(record->request) +
                      " where the host expects " +
                      std::to_string(kReadRequestNext));
    }
    void* row = nullptr;
    switch (peek_row(host, *ds, row)) {
      case Delivery::row:
        record->delivered = row;
        advance(*ds);
        return kStatusOk;
      case Delivery::end:
        record->delivered = nullptr;
        // Clearing the flag at the end keeps a following host_read_notify from counting a read
        // that delivered nothing.
        record->flags &= ~kReadFlagDirect;
        ds->record.current = nullptr;
        return kStatusOk;
      // The failing read returns fail_status unchanged, and nothing is delivered or advanced.
      case Delivery::failed:
        record->delivered = nullptr;
        return ds->options.fail_status;
      case Delivery::stream_failed:
        record->delivered = nullptr;
        return kStatusFailed;
    }
    // Reached only if peek_row returns a value outside the enum.
    return kStatusFailed;
  });
}

}  // namespace

// The direct path (host.h (9)): the same data set as the last checked call,
// a row at hand, and nothing to log.
int32_t MOXDREL_CDECL read_op(ReadRecord* record) {
  // The direct path applies only when the call names the data set of the last checked call, asks
  // for the next row and logging is off. It also needs ds->fast (no generator, no fail_at) and a
  // row still left. A streamed batch that runs out falls back to the checked path, which refills
  // or reports end. read_cache_data_set cannot dangle, because the data set's destructor clears
  // the cache.
  HostState* host = g_current;
  if (host != nullptr && record != nullptr &&
      record->data_set == host->read_cache &&
      record->request == kReadRequestNext && !host->logging()) {
    HostDataSet* ds = host->read_cache_data_set;
    if (ds->fast && ds->next_row != ds->row_end) {
      // Counting here keeps call_count exact although nothing is logged.
      host->count(kRoutineReadOp);
      record->delivered = const_cast<double*>(ds->next_row);
      ds->next_row += ds->width;
      ++ds->position;
      return kStatusOk;
    }
  }
  return read_op_checked(record);
}

int32_t MOXDREL_CDECL host_read_notify(ReadRecord* record, int32_t status,
                                       int32_t one) {
  return serve([&](HostState& host) {
    host.log_service(kRoutineReadNotify,
                     [&] {
                       return std::vector<std::string>{
                           arg_ptr(record), arg_int(status), arg_int(one)};
                     });
    if (record == nullptr) {
      host.fail(StepEnd::host_error,
                "host_read_notify with a null read record");
      return kStatusFailed;
    }
    HostDataSet* ds =
        dataset_or_fail(host, record->data_set, "host_read_notify");
    if (ds == nullptr) return kStatusFailed;
    if (one != 1) {
      host.note_error("host_read_notify: third argument " +
                      std::to_string(one) + " where the host expects 1");
    }
    // A failed status clears the direct flag, so the read is never counted; on_failure then
    // decides between ending the data and ending the step.
    if (status != 0) {
      record->flags &= ~kReadFlagDirect;
      return handle_failure(host, *ds, status);
    }
    // A read still marked as under way is finished and counted once.
    if ((record->flags & kReadFlagDirect) != 0) {
      add_to_read_count(ds->record);
      record->flags &= ~kReadFlagDirect;
    }
    // At the end of the data delivered is null, so current becomes null as well.
    ds->record.current = record->delivered;
    return kStatusOk;
  });
}

// Unlike read_op, every successful read here is counted at once, and both next_current and current
// point to the same row.
int32_t MOXDREL_CDECL host_read_next(ReadRecord* record) {
  return serve([&](HostState& host) {
    host.log_service(kRoutineReadNext,
                     [&] { return std::vector<std::string>{arg_ptr(record)}; });
    if (record == nullptr) {
      host.fail(StepEnd::host_error, "host_read_next with a null read record");
      return kStatusFailed;
    }
    HostDataSet* ds = dataset_or_fail(host, record->data_set, "host_read_next");
    if (ds == nullptr) return kStatusFailed;
    void* row = nullptr;
    switch (peek_row(host, *ds, row)) {
      case Delivery::row:
        advance(*ds);
        add_to_read_count(ds->record);
        ds->record.next_current = row;
        ds->record.current = row;
        return kStatusOk;
      case Delivery::end:
        ds->record.next_current = nullptr;
        ds->record.current = nullptr;
        return kStatusOk;
      case Delivery::failed:
        // The configured fail_status goes through handle_failure, so on_failure applies here as in
        // host_read_notify.
        return handle_failure(host, *ds, ds->options.fail_status);
      case Delivery::stream_failed:
        return kStatusFailed;
    }
    return kStatusFailed;
  });
}

// Copies `text` into `size` bytes, blank-padded, cut at `size`.
namespace {

// Blanks fill the whole area first, then at most size bytes of text are copied, with no
// terminator. For example, "WORK" into 8 bytes gives "WORK" followed by four blanks.
void blank_padded(char* out, std::size_t size, const std::string& text) {
  std::memset(out, ' ', size);
  std::memcpy(out, text.data(), std::min(size, text.size()));
}

}  // namespace

int32_t MOXDREL_CDECL host_dataset_info(DataSet* data_set, int32_t item,
                                        void* out) {
  return serve([&](HostState& host) {
    host.log_service(kRoutineDataSetInfo,
                     [&] {
                       return std::vector<std::string>{
                           arg_ptr(data_set), arg_int(item), arg_ptr(out)};
                     });
    HostDataSet* ds = dataset_or_fail(host, data_set, "host_dataset_info");
    if (ds == nullptr) return kStatusFailed;
    if (out == nullptr) {
      host.fail(StepEnd::host_error, "host_dataset_info with a null area");
      return kStatusFailed;
    }
    if (item == kItemLibraryName) {
      blank_padded(static_cast<char*>(out), kItemLibraryNameSize, ds->library);
      return kStatusOk;
    }
    // length is the name's length capped at the area size. The whole DataSetName is built locally
    // and then copied, so out must hold sizeof(DataSetName) bytes.
    if (item == kItemDataSetName) {
      DataSetName name;
      const std::size_t n =
          std::min<std::size_t>(ds->name.size(), kItemDataSetNameSize);
      name.length = static_cast<int16_t>(n);
      blank_padded(name.text, kItemDataSetNameSize, ds->name);
      std::memcpy(out, &name, sizeof name);
      return kStatusOk;
    }
    // An unknown item is reported and fails the call, but the step goes on.
    host.note_error("host_dataset_info: item " + std::to_string(item) +
                    " is not one the host knows");
    return kStatusFailed;
  });
}

namespace {

// Names compare without regard to the case of ASCII letters.
std::string upper(const char* text, std::size_t length) {
  // Only a to z are changed, whatever the locale, so names match the same way everywhere.
  std::string u(text, length);
  for (char& c : u) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return u;
}

// Names longer than this are never variables; it also bounds what is read.
constexpr int32_t kMaxNameLength = 256;

}  // namespace

int32_t MOXDREL_CDECL host_find_variable(DataSet* data_set, const char* name,
                                         int32_t length, int32_t* found,
                                         int32_t zero) {
  return serve([&](HostState& host) {
    // The clamped length bounds what the log reads from name, even for a negative or very large
    // length.
    const int32_t shown = std::clamp(length, int32_t(0), kMaxNameLength);
    host.log_service(
        kRoutineFindVariable, [&] {
          return std::vector<std::string>{
              arg_ptr(data_set),
              name != nullptr ? arg_text(name, shown) : arg_ptr(name),
              arg_int(length), arg_ptr(found), arg_int(zero)};
        });
    HostDataSet* ds = dataset_or_fail(host, data_set, "host_find_variable");
    if (ds == nullptr) return kStatusFailed;
    if (found == nullptr) {
      host.fail(StepEnd::host_error, "host_find_variable with a null result");
      return kStatusFailed;
    }
    *found = 0;
    // With *found already 0, a null, empty or too long name reports not found with an ok status.
    if (name == nullptr || length <= 0 || length > kMaxNameLength) {
      return kStatusOk;
    }
    *found = lookup(*ds, name, std::size_t(length));
    return kStatusOk;
  });
}

int32_t MOXDREL_CDECL host_block_rows() {
  return serve([&](HostState& host) {
    host.log_service(kRoutineBlockRows,
                     [&] { return std::vector<std::string>{}; });
    // Returned as set: kDefaultBlockRows unless set_block_rows changed it.
    return host.block_rows;
  });
}

namespace {

// The text is first cut to the item's size, then leading and trailing blanks are stripped; all
// blanks give an empty string. For example, "  WORK  " becomes "WORK".
std::string trimmed(const std::string& s, std::size_t size) {
  std::string cut = s.substr(0, size);
  const std::size_t first = cut.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return cut.substr(first, cut.find_last_not_of(' ') - first + 1);
}

void set_initial_state(HostDataSet& ds) {
  ds.position = 0;
  // Only in-memory and streamed rows without fail_at may use read_op's direct path.
  ds.fast = !ds.generator && ds.options.fail_at < 0;
  // A streamed data set keeps its batch pointers here.
  if (ds.stream == nullptr) {
    ds.next_row = ds.rows.data();
    ds.row_end = ds.rows.data() + ds.rows.size();
  }
  ds.record.current = nullptr;
  ds.record.next_current = nullptr;
  ds.record.last_status = 0;
  // read_count_start is split into two 32-bit words; for example, 0x100000005 gives low 5 and high
  // 1.
  ds.record.read_count_low = static_cast<uint32_t>(ds.options.read_count_start);
  ds.record.read_count_high =
      static_cast<uint32_t>(ds.options.read_count_start >> 32);
}

uint32_t mode_bits(ReadMode mode) {
  switch (mode) {
    case ReadMode::direct:
      return 0;
    case ReadMode::notify:
      return kModeNotifyAll;
    case ReadMode::next:
      return kModeReadNext;
  }
  return 0;
}

// Options and variable names are checked before anything is built, so a bad call leaves the host
// unchanged. Names become upper case and map to 1-based numbers, so "x" and "X" count as the same
// name. The map of data sets is keyed by the record's address, which is what find_dataset and the
// service routines receive, and the unique_ptr keeps that address fixed.
HostDataSet& make_dataset(HostState& host, const std::string& library,
                          const std::string& name,
                          const std::vector<std::string>& variables,
                          const DataSetOptions& options) {
  // A failing read reports a non-zero status; 0 would read as success.
  if (options.fail_at >= 0 && options.fail_status == 0) {
    throw std::invalid_argument("data set " + name +
                                ": a failing read needs a non-zero status");
  }
  auto ds = std::make_unique<HostDataSet>();
  ds->numbers.reserve(variables.size());
  for (std::size_t i = 0; i < variables.size(); ++i) {
    if (variables[i].empty()) {
      throw std::invalid_argument("data set " + name + ": variable " +
                                  std::to_string(i + 1) + " has no name");
    }
    const std::string key = upper(variables[i].data(), variables[i].size());
    if (!ds->numbers.emplace(key, int32_t(i + 1)).second) {
      throw std::invalid_argument("data set " + name + ": variable '" +
                                  variables[i] + "' is named twice");
    }
  }
  ds->host = &host;
  ds->width = variables.size();
  ds->library = library;
  ds->name = name;
  ds->variables = variables;
  ds->options = options;
  // The module reaches read_op through the record's routine table.
  ds->routines.read_op = &read_op;
  ds->record.routines = &ds->routines;
  ds->record.mode = mode_bits(options.read_mode);
  const std::string lib = trimmed(library, kItemLibraryNameSize);
  const std::string shown = trimmed(name, kItemDataSetNameSize);
  // A blank library shows the name alone; otherwise the display is "LIB.NAME".
  ds->display = lib.empty() ? shown : lib + "." + shown;
  set_initial_state(*ds);
  HostDataSet& ref = *ds;
  host.datasets[&ref.record] = std::move(ds);
  return ref;
}

}  // namespace

// Returns the 1-based variable number, or 0 when the name is not a variable.
int32_t lookup(const HostDataSet& ds, const char* name, std::size_t length) {
  auto it = ds.numbers.find(upper(name, length));
  return it == ds.numbers.end() ? 0 : it->second;
}

// Clears read_op's cache, so the direct path never uses a destroyed data set.
HostDataSet::~HostDataSet() {
  if (host != nullptr && host->read_cache == &record) {
    host->read_cache = nullptr;
    host->read_cache_data_set = nullptr;
  }
}


}  // namespace detail

using detail::HostDataSet;

namespace {

// Unlike dataset_or_fail, this throws, because the Host API is called by the program and not by
// the module.
HostDataSet& known(detail::HostState& host, const moxdrel::DataSet* data_set,
                   const char* what) {
  HostDataSet* ds = host.find_dataset(data_set);
  if (ds == nullptr) {
    throw std::invalid_argument(std::string(what) + ": " +
                                detail::arg_ptr(data_set) +
                                " is not one of this host's data sets");
  }
  return *ds;
}

}  // namespace

moxdrel::DataSet* Host::add_dataset(const std::string& library,
                                    const std::string& name,
                                    const std::vector<std::string>& variables,
                                    std::vector<double> rows_row_major,
                                    const DataSetOptions& options) {
  const std::size_t nvars = variables.size();
  // The values must fill whole rows, and with no variables there must be none. For example, 3
  // variables with 10 values gives 10 % 3 = 1, which throws.
  if (nvars == 0 ? !rows_row_major.empty()
                 : rows_row_major.size() % nvars != 0) {
    throw std::invalid_argument(
        "add_dataset " + name + ": " + std::to_string(rows_row_major.size()) +
        " values do not fill rows of " + std::to_string(nvars) + " variables");
  }
  HostDataSet& ds =
      detail::make_dataset(*impl_, library, name, variables, options);
  ds.rows = std::move(rows_row_major);
  ds.count = nvars == 0 ? 0 : ds.rows.size() / nvars;
  // Run again because make_dataset set the initial state before rows and count existed, and
  // next_row and row_end depend on them.
  detail::set_initial_state(ds);
  return &ds.record;
}

moxdrel::DataSet* Host::add_generated(const std::string& library,
                                      const std::string& name,
                                      const std::vector<std::string>& variables,
                                      uint64_t count, RowGenerator generator,
                                      const DataSetOptions& options) {
  if (!generator) {
    throw std::invalid_argument("add_generated " + name + ": no generator");
  }
  HostDataSet& ds =
      detail::make_dataset(*impl_, library, name, variables, options);
  ds.generator = std::move(generator);
  // The buffer holds at least one element, so data() is usable even with no variables.
  ds.row_buffer.assign(std::max<std::size_t>(1, variables.size()), 0.0);
  ds.count = count;
  detail::set_initial_state(ds);
  return &ds.record;
}

moxdrel::DataSet* Host::add_streamed(const std::string& library,
                                     const std::string& name,
                                     const std::vector<std::string>& variables,
                                     RowStream& stream,
                                     const DataSetOptions& options) {
  if (variables.empty()) {
    throw std::invalid_argument("add_streamed " + name + ": no variables");
  }
  HostDataSet& ds =
      detail::make_dataset(*impl_, library, name, variables, options);
  ds.stream = &stream;
  // count stays at its maximum until refill finds the end and sets it to position.
  ds.count = UINT64_MAX;
  detail::set_initial_state(ds);
  return &ds.record;
}

// Closed views on the data set are dropped. If an open one is found the call throws, and any views
// already erased stay erased. Erasing the data set destroys it, which also clears read_op's cache.
void Host::remove_dataset(moxdrel::DataSet* data_set) {
  known(*impl_, data_set, "remove_dataset");
  for (auto it = impl_->views.begin(); it != impl_->views.end();) {
    if (&it->second->data_set->record != data_set) {
      ++it;
    } else if (!it->second->closed) {
      throw std::logic_error(
          "remove_dataset: " + impl_->describe_view(*it->second) +
          " is still open");
    } else {
      it = impl_->views.erase(it);
    }
  }
  impl_->datasets.erase(data_set);
}

void Host::rewind(moxdrel::DataSet* data_set) {
  HostDataSet& ds = known(*impl_, data_set, "rewind");
  // A streamed data set can be rewound only before anything was read: no row passed, no end seen
  // and no batch fetched.
  if (ds.stream != nullptr &&
      (ds.position > 0 || ds.stream_ended || ds.next_row != nullptr)) {
    throw std::logic_error("rewind: " + ds.display +
                           " is streamed and has been read");
  }
  detail::set_initial_state(ds);
}

uint64_t Host::read_count(const moxdrel::DataSet* data_set) const {
  const HostDataSet& ds = known(*impl_, data_set, "read_count");
  // Joins the two words of read_count into one 64-bit number.
  return (uint64_t(ds.record.read_count_high) << 32) | ds.record.read_count_low;
}

std::string Host::dataset_display_name(const moxdrel::DataSet* data_set) const {
  return known(*impl_, data_set, "dataset_display_name").display;
}

int32_t Host::variable_number(moxdrel::DataSet* data_set,
                              const std::string& name) const {
  const HostDataSet& ds = known(*impl_, data_set, "variable_number");
  return detail::lookup(ds, name.data(), name.size());
}

// The value is stored as given and handed out by host_block_rows.
void Host::set_block_rows(int32_t rows) { impl_->block_rows = rows; }

}  // namespace zol
