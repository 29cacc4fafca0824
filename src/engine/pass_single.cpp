// The observation-at-a-time pass, for a budget that holds no block of two
// observations. It allocates nothing:
//  (1) its view has nvar + 2 entries, all with absolute addresses: the
//      analysis values to obs_values, frequency and weight to obs_freq and
//      obs_weight, which are 1.0 before each fetch;
//  (2) a frequency that is not finite becomes 0, any other is floored; a
//      weight that is not finite becomes 0; an observation is kept only with
//      both above 0 and finite analysis values, screened in that order;
//  (3) when weight x frequency would exceed the largest double (a weight
//      above 1.0 only), message 30 ends the request with 108 and only the
//      view is closed;
//  (4) the first kept observation is the provisional centre; each kept
//      observation adds w.d to means and w.d.d' to csscp, d = x - c, through
//      host_vaxpy and host_packed_rank1;
//  (5) the same read totals as the blocked pass are kept, so the summary
//      means the same after either pass;
//  (6) an observation beyond the 2147483647th ends the request with 108:
//      the counts could not hold it.
//
// Like the blocked pass this is a fixed-shift method: the centre is fixed by
// the first kept observation and the sums are corrected once, in
// finalisation; it is neither a running-mean update nor a second pass.
#include "engine/request.h"
#include "hostcall/host_calls.h"
#include "kernels/finite.h"
#include "kernels/x87.h"
#include "moxdrel/messages.h"

namespace moxdrel {
namespace {

constexpr double kLargestDouble = 1.7976931348623157e308;

inline void add_to(double& total, long double value) {
  total = static_cast<double>(static_cast<long double>(total) + value);
}

// (1)
void open_single_view(RequestState& state) {
  host_view_open(state.dataset, state.nvar + 2, &state.view);
  for (int32_t i = 0; i < state.nvar; i++) {
    host_view_add(state.view, state.analysis_vars[i], 0, &state.obs_values[i]);
  }
  if (state.has_freq) host_view_add(state.view, state.freq_var, 0, &state.obs_freq);
  if (state.has_weight) {
    host_view_add(state.view, state.weight_var, 0, &state.obs_weight);
  }
  host_view_ready(state.view);
}

}  // namespace

int32_t run_single_pass(RequestState& state) {
  check_type_and_name(state);
  open_single_view(state);
  zero_outputs(state);

  state.current_obs = read_next_observation(state);
  for (; state.current_obs != nullptr;
       state.current_obs = read_next_observation(state)) {
    if (state.nobs_read == kMaxObservations) {  // (6)
      return refuse_too_many_observations(state, Pass::single);
    }
    state.obs_weight = 1.0;
    state.obs_freq = 1.0;
    state.nobs_read += 1;
    fetch_observation(state, nullptr);

    // (2)
    if (has_nonfinite(&state.obs_freq, 1)) {
      state.obs_freq = 0.0;
    } else {
      if (state.has_freq && state.obs_freq > 0.0) {
        add_to(state.freq_read_total, state.obs_freq);  // (5)
      }
      state.obs_freq = static_cast<double>(floor_extended(state.obs_freq));
    }
    if (has_nonfinite(&state.obs_weight, 1)) state.obs_weight = 0.0;
    if (!(state.obs_freq > 0.0 && state.obs_weight > 0.0)) {
      state.nbad_weight += 1;
      continue;
    }

    // (3) Compared in extended precision.
    const long double w = state.obs_weight;
    const long double f = state.obs_freq;
    if (w > 1.0L && f > kLargestDouble / w) {
      host_message(kMessageGroup, kMsgWeightOverflow, state.obs_freq,
                   state.obs_weight);
      state.result_code = kResultNoResult;
      host_view_close(state.view);
      return state.result_code;
    }
    state.obs_weight = static_cast<double>(w * f);
    if (state.has_weight) add_to(state.weight_read_total, w * f);  // (5)

    if (has_nonfinite(state.obs_values, state.nvar)) {
      state.nmiss += 1;
      continue;
    }

    // (4)
    state.nobs_used += 1;
    if (state.centered) {
      if (*state.nobs == 0.0) {
        for (int32_t i = 0; i < state.nvar; i++) {
          state.stddevs[i] = state.obs_values[i];
        }
      }
      host_vaxpy(state.obs_values, state.stddevs, state.nvar, -1.0);
    }
    host_packed_rank1(state.obs_values, state.nvar, state.obs_weight,
                      state.csscp);
    host_vaxpy(state.means, state.obs_values, state.nvar, state.obs_weight);
    add_to(*state.nobs, state.obs_freq);
    add_to(*state.sumwt, state.obs_weight);
  }
  return finalize(state, Pass::single);
}

}  // namespace moxdrel
