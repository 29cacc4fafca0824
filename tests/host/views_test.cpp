// Views: their record, the two destinations of an entry, the mover and
// host_view_fetch paths, bit-exact moves, and bad arguments.
#include "tests/host/host_test_util.h"

namespace zol_test {
namespace {

using ::testing::ElementsAre;

// A signalling NaN (quiet bit clear) and a negative quiet NaN with payload.
constexpr uint64_t kSignallingNan = 0x7FF0000000000001ull;
constexpr uint64_t kQuietNanPayload = 0xFFF8DEADBEEF1234ull;
constexpr uint64_t kFill = 0x1111111111111111ull;

class ViewTest : public HostTest {
 protected:
  DataSet* make(bool direct_mover) {
    zol::DataSetOptions o;
    o.direct_mover = direct_mover;
    return host.add_dataset("WORK", "V", {"a", "b", "c"},
                            doubles_from_bits({bits(1.5), bits(2.5), bits(3.5),
                                               kSignallingNan, bits(-0.0),
                                               kQuietNanPayload}),
                            o);
  }

  // Reads observations through the module's steps and fetches each into
  // `dest` and `block`, returning what arrived as bit patterns.
  struct Fetched {
    uint64_t dest[2];
    uint64_t block[6];
  };

  // A view: variable 3 to dest[0], variable 1 to dest[1], variable 2 to
  // base + 8 and variable 3 to base + 0.
  ObservationView* open_view(DataSet* ds, Fetched& f) {
    ObservationView* view = nullptr;
    EXPECT_EQ(host_view_open(ds, 4, &view), 0);
    EXPECT_EQ(host_view_add(view, 3, 0, &f.dest[0]), 0);
    EXPECT_EQ(host_view_add(view, 1, 999, &f.dest[1]), 0);  // address wins
    EXPECT_EQ(host_view_add(view, 2, 8, nullptr), 0);
    EXPECT_EQ(host_view_add(view, 3, 0, nullptr), 0);
    EXPECT_EQ(host_view_ready(view), 0);
    return view;
  }
};

TEST_F(ViewTest, TheRecordNamesSourceMoverAndFlags) {
  for (bool direct : {true, false}) {
    SCOPED_TRACE(direct);
    DataSet* ds = make(direct);
    ObservationView* view = nullptr;
    ASSERT_EQ(host_view_open(ds, 2, &view), 0);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->source, ds);
    ASSERT_NE(view->mover, nullptr);
    EXPECT_NE(view->mover->run, nullptr);
    EXPECT_EQ(view->view_flags & kViewDirectMover, direct ? 1u : 0u);
    EXPECT_EQ(host.open_views(), 1);
    EXPECT_EQ(host_view_close(view), 0);
    EXPECT_EQ(host.open_views(), 0);
  }
}

// With the call log full the mover and read_op take their direct paths
// after the first call; the values arrive the same.
TEST_F(ViewTest, BothPathsStoreAtTheAddressOrAtBasePlusOffsetBitForBit) {
  for (std::size_t log_limit : {std::size_t(0), std::size_t(1) << 16})
  for (bool direct : {true, false}) {
    SCOPED_TRACE(direct ? "mover" : "host_view_fetch");
    SCOPED_TRACE(log_limit);
    host.clear_logs();
    host.set_call_log_limit(log_limit);
    DataSet* ds = make(direct);
    Fetched f;
    std::fill(std::begin(f.dest), std::end(f.dest), kFill);
    std::fill(std::begin(f.block), std::end(f.block), kFill);
    ObservationView* view = open_view(ds, f);
    ModuleReader reader(ds, view);
    std::vector<Fetched> seen;
    // Under the module's control word a signalling NaN that passed through
    // the FPU would raise invalid operation and end the step.
    const zol::StepResult r = host.run_step([&] {
      set_control_word(kModuleControl);
      int32_t column = 0;
      while (reader.next() != nullptr) {
        reader.fetch(&f.block[column * 2]);
        seen.push_back(f);
        ++column;
      }
    });
    ASSERT_EQ(r.end, zol::StepEnd::returned) << r.error;
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].dest[0], bits(3.5));
    EXPECT_EQ(seen[0].dest[1], bits(1.5));
    EXPECT_THAT(seen[0].block, ElementsAre(bits(3.5), bits(2.5), kFill, kFill,
                                           kFill, kFill));
    EXPECT_EQ(seen[1].dest[0], kQuietNanPayload);
    EXPECT_EQ(seen[1].dest[1], kSignallingNan);
    EXPECT_THAT(seen[1].block,
                ElementsAre(bits(3.5), bits(2.5), kQuietNanPayload,
                            bits(-0.0), kFill, kFill));
    // The path taken: the mover runs directly, or the host fetches.
    EXPECT_EQ(host.call_count("view_mover"), direct ? 2 : 0);
    EXPECT_EQ(host.call_count("host_view_fetch"), direct ? 0 : 2);
    EXPECT_EQ(host_view_close(view), 0);
    EXPECT_TRUE(host.errors().empty()) << all_errors();
  }
}

// The mover's direct path checks what it needs: a closed view, or a null
// base for an offset entry, go through the full check and end the step.
TEST_F(ViewTest, TheDirectMoverStillRefusesWhatIsUnsafe) {
  host.set_call_log_limit(0);
  for (bool close_it : {true, false}) {
    DataSet* ds = make(true);
    Fetched f;
    ObservationView* view = open_view(ds, f);
    ModuleReader reader(ds, view);
    const zol::StepResult r = host.run_step([&] {
      ASSERT_NE(reader.next(), nullptr);
      reader.fetch(f.block);  // checked once, then cached
      if (close_it) host_view_close(view);
      reader.fetch(close_it ? f.block : nullptr);
    });
    EXPECT_EQ(r.end, zol::StepEnd::host_error);
    EXPECT_NE(r.error.find(close_it ? "is closed" : "the base is null"),
              std::string::npos)
        << r.error;
  }
}

TEST_F(ViewTest, FetchWithoutACurrentObservationGoesThroughTheHost) {
  DataSet* ds = make(true);
  Fetched f;
  ObservationView* view = open_view(ds, f);
  // No read yet: the module's fetch step takes host_view_fetch, which finds
  // nothing to fetch and ends the step.
  ModuleReader reader(ds, view);
  const zol::StepResult r = host.run_step([&] { reader.fetch(f.block); });
  EXPECT_EQ(r.end, zol::StepEnd::host_error);
  EXPECT_NE(r.error.find("no current observation"), std::string::npos)
      << r.error;
  EXPECT_EQ(host.call_count("host_view_fetch"), 1);
}

// A bad use of a view, run inside a step.
struct BadCase {
  const char* label;
  // Opens or uses views on `ds`; `guard` surrounds the only memory it gives
  // the host as a destination.
  void (*use)(DataSet* ds, double* target);
  const char* error_part;
};

void past_capacity(DataSet* ds, double* target) {
  ObservationView* view = nullptr;
  host_view_open(ds, 1, &view);
  host_view_add(view, 1, 0, target);
  host_view_add(view, 2, 0, target);
}

void zero_capacity(DataSet* ds, double* target) {
  ObservationView* view = nullptr;
  host_view_open(ds, 0, &view);
  host_view_add(view, 1, 0, target);
}

void variable_zero(DataSet* ds, double* target) {
  ObservationView* view = nullptr;
  host_view_open(ds, 2, &view);
  host_view_add(view, 0, 0, target);
}

void variable_past_the_end(DataSet* ds, double* target) {
  ObservationView* view = nullptr;
  host_view_open(ds, 2, &view);
  host_view_add(view, 4, 0, target);
}

void width_four(DataSet* ds, double* target) {
  ObservationView* view = nullptr;
  host_view_open(ds, 2, &view);
  call_host<int32_t>(kVectorDataSet, kSlotViewAdd, view, 1, 0,
                     static_cast<void*>(target), 4, 4, 0, 0);
}

void negative_offset(DataSet* ds, double*) {
  ObservationView* view = nullptr;
  host_view_open(ds, 2, &view);
  host_view_add(view, 1, -8, nullptr);
}

void null_base(DataSet* ds, double*) {
  ObservationView* view = nullptr;
  host_view_open(ds, 2, &view);
  host_view_add(view, 1, 0, nullptr);
  host_view_ready(view);
  ModuleReader reader(ds);
  reader.next();
  host_view_fetch(view, nullptr);
}

void fetch_before_ready(DataSet* ds, double* target) {
  ObservationView* view = nullptr;
  host_view_open(ds, 2, &view);
  host_view_add(view, 1, 0, target);
  ModuleReader reader(ds);
  reader.next();
  host_view_fetch(view, nullptr);
}

void add_after_ready(DataSet* ds, double* target) {
  ObservationView* view = nullptr;
  host_view_open(ds, 2, &view);
  host_view_ready(view);
  host_view_add(view, 1, 0, target);
}

void unknown_view(DataSet*, double* target) {
  ObservationView fake{};
  host_view_add(&fake, 1, 0, target);
}

void fetch_after_close(DataSet* ds, double* target) {
  ObservationView* view = nullptr;
  host_view_open(ds, 2, &view);
  host_view_add(view, 1, 0, target);
  host_view_ready(view);
  host_view_close(view);
  ModuleReader reader(ds, view);
  reader.next();
  reader.fetch(nullptr);
}

void open_unknown_data_set(DataSet*, double*) {
  DataSet stranger{};
  ObservationView* view = nullptr;
  host_view_open(&stranger, 2, &view);
}

class BadViewTest : public HostTest,
                    public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadViewTest, IsAClearHostErrorThatEndsTheStepAndWritesNothing) {
  const BadCase& c = GetParam();
  DataSet* ds = host.add_dataset("WORK", "V", {"a", "b", "c"}, {1, 2, 3});
  double guard[3] = {from_bits(kFill), from_bits(kFill), from_bits(kFill)};
  const zol::StepResult r = host.run_step([&] {
    c.use(ds, &guard[1]);
    ADD_FAILURE() << "the step went on";
  });
  EXPECT_EQ(r.end, zol::StepEnd::host_error);
  EXPECT_NE(r.error.find(c.error_part), std::string::npos) << r.error;
  for (double g : guard) EXPECT_EQ(bits(g), kFill);
  EXPECT_EQ(host.open_views(), 0);
  EXPECT_TRUE(has_error(c.error_part));
}

INSTANTIATE_TEST_SUITE_P(
    All, BadViewTest,
    ::testing::Values(
        BadCase{"past_capacity", &past_capacity,
                "entry 2 is past the view's capacity of 1"},
        BadCase{"zero_capacity", &zero_capacity,
                "entry 1 is past the view's capacity of 0"},
        BadCase{"variable_zero", &variable_zero,
                "variable number 0 is not one of the data set's 3 variables"},
        BadCase{"variable_past_the_end", &variable_past_the_end,
                "variable number 4"},
        BadCase{"width_four", &width_four, "width 4"},
        BadCase{"negative_offset", &negative_offset, "negative offset -8"},
        BadCase{"null_base", &null_base, "the base is null"},
        BadCase{"fetch_before_ready", &fetch_before_ready,
                "before host_view_ready"},
        BadCase{"add_after_ready", &add_after_ready, "already ready"},
        BadCase{"unknown_view", &unknown_view, "is not a view the host opened"},
        BadCase{"fetch_after_close", &fetch_after_close, "is closed"},
        BadCase{"unknown_data_set", &open_unknown_data_set,
                "not one of the host's data sets"}),
    [](const ::testing::TestParamInfo<BadCase>& info) {
      return std::string(info.param.label);
    });

TEST_F(ViewTest, OutsideAStepABadEntryOnlyFails) {
  DataSet* ds = make(true);
  ObservationView* view = nullptr;
  host_view_open(ds, 1, &view);
  EXPECT_NE(host_view_add(view, 9, 0, nullptr), 0);
  EXPECT_TRUE(has_error("variable number 9"));
  EXPECT_EQ(host_view_close(view), 0);
}

TEST_F(ViewTest, ClosingTwiceOrClosingAStrangerIsReportedAndTheStepGoesOn) {
  DataSet* ds = make(true);
  ObservationView fake{};
  const zol::StepResult r = host.run_step([&] {
    ObservationView* view = nullptr;
    host_view_open(ds, 1, &view);
    EXPECT_EQ(host_view_close(view), 0);
    EXPECT_NE(host_view_close(view), 0);
    EXPECT_NE(host_view_close(&fake), 0);
  });
  EXPECT_EQ(r.end, zol::StepEnd::returned);
  EXPECT_TRUE(r.leaks.empty());
  EXPECT_TRUE(has_error("already closed")) << all_errors();
  EXPECT_TRUE(has_error("is not a view the host opened")) << all_errors();
}

}  // namespace
}  // namespace zol_test
