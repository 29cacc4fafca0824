// Data sets read through the module's next-observation step in the three
// reading modes, failing reads, the 64-bit read count, generated data sets,
// the name items, variable look-up and the block-rows hint.
#include <cmath>
#include <set>

#include "tests/host/host_test_util.h"

namespace zol_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Three variables and three observations stored row by row, so observation i is the values at 3i
// to 3i + 2.
const std::vector<std::string> kVars = {"a", "b", "c"};
const std::vector<double> kRows = {1, 2, 3,  //
                                   4, 5, 6,  //
                                   7, 8, 9};

zol::DataSetOptions with_mode(zol::ReadMode mode) {
  zol::DataSetOptions o;
  o.read_mode = mode;
  return o;
}

// The host routines a read involves, without the step itself.
std::vector<std::string> read_calls(const zol::Host& host) {
  // Keeps only the three read routines, in call order, dropping every other logged call.
  std::vector<std::string> out;
  for (const std::string& n : host.call_names()) {
    if (n == "read_op" || n == "host_read_notify" || n == "host_read_next") {
      out.push_back(n);
    }
  }
  return out;
}

struct ModeCase {
  const char* label;
  zol::ReadMode mode;
  std::vector<std::string> calls_for_two;  // reading a data set of two rows
};

class ReadModeTest : public HostTest,
                     public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ReadModeTest, DeliversEveryRowOnceThenNull) {
  const ModeCase& c = GetParam();
  DataSet* ds = host.add_dataset("WORK", "T", kVars, kRows, with_mode(c.mode));
  ModuleReader reader(ds);
  std::vector<double> seen;
  for (void* obs = reader.next(); obs != nullptr; obs = reader.next()) {
    // The pointer the module gets must be the one the host publishes as current; each row is three
    // contiguous doubles.
    ASSERT_EQ(obs, ds->current);
    const double* row = static_cast<const double*>(obs);
    seen.insert(seen.end(), row, row + 3);
  }
  EXPECT_EQ(seen, kRows);
  EXPECT_EQ(host.read_count(ds), 3u);
  // After the read that finds the end, current is cleared and the status of the last read stays 0.
  EXPECT_EQ(ds->current, nullptr);
  EXPECT_EQ(ds->last_status, 0);
  // Reading on past the end stays at the end.
  EXPECT_EQ(reader.next(), nullptr);
  EXPECT_EQ(host.read_count(ds), 3u);
  EXPECT_TRUE(host.errors().empty()) << all_errors();
}

TEST_P(ReadModeTest, UsesTheRoutinesOfItsMode) {
  const ModeCase& c = GetParam();
  // Two rows, so the expected lists cover two reads and the end.
  DataSet* ds = host.add_dataset("WORK", "T", {"a"}, {1, 2}, with_mode(c.mode));
  ModuleReader reader(ds);
  while (reader.next() != nullptr) {
  }
  EXPECT_EQ(read_calls(host), c.calls_for_two);
}

TEST_P(ReadModeTest, AnEmptyDataSetEndsAtTheFirstStep) {
  const ModeCase& c = GetParam();
  DataSet* ds = host.add_dataset("WORK", "E", kVars, {}, with_mode(c.mode));
  ModuleReader reader(ds);
  EXPECT_EQ(reader.next(), nullptr);
  EXPECT_EQ(host.read_count(ds), 0u);
  // The very first step finds the end: no read is counted and next_current stays null.
  EXPECT_EQ(ds->next_current, nullptr);
}

TEST_P(ReadModeTest, TheReadCountCarriesIntoItsHighWord) {
  const ModeCase& c = GetParam();
  zol::DataSetOptions o = with_mode(c.mode);
  // Start just below 2^32: three reads take the count from 0xFFFFFFFE to 0x100000001, so the low
  // word wraps to 1 and the high word carries to 1.
  o.read_count_start = 0xFFFFFFFEull;
  DataSet* ds = host.add_dataset("WORK", "T", kVars, kRows, o);
  EXPECT_EQ(ds->read_count_low, 0xFFFFFFFEu);
  EXPECT_EQ(ds->read_count_high, 0u);
  ModuleReader reader(ds);
  while (reader.next() != nullptr) {
  }
  EXPECT_EQ(ds->read_count_low, 1u);
  EXPECT_EQ(ds->read_count_high, 1u);
  EXPECT_EQ(host.read_count(ds), 0x100000001ull);
}

// Each list covers the two row reads plus the read that finds the end, three read_op or
// host_read_next calls per mode.
INSTANTIATE_TEST_SUITE_P(
    All, ReadModeTest,
    ::testing::Values(
        // The module reads directly and counts; the host is not told.
        ModeCase{"direct", zol::ReadMode::direct,
                 {"read_op", "read_op", "read_op"}},
        // Every read is finished by host_read_notify, which counts; the end
        // of the data is not a read and is not finished.
        ModeCase{"notify", zol::ReadMode::notify,
                 {"read_op", "host_read_notify", "read_op", "host_read_notify",
                  "read_op"}},
        ModeCase{"next", zol::ReadMode::next,
                 {"host_read_next", "host_read_next", "host_read_next"}}),
    [](const ::testing::TestParamInfo<ModeCase>& info) {
      return std::string(info.param.label);
    });

TEST(ReadModeBits, EachModeSetsItsBits) {
  zol::Host host;
  // A direct data set has no mode bits set; the other two modes each set their own constant.
  EXPECT_EQ(host.add_dataset("L", "D", {"a"}, {}, with_mode(zol::ReadMode::direct))->mode, 0u);
  EXPECT_EQ(host.add_dataset("L", "N", {"a"}, {}, with_mode(zol::ReadMode::notify))->mode,
            kModeNotifyAll);
  EXPECT_EQ(host.add_dataset("L", "X", {"a"}, {}, with_mode(zol::ReadMode::next))->mode,
            kModeReadNext);
}

struct FailureCase {
  const char* label;
  zol::ReadMode mode;
  zol::ReadFailure on_failure;
};

class ReadFailureTest : public HostTest,
                        public ::testing::WithParamInterface<FailureCase> {};

// The failure comes after one row is delivered, and the error counts observations from one.
// end_step turns the failure into a read_error step end; end_data ends the data and the step
// returns normally.
TEST_P(ReadFailureTest, AFailedReadIsReportedAndEndsTheDataOrTheStep) {
  const FailureCase& c = GetParam();
  zol::DataSetOptions o = with_mode(c.mode);
  o.fail_at = 1;  // the second observation
  o.fail_status = 37;
  o.on_failure = c.on_failure;
  DataSet* ds = host.add_dataset("WORK", "BAD", kVars, kRows, o);
  ModuleReader reader(ds);
  int32_t delivered = 0;
  const zol::StepResult r = host.run_step([&] {
    while (reader.next() != nullptr) ++delivered;
  });
  EXPECT_EQ(delivered, 1);
  // last_status is checked only for the modes whose reads go through read_op.
  if (c.mode != zol::ReadMode::next) {
    // The direct read's status reached the data set.
    EXPECT_EQ(ds->last_status, 37);
  }
  EXPECT_TRUE(has_error("status 37 reading observation 2 of WORK.BAD"))
      << all_errors();
  if (c.on_failure == zol::ReadFailure::end_step) {
    EXPECT_EQ(r.end, zol::StepEnd::read_error);
    EXPECT_NE(r.error.find("status 37"), std::string::npos) << r.error;
  } else {
    EXPECT_EQ(r.end, zol::StepEnd::returned) << r.error;
    EXPECT_EQ(ds->current, nullptr);
    EXPECT_EQ(ds->next_current, nullptr);
    // The data stay ended.
    EXPECT_EQ(reader.next(), nullptr);
  }
  if (c.mode != zol::ReadMode::next) {
    // The host was told of the failed read once.
    int32_t failed_notifies = 0;
    for (const zol::CallRecord& call : host.calls()) {
      // A failed-read notify is picked out by its status argument, 37; its third argument must be
      // "1".
      if (call.name == "host_read_notify" && call.args.at(1) == "37") {
        ++failed_notifies;
        EXPECT_EQ(call.args.at(2), "1");
      }
    }
    EXPECT_EQ(failed_notifies, 1);
  }
  // Only the good read was counted.
  EXPECT_EQ(host.read_count(ds), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    All, ReadFailureTest,
    ::testing::Values(
        FailureCase{"direct_end_data", zol::ReadMode::direct,
                    zol::ReadFailure::end_data},
        FailureCase{"direct_end_step", zol::ReadMode::direct,
                    zol::ReadFailure::end_step},
        FailureCase{"notify_end_data", zol::ReadMode::notify,
                    zol::ReadFailure::end_data},
        FailureCase{"notify_end_step", zol::ReadMode::notify,
                    zol::ReadFailure::end_step},
        FailureCase{"next_end_data", zol::ReadMode::next,
                    zol::ReadFailure::end_data},
        FailureCase{"next_end_step", zol::ReadMode::next,
                    zol::ReadFailure::end_step}),
    [](const ::testing::TestParamInfo<FailureCase>& info) {
      return std::string(info.param.label);
    });

using DataSetTest = HostTest;

// In direct mode read_op hands back the row but leaves current and the read count untouched, both
// left to the module; the extra bits 0x3 in the flags must come back unchanged.
TEST_F(DataSetTest, ReadOpLeavesTheCountAndCurrentToTheModuleInDirectMode) {
  DataSet* ds = host.add_dataset("WORK", "T", kVars, kRows);
  ReadRecord rr = read_record_for(ds);
  rr.request = kReadRequestNext;
  rr.flags = kReadFlagDirect | 0x3;
  EXPECT_EQ(ds->routines->read_op(&rr), 0);
  ASSERT_NE(rr.delivered, nullptr);
  EXPECT_EQ(static_cast<const double*>(rr.delivered)[0], 1.0);
  EXPECT_EQ(static_cast<const double*>(rr.delivered)[2], 3.0);
  EXPECT_EQ(rr.flags, kReadFlagDirect | 0x3);  // a read keeps 0x40
  EXPECT_EQ(ds->current, nullptr);
  EXPECT_EQ(host.read_count(ds), 0u);
  EXPECT_EQ(host.calls().back().name, "read_op");
  EXPECT_EQ(host.calls().back().vector, -1);
}

// At the end of the data read_op clears only kReadFlagDirect, keeping the 0x3 bits, and nulls the
// delivered pointer, which is set non-null beforehand so the clearing shows.
TEST_F(DataSetTest, ReadOpAtTheEndClearsOnlyTheReadFlag) {
  DataSet* ds = host.add_dataset("WORK", "E", kVars, {});
  ReadRecord rr = read_record_for(ds);
  rr.request = kReadRequestNext;
  rr.flags = kReadFlagDirect | 0x3;
  rr.delivered = &rr;
  EXPECT_EQ(ds->routines->read_op(&rr), 0);
  EXPECT_EQ(rr.flags, 0x3u);
  EXPECT_EQ(rr.delivered, nullptr);
}

// An unknown request code still returns 0; the host only logs an error naming the code.
TEST_F(DataSetTest, ReadOpReportsAnUnexpectedRequestCode) {
  DataSet* ds = host.add_dataset("WORK", "T", kVars, kRows);
  ReadRecord rr = read_record_for(ds);
  rr.request = 12;
  rr.flags = kReadFlagDirect;
  EXPECT_EQ(ds->routines->read_op(&rr), 0);
  EXPECT_TRUE(has_error("request 12")) << all_errors();
}

TEST_F(DataSetTest, ReadRoutinesGivenAnUnknownDataSetEndTheStep) {
  DataSet* ds = host.add_dataset("WORK", "T", kVars, kRows);
  // A copy with the same contents is not one of the host's data sets; reading through it ends the
  // step with a host error.
  DataSet stranger = *ds;
  ModuleReader reader(&stranger);
  const zol::StepResult r =
      host.run_step([&] { reader.next(); });
  EXPECT_EQ(r.end, zol::StepEnd::host_error);
  EXPECT_NE(r.error.find("not one of the host's data sets"), std::string::npos)
      << r.error;
}

TEST_F(DataSetTest, RewindStartsTheDataSetAgain) {
  zol::DataSetOptions o = with_mode(zol::ReadMode::next);
  // The count starts at 5, so three reads give 8; rewind restores the starting count, clears
  // current and delivers the first row again.
  o.read_count_start = 5;
  DataSet* ds = host.add_dataset("WORK", "T", kVars, kRows, o);
  ModuleReader reader(ds);
  while (reader.next() != nullptr) {
  }
  EXPECT_EQ(host.read_count(ds), 8u);
  host.rewind(ds);
  EXPECT_EQ(host.read_count(ds), 5u);
  EXPECT_EQ(ds->current, nullptr);
  void* first = reader.next();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(static_cast<const double*>(first)[0], 1.0);
}

TEST_F(DataSetTest, GeneratedDataSetsReadMillionsFromOneRowBuffer) {
  // Two million rows: the sum of 0 to n - 1 is n(n - 1)/2, about 2e12, well under 2^53, so both
  // running sums are exact and the equalities need no tolerance.
  constexpr uint64_t kCount = 2000000;
  zol::DataSetOptions o = with_mode(zol::ReadMode::next);
  DataSet* ds = host.add_generated(
      "WORK", "GEN", {"i", "half"}, kCount,
      [](uint64_t index, double* row) {
        row[0] = double(index);
        row[1] = double(index) / 2;
      },
      o);
  // With the log capped at 10 entries, call_count still sees all 2,000,001 reads, one more than
  // the rows for the read that finds the end.
  host.set_call_log_limit(10);
  ModuleReader reader(ds);
  uint64_t n = 0;
  double sum = 0, half_sum = 0;
  const void* buffer = nullptr;
  for (void* obs = reader.next(); obs != nullptr; obs = reader.next()) {
    if (buffer == nullptr) buffer = obs;
    // A generated data set refills one row buffer, so every observation arrives at the same
    // address.
    ASSERT_EQ(obs, buffer);
    const double* row = static_cast<const double*>(obs);
    ASSERT_EQ(row[0], double(n));
    sum += row[0];
    half_sum += row[1];
    ++n;
  }
  EXPECT_EQ(n, kCount);
  EXPECT_EQ(sum, double(kCount) * double(kCount - 1) / 2);
  EXPECT_EQ(half_sum, sum / 2);
  EXPECT_EQ(host.read_count(ds), kCount);
  EXPECT_EQ(host.calls().size(), 10u);
  EXPECT_EQ(host.call_count("host_read_next"), int64_t(kCount) + 1);
}

TEST_F(DataSetTest, BadTablesAreRefused) {
  // Refused tables: three values for two names, names that differ only in case, an empty name, no
  // variables at all, a failure configured with the success status 0, a null generator, and
  // rewinding a data set the host does not hold.
  EXPECT_THROW(host.add_dataset("L", "D", {"a", "b"}, {1, 2, 3}),
               std::invalid_argument);
  EXPECT_THROW(host.add_dataset("L", "D", {"a", "A"}, {1, 2}),
               std::invalid_argument);
  EXPECT_THROW(host.add_dataset("L", "D", {"a", ""}, {1, 2}),
               std::invalid_argument);
  EXPECT_THROW(host.add_dataset("L", "D", {}, {1}), std::invalid_argument);
  zol::DataSetOptions failing_with_success;
  failing_with_success.fail_at = 1;
  failing_with_success.fail_status = 0;
  EXPECT_THROW(host.add_dataset("L", "D", {"a"}, {1, 2}, failing_with_success),
               std::invalid_argument);
  EXPECT_THROW(host.add_generated("L", "G", {"a"}, 3, nullptr),
               std::invalid_argument);
  DataSet other{};
  EXPECT_THROW(host.rewind(&other), std::invalid_argument);
}

// Expected contents of the two name items: the 10-byte library area, and the data-set name's
// length and 36-byte text.
struct InfoCase {
  const char* label;
  std::string library, name;
  std::string item11;     // 10 bytes
  int16_t length;
  std::string text;       // 36 bytes
  std::string display;
};

class DataSetInfoTest : public HostTest,
                        public ::testing::WithParamInterface<InfoCase> {};

TEST_P(DataSetInfoTest, ItemsAreBlankPaddedAndCutToTheirAreas) {
  const InfoCase& c = GetParam();
  DataSet* ds = host.add_dataset(c.library, c.name, {"a"}, {});
  // Each area sits between guard bytes that must stay as they are.
  struct {
    uint8_t before[8];
    char item11[10];
    uint8_t after[8];
  } a11;
  struct {
    uint8_t before[8];
    DataSetName item12;
    uint8_t after[8];
  } a12;
  // Filling both structs with 0xEE before the calls lets any byte written outside an item's area
  // show up.
  std::memset(&a11, 0xEE, sizeof a11);
  std::memset(&a12, 0xEE, sizeof a12);
  EXPECT_EQ(host_dataset_info(ds, kItemLibraryName, a11.item11), 0);
  EXPECT_EQ(host_dataset_info(ds, kItemDataSetName, &a12.item12), 0);
  EXPECT_EQ(std::string(a11.item11, 10), c.item11);
  // The length is the number of name characters kept, at most 36, and the text is blank-padded to
  // 36.
  EXPECT_EQ(a12.item12.length, c.length);
  EXPECT_EQ(std::string(a12.item12.text, 36), c.text);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(a11.before[i], 0xEE);
    EXPECT_EQ(a11.after[i], 0xEE);
    EXPECT_EQ(a12.before[i], 0xEE);
  }
  // DataSetName is 38 bytes; its padding up to 40 and the guard stay.
  const uint8_t* tail = reinterpret_cast<const uint8_t*>(&a12.item12) + 38;
  for (const uint8_t* p = tail; p < a12.after + 8; ++p) EXPECT_EQ(*p, 0xEE);
  EXPECT_EQ(host.dataset_display_name(ds), c.display);
}

// Names longer than their areas are cut, 18 library characters to 10 and 44 name characters to 36,
// and the display name joins the cut forms with a dot; empty names give all-blank areas, length 0
// and an empty display name.
INSTANTIATE_TEST_SUITE_P(
    All, DataSetInfoTest,
    ::testing::Values(
        InfoCase{"plain", "WORK", "CLASS", "WORK      ", 5,
                 "CLASS" + std::string(31, ' '), "WORK.CLASS"},
        InfoCase{"long_names", "LIBRARYNAMETOOLONG",
                 std::string(40, 'N') + "TAIL", "LIBRARYNAM", 36,
                 std::string(36, 'N'), "LIBRARYNAM." + std::string(36, 'N')},
        InfoCase{"exact_fit", "ABCDEFGHIJ", std::string(36, 'Z'), "ABCDEFGHIJ",
                 36, std::string(36, 'Z'), "ABCDEFGHIJ." + std::string(36, 'Z')},
        InfoCase{"empty", "", "", std::string(10, ' '), 0,
                 std::string(36, ' '), ""}),
    [](const ::testing::TestParamInfo<InfoCase>& info) {
      return std::string(info.param.label);
    });

TEST_F(DataSetTest, UnknownInfoItemsAndAreasAreReported) {
  DataSet* ds = host.add_dataset("WORK", "T", kVars, kRows);
  char area[64];
  // Item 13 is not one the host serves: a non-zero return and an error naming it.
  EXPECT_NE(host_dataset_info(ds, 13, area), 0);
  EXPECT_TRUE(has_error("item 13")) << all_errors();
  // A null area is not just reported: inside a step it ends the step with a host error.
  const zol::StepResult r =
      host.run_step([ds] { host_dataset_info(ds, kItemLibraryName, nullptr); });
  EXPECT_EQ(r.end, zol::StepEnd::host_error);
}

// Look-up ignores case and compares only the first `length` characters: "heightx" with 6 finds
// height, but "heigh" with 5 finds nothing, since the whole name must match. A length of 0 or -1,
// or an absent name, gives 0, and the call itself returns 0 throughout.
TEST_F(DataSetTest, FindVariableGivesOneBasedNumbersOrZero) {
  DataSet* ds = host.add_dataset("WORK", "T", {"height", "_TYPE_", "w"}, {});
  struct Case {
    const char* name;
    int32_t length;
    int32_t expected;
  } cases[] = {
      {"height", 6, 1}, {"_TYPE_", 6, 2}, {"_type_", 6, 2}, {"W", 1, 3},
      {"heightx", 6, 1},  // only `length` characters count
      {"heigh", 5, 0},    {"_NAME_", 6, 0}, {"w", 0, 0}, {"w", -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t found = -99;
    EXPECT_EQ(host_find_variable(ds, c.name, c.length, &found), 0);
    EXPECT_EQ(found, c.expected);
  }
  EXPECT_EQ(host.variable_number(ds, "HEIGHT"), 1);
  EXPECT_EQ(host.variable_number(ds, "nope"), 0);
  // The first logged call is the first look-up, with the name logged in quotes and the length as
  // given.
  const zol::CallRecord& call = host.calls()[0];
  EXPECT_EQ(call.name, "host_find_variable");
  EXPECT_EQ(call.args[1], "\"height\"");
  EXPECT_EQ(call.args[2], "6");
  EXPECT_EQ(call.args[4], "0");
}

TEST_F(DataSetTest, BlockRowsIsAHintTheTestsSet) {
  EXPECT_EQ(host_block_rows(), zol::kDefaultBlockRows);
  // The host hands the hint back exactly as set, negative, zero and INT32_MIN included, with no
  // clamping.
  for (int32_t rows : {-500, 0, 1, 1000, INT32_MIN}) {
    host.set_block_rows(rows);
    EXPECT_EQ(host_block_rows(), rows);
  }
}

// The default hint spreads the rows of a block over the sets of an L1 cache
// with 64 sets of 64-byte lines: the values one observation stores, one per
// row at the same position, fall in as many distinct sets as there are rows
// up to 64 rows, wherever in the first line the block starts.
TEST(DefaultBlockRows, OneObservationsValuesFallInDistinctCacheSets) {
  constexpr uint64_t kLine = 64, kSets = 64;
  const uint64_t row_bytes = uint64_t(zol::kDefaultBlockRows) * 8;
  // Every 8-byte-aligned start within the first line, and positions at the row start, inside the
  // first line and far into the row.
  for (uint64_t start = 0; start < kLine; start += 8) {
    for (uint64_t position : {uint64_t(0), uint64_t(7), uint64_t(4000)}) {
      std::set<uint64_t> sets;
      for (uint64_t row = 0; row < kSets; ++row) {
        // Byte offset b falls in line b / 64 and so in set (b / 64) mod 64; row r's value at a
        // position sits at start + r x row_bytes + position x 8.
        sets.insert((start + row * row_bytes + position * 8) / kLine % kSets);
      }
      EXPECT_EQ(sets.size(), kSets) << "start " << start << " position "
                                    << position;
    }
  }
}

TEST_F(DataSetTest, ADataSetWithAnOpenViewCannotBeRemoved) {
  DataSet* ds = host.add_dataset("WORK", "T", kVars, kRows);
  ObservationView* view = nullptr;
  host_view_open(ds, 1, &view);
  // An open view holds the data set: removal throws until the view is closed, and after removal
  // the host no longer knows it.
  EXPECT_THROW(host.remove_dataset(ds), std::logic_error);
  host_view_close(view);
  host.remove_dataset(ds);
  EXPECT_THROW(host.rewind(ds), std::invalid_argument);
}

}  // namespace
}  // namespace zol_test

namespace zol_test {
namespace {

// A stream handing out kRows-like rows in batches of the sizes given, then
// the end; or throwing at batch `fail_at`.
class BatchStream : public zol::RowStream {
 public:
  // The stream hands out consecutive slices of rows, width values per row, with batch i holding
  // sizes[i] rows; a fail_at of -1 never matches a batch index.
  BatchStream(std::vector<double> rows, std::size_t width,
              std::vector<uint64_t> sizes, int fail_at = -1)
      : rows_(std::move(rows)), width_(width), sizes_(std::move(sizes)),
        fail_at_(fail_at) {}
  zol::RowBatch next_batch() override {
    // The failure check comes before the end check, so a stream can fail at any batch index up to
    // its number of batches.
    if (int(batches_) == fail_at_) throw std::runtime_error("disk on fire");
    // An empty batch marks the end; batches_ is not advanced, so every later call returns the end
    // again and batches() stays at the number of real batches.
    if (batches_ == sizes_.size()) return {};
    zol::RowBatch b{rows_.data() + offset_ * width_, sizes_[batches_++]};
    // offset_ counts rows, so the next batch starts offset_ x width_ values into rows_.
    offset_ += b.count;
    return b;
  }
  std::size_t batches() const { return batches_; }

 private:
  std::vector<double> rows_;
  std::size_t width_;
  std::vector<uint64_t> sizes_;
  int fail_at_;
  std::size_t batches_ = 0;
  uint64_t offset_ = 0;
};

// Reads until the end, collecting width doubles from each delivered row.
std::vector<double> rows_read(ModuleReader& reader, std::size_t width) {
  std::vector<double> seen;
  for (void* obs = reader.next(); obs != nullptr; obs = reader.next()) {
    const double* row = static_cast<const double*>(obs);
    seen.insert(seen.end(), row, row + width);
  }
  return seen;
}

// Every mode, with and without the call log (the direct path serves only
// when the log is full), reads a stream's rows across batch ends exactly as
// an in-memory data set's; the stream is asked once past its end.
TEST(StreamedDataSet, DeliversTheRowsOfEveryBatchInOrder) {
  for (zol::ReadMode mode :
       {zol::ReadMode::direct, zol::ReadMode::notify, zol::ReadMode::next}) {
    for (std::size_t log_limit : {std::size_t(0), std::size_t(1) << 16}) {
      zol::Host host;
      host.set_call_log_limit(log_limit);
      // g_host_services is pointed at this iteration's host and cleared at the end, since each
      // iteration makes a new host.
      g_host_services = host.services();
      // Sizes {1, 2}: the first batch holds row 1 and the second rows 2 and 3, so the second read
      // crosses a batch end.
      BatchStream stream(kRows, 3, {1, 2});
      zol::DataSetOptions o;
      o.read_mode = mode;
      DataSet* ds = host.add_streamed("WORK", "S", kVars, stream, o);
      ModuleReader reader(ds);
      EXPECT_EQ(rows_read(reader, 3), kRows);
      EXPECT_EQ(host.read_count(ds), 3u);
      EXPECT_EQ(stream.batches(), 2u);
      EXPECT_EQ(reader.next(), nullptr);
      if (mode != zol::ReadMode::next) {
        // Five read_op calls: three rows, the end read inside rows_read, and the extra read after
        // it.
        EXPECT_EQ(host.call_count("read_op"), 5);
      }
      // A stream cannot be started again, so rewinding a streamed data set throws.
      EXPECT_THROW(host.rewind(ds), std::logic_error);
      g_host_services = nullptr;
    }
  }
}

TEST(StreamedDataSet, AFailingStreamEndsTheStepAsAReadError) {
  zol::Host host;
  g_host_services = host.services();
  // With fail_at 1 the one-row first batch is delivered, then asking for the second batch throws.
  BatchStream stream(kRows, 3, {1, 2}, 1);
  DataSet* ds = host.add_streamed("WORK", "S", kVars, stream);
  ModuleReader reader(ds);
  int rows = 0;
  const zol::StepResult r = host.run_step([&] {
    while (reader.next() != nullptr) ++rows;
  });
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(r.end, zol::StepEnd::read_error);
  // The exception's text is carried into the step's error, after the observation number and
  // data-set name.
  EXPECT_NE(r.error.find("reading observation 2 of WORK.S: disk on fire"),
            std::string::npos)
      << r.error;
  // A streamed data set with no variables is refused, as a table with none is.
  EXPECT_THROW(host.add_streamed("WORK", "N", {}, stream),
               std::invalid_argument);
  g_host_services = nullptr;
}

// The direct path keeps the checks that matter: a record naming another
// data set, known or not, goes through the full check.
TEST(StreamedDataSet, TheCachedDataSetIsCheckedOnEveryChange) {
  zol::Host host;
  // A limit of 0 keeps the log full from the start, so the direct path serves these reads.
  host.set_call_log_limit(0);
  g_host_services = host.services();
  DataSet* a = host.add_dataset("WORK", "A", kVars, kRows);
  DataSet* b = host.add_dataset("WORK", "B", kVars, {10, 11, 12});
  ModuleReader ra(a);
  ModuleReader rb(b);
  EXPECT_EQ(static_cast<const double*>(ra.next())[0], 1.0);
  EXPECT_EQ(static_cast<const double*>(rb.next())[0], 10.0);
  // Interleaved readers keep their own places: a's second read gives its second row, starting at
  // 4, even after b has read.
  EXPECT_EQ(static_cast<const double*>(ra.next())[0], 4.0);
  DataSet stranger = *a;
  ModuleReader rs(&stranger);
  const zol::StepResult r = host.run_step([&] { rs.next(); });
  EXPECT_EQ(r.end, zol::StepEnd::host_error);
  g_host_services = nullptr;
}

}  // namespace
}  // namespace zol_test
