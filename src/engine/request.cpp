// The request and its set-up:
//  (1) the analysis, frequency and weight variables come from the host's
//      variable lists; only the first entry of a frequency or weight list is
//      used;
//  (2) the two name items of the data set are fetched once, for messages;
//  (3) the block holds as many observations as the host's block-length hint
//      allows, halved on each refusal of the allocator; without a block of
//      two or more observations the request reads one observation at a time;
//  (4) a data set with both _TYPE_ and _NAME_ draws message 1 and is read as
//      it stands;
//  (5) the outputs and counters are zeroed once the pass's view is ready.
#include "engine/request.h"

#include "hostcall/host_calls.h"
#include "kernels/x87.h"
#include "moxdrel/messages.h"
#include "moxdrel/packed_matrix.h"

namespace moxdrel {
namespace {

// The byte count of a block must fit the allocator's 32-bit size and the
// row count a signed 32-bit integer; anything larger counts as a refusal.
constexpr uint64_t kMaxBlockBytes = 0xFFFFFFFFu;
constexpr uint32_t kMaxBlockRows = 0x7FFFFFFFu;

// (3) Asks for ncols x 8 x rows bytes, halving rows on each refusal, while
// rows is 2 or more. The hint is used by magnitude; its most negative value
// has no 32-bit signed magnitude, so the magnitude is taken unsigned.
void size_block(RequestState& state) {
  const int32_t hint = host_block_rows();
  uint32_t rows = hint < 0 ? 0u - static_cast<uint32_t>(hint)
                           : static_cast<uint32_t>(hint);
  for (; rows >= 2; rows /= 2) {
    const uint64_t bytes = static_cast<uint64_t>(static_cast<uint32_t>(state.ncols)) *
                           8u * rows;
    if (bytes > kMaxBlockBytes || rows > kMaxBlockRows) continue;
    void* memory = host_alloc(static_cast<uint32_t>(bytes));
    if (memory != nullptr) {
      state.block = static_cast<double*>(memory);
      state.block_rows = static_cast<int32_t>(rows);
      return;
    }
  }
}

}  // namespace

// (4) _NAME_ is looked up only when _TYPE_ was found.
void check_type_and_name(RequestState& state) {
  int32_t found = 0;
  host_find_variable(state.dataset, "_TYPE_", 6, &found);
  if (found > 0) {
    host_find_variable(state.dataset, "_NAME_", 6, &found);
    if (found > 0) message_about_data(state, kMsgTypeAndName);
  }
}

// (5) stddevs, obs_values and stats are left as they are.
void zero_outputs(RequestState& state) {
  *state.nobs = 0.0;
  *state.sumwt = 0.0;
  for (int32_t i = 0; i < state.nvar; i++) state.means[i] = 0.0;
  const int32_t elements = packed_index(state.nvar, 0);
  for (int32_t k = 0; k < elements; k++) state.csscp[k] = 0.0;
  state.nobs_read = 0;
  state.nmiss = 0;
  state.nbad_weight = 0;
  state.nobs_used = 0;
  state.result_code = 0;
}

int32_t MOXDREL_CDECL compute_csscp(
    DataSet* dataset, VariableLists* var_lists, int32_t analysis_list,
    int32_t freq_list, int32_t weight_list, int32_t uncorrected,
    double* csscp, double* means, double* stddevs, double* obs_values,
    const char* vardef, double* divisor, double* sumwt, double* nobs,
    double* stats) {
  // The module's control word, the caller's flags cleared first; then the
  // precision flag, so that exact arithmetic runs at full speed.
  X87ControlGuard fpu;
  x87_set_precision_flag();

  RequestState state{};
  state.dataset = dataset;
  state.csscp = csscp;
  state.means = means;
  state.stddevs = stddevs;
  state.obs_values = obs_values;
  state.vardef = vardef;
  state.divisor = divisor;
  state.sumwt = sumwt;
  state.nobs = nobs;
  state.stats = stats;
  state.uncorrected = uncorrected;

  state.freq_read_total = 0.0;
  state.weight_read_total = 0.0;

  // (2)
  host_dataset_info(dataset, kItemLibraryName, state.dataset_item11);
  host_dataset_info(dataset, kItemDataSetName, &state.dataset_item12);

  state.read_record.data_set = dataset;

  // (1)
  const VariableList* lists = var_lists->lists;
  state.nvar = lists[analysis_list].var_count;
  state.analysis_vars = lists[analysis_list].var_numbers;
  state.has_freq = lists[freq_list].var_count > 0;
  if (state.has_freq) state.freq_var = lists[freq_list].var_numbers[0];
  state.has_weight = lists[weight_list].var_count > 0;
  if (state.has_weight) state.weight_var = lists[weight_list].var_numbers[0];
  state.weighted = state.has_freq || state.has_weight;
  state.centered = uncorrected == 0;
  state.ncols = state.nvar + (state.has_freq ? 1 : 0) + (state.has_weight ? 1 : 0);

  size_block(state);
  return state.block != nullptr ? run_blocked_pass(state)
                                : run_single_pass(state);
}

}  // namespace moxdrel
