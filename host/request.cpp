// One compute_csscp request through the module's entry 2, run as a step.
//
//  (1) The variable lists sit at distinct indexes of a six-entry table:
//      frequency 0, analysis 2, weight 5. Entries 1, 3 and 4 hold one
//      variable number that no data set has, so a request that reads the
//      wrong entry draws a host error instead of plausible results.
//  (2) Every output area is followed by a guard of signalling-NaN patterns,
//      checked after the call; a guard that changed is reported in
//      StepResult::overruns.
//  (3) The outputs start out holding a quiet-NaN pattern that no computation
//      yields, so stats and divisor show whether the module wrote them.
//  (4) The pass is blocked when the allocator granted a block during the
//      step; block_rows is then the granted byte count / (ncols * 8).
#include <cstring>
#include <stdexcept>

#include "host/host_internal.h"
#include "moxdrel/packed_matrix.h"

namespace zol {

namespace {

constexpr uint64_t kGuardBits = 0x7FF4C0DE5EED0A11ull;
constexpr uint64_t kUnwrittenBits = 0xFFF80BAD0BAD0BADull;
constexpr std::size_t kGuardDoubles = 4;
constexpr int32_t kListCount = 6;
constexpr int32_t kFreqList = 0;
constexpr int32_t kAnalysisList = 2;
constexpr int32_t kWeightList = 5;

uint64_t bits_of(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Writes a bit pattern without passing it through a double value: on i686 a
// double returned by value travels through the FPU, which quietens a
// signalling NaN such as the guard pattern.
void store_bits(double* at, uint64_t b) { std::memcpy(at, &b, sizeof b); }

// An output area of `n` doubles that starts out unwritten, with a guard
// behind it.
class GuardedArea {
 public:
  GuardedArea(const char* name, std::size_t n)
      : name_(name), n_(n), storage_(n + kGuardDoubles) {
    for (std::size_t i = 0; i < storage_.size(); ++i) {
      store_bits(&storage_[i], i < n ? kUnwrittenBits : kGuardBits);
    }
  }
  double* data() { return storage_.data(); }
  std::vector<double> values() const {
    return std::vector<double>(storage_.begin(), storage_.begin() + n_);
  }
  bool written(std::size_t i) const {
    return bits_of(storage_[i]) != kUnwrittenBits;
  }
  void check(std::vector<std::string>& overruns) const {
    for (std::size_t i = n_; i < storage_.size(); ++i) {
      if (bits_of(storage_[i]) != kGuardBits) {
        overruns.push_back(std::string(name_) + " (" + std::to_string(n_) +
                           " doubles) was written past its end");
        return;
      }
    }
  }

 private:
  const char* name_;
  std::size_t n_;
  std::vector<double> storage_;
};

// A request's variable numbers, each list in its order.
struct RequestNumbers {
  std::vector<int32_t> analysis, freq, weight;
};

// The numbers of the request's names in `ds`. Throws std::invalid_argument
// for a name the data set lacks, extra frequency variables without a first
// one, or more analysis variables than a packed matrix holds.
RequestNumbers request_numbers(const detail::HostDataSet& ds,
                               const CsscpRequest& request) {
  auto number_of = [&](const std::string& name, const char* role) {
    const int32_t v = detail::lookup(ds, name.data(), name.size());
    if (v == 0) {
      throw std::invalid_argument("run_csscp: data set " + ds.display +
                                  " has no variable '" + name + "' (" + role +
                                  ")");
    }
    return v;
  };
  RequestNumbers numbers;
  for (const std::string& name : request.variables) {
    numbers.analysis.push_back(number_of(name, "analysis variable"));
  }
  if (!request.freq.empty()) {
    numbers.freq.push_back(number_of(request.freq, "frequency"));
  }
  if (!request.extra_freq.empty() && request.freq.empty()) {
    throw std::invalid_argument(
        "run_csscp: extra frequency variables without a frequency variable");
  }
  for (const std::string& name : request.extra_freq) {
    numbers.freq.push_back(number_of(name, "frequency list"));
  }
  if (!request.weight.empty()) {
    numbers.weight.push_back(number_of(request.weight, "weight"));
  }
  if (numbers.analysis.size() > std::size_t(moxdrel::kMaxPackedOrder)) {
    throw std::invalid_argument(
        "run_csscp: " + std::to_string(numbers.analysis.size()) +
        " analysis variables; a packed matrix holds at most " +
        std::to_string(moxdrel::kMaxPackedOrder));
  }
  return numbers;
}

// (1) The table of variable lists over `numbers`, which must outlive it.
class ListTable {
 public:
  ListTable(RequestNumbers& numbers, int32_t variable_count)
      : decoy_{variable_count + 1000}, lists_(kListCount) {
    for (moxdrel::VariableList& list : lists_) {
      list.reserved1 = 0xDEADBEEF;
      list.var_count = 1;
      list.reserved2 = 0xDEADBEEF;
      list.var_numbers = decoy_.data();
    }
    set(kAnalysisList, numbers.analysis);
    set(kFreqList, numbers.freq);
    set(kWeightList, numbers.weight);
    table_.lists = lists_.data();
  }
  ListTable(const ListTable&) = delete;
  ListTable& operator=(const ListTable&) = delete;
  moxdrel::VariableLists* table() { return &table_; }

 private:
  void set(int32_t index, std::vector<int32_t>& numbers) {
    lists_[index].var_count = int32_t(numbers.size());
    lists_[index].var_numbers =
        numbers.empty() ? decoy_.data() : numbers.data();
  }

  std::vector<int32_t> decoy_;
  std::vector<moxdrel::VariableList> lists_;
  moxdrel::VariableLists table_{};
};

// (2), (3) The request's output areas for `nvar` analysis variables.
struct OutputAreas {
  explicit OutputAreas(std::size_t nvar)
      : csscp("csscp", std::size_t(moxdrel::packed_index(int32_t(nvar), 0))),
        means("means", nvar),
        stddevs("stddevs", nvar),
        obs_values("obs_values", nvar) {}

  // Adds every area written past its end to `overruns`.
  void check(std::vector<std::string>& overruns) const {
    for (const GuardedArea* area : {&csscp, &means, &stddevs, &obs_values,
                                    &divisor, &sumwt, &nobs, &stats}) {
      area->check(overruns);
    }
  }

  // What the module left, into `outcome`; stats only when asked for and
  // written.
  void read_into(CsscpOutcome& outcome, bool want_stats) const {
    outcome.nobs = nobs.values()[0];
    outcome.sumwt = sumwt.values()[0];
    outcome.divisor_written = divisor.written(0);
    outcome.divisor = outcome.divisor_written ? divisor.values()[0] : 0.0;
    outcome.means = means.values();
    outcome.stddevs = stddevs.values();
    outcome.obs_values = obs_values.values();
    outcome.csscp = csscp.values();
    bool stats_written = false;
    for (std::size_t i = 0; i < 6; ++i) stats_written |= stats.written(i);
    if (want_stats && stats_written) {
      std::array<double, 6> s{};
      const std::vector<double> v = stats.values();
      std::copy(v.begin(), v.end(), s.begin());
      outcome.stats = s;
    }
  }

  GuardedArea csscp;
  GuardedArea means;
  GuardedArea stddevs;
  GuardedArea obs_values;
  GuardedArea divisor{"divisor", 1};
  GuardedArea sumwt{"sumwt", 1};
  GuardedArea nobs{"nobs", 1};
  GuardedArea stats{"stats", 6};
};

}  // namespace

CsscpOutcome Host::run_csscp(Module& module, moxdrel::DataSet* data_set,
                             const CsscpRequest& request) {
  detail::HostDataSet* ds = impl_->find_dataset(data_set);
  if (ds == nullptr) {
    throw std::invalid_argument("run_csscp: " + detail::arg_ptr(data_set) +
                                " is not one of this host's data sets");
  }
  RequestNumbers numbers = request_numbers(*ds, request);
  ListTable lists(numbers, int32_t(ds->variables.size()));
  const std::size_t nvar = numbers.analysis.size();
  OutputAreas areas(nvar);
  const std::string vardef = request.vardef;

  rewind(data_set);
  const std::size_t messages_before = impl_->messages.size();
  const std::size_t printed_before = impl_->printed.size();
  const moxdrel::ComputeCsscpFn compute = module.compute();
  int32_t result = 0;
  double* stats_area = request.want_stats ? areas.stats.data() : nullptr;
  CsscpOutcome outcome;
  outcome.step = run_step([&] {
    result = compute(data_set, lists.table(), kAnalysisList, kFreqList,
                     kWeightList, request.uncorrected ? 1 : 0,
                     areas.csscp.data(), areas.means.data(),
                     areas.stddevs.data(), areas.obs_values.data(),
                     vardef.c_str(), areas.divisor.data(), areas.sumwt.data(),
                     areas.nobs.data(), stats_area);
  });
  if (outcome.step.end == StepEnd::returned) outcome.result = result;

  areas.check(outcome.step.overruns);
  for (const std::string& overrun : outcome.step.overruns) {
    impl_->note_error("overrun: " + overrun);
  }

  // (4) which pass ran.
  const std::size_t ncols = nvar + (numbers.freq.empty() ? 0 : 1) +
                            (numbers.weight.empty() ? 0 : 1);
  if (!impl_->step_grants.empty()) {
    outcome.pass = Pass::blocked;
    outcome.block_rows =
        ncols == 0 ? 0 : int32_t(impl_->step_grants.front() / (ncols * 8));
  } else {
    outcome.pass = Pass::single;
    outcome.block_rows = 0;
  }

  outcome.messages.assign(impl_->messages.begin() + messages_before,
                          impl_->messages.end());
  outcome.printed.assign(impl_->printed.begin() + printed_before,
                         impl_->printed.end());
  areas.read_into(outcome, request.want_stats);
  return outcome;
}

}  // namespace zol
