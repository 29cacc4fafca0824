// Finalisation, shared by both passes:
//  (1) the block is released (blocked pass);
//  (2) the summary is filled before any check, so it is there also when the
//      request fails;
//  (3) skipped observations are reported once, missing values (message 3)
//      before unusable frequencies or weights (message 4);
//  (4) no observations (5), no positive weight (6) or too few observations
//      for the degrees of freedom (7) refuse the request with 108, the first
//      that holds; so does a divisor that is not above 0 (8);
//  (4a) a variance-definition code the divisor does not know is printed and
//      ends the host's step; should the host return, the divisor is 0 and
//      the request is refused as in (4);
//  (5) a corrected request subtracts s.s'/W once from the crossproducts of
//      the deviations and adds the centre back to the means;
//  (6) a standard deviation negligible against its mean is set to 0, and
//      otherwise a mean negligible against its standard deviation;
//  (7) the crossproducts become correlations in place, their roots go to
//      obs_values;
//  (8) the view is closed on every way out.
//
// Conditions are collected by the pass and reported here, in a fixed order.
#include "engine/request.h"
#include "hostcall/host_calls.h"
#include "kernels/correlation.h"
#include "kernels/divisor.h"
#include "kernels/x87.h"
#include "moxdrel/messages.h"
#include "moxdrel/packed_matrix.h"

namespace moxdrel {
namespace {

constexpr int32_t kAbortCode = 9999;
constexpr int32_t kAbortSub = -1;

// (2) Slots 0, 2 and 4 total what was read, 1, 3 and 5 what was kept.
void fill_summary(RequestState& state) {
  double* stats = state.stats;
  stats[0] = static_cast<double>(state.nobs_read);
  stats[1] = static_cast<double>(state.nobs_used);
  stats[2] = state.has_freq ? state.freq_read_total : stats[0];
  stats[3] = *state.nobs;
  stats[4] = state.has_weight ? state.weight_read_total : stats[2];
  stats[5] = *state.sumwt;
}

// (4) Returns the message number that refuses the data, or 0.
int32_t refusal(const RequestState& state) {
  if (state.nobs_read <= 0) return kMsgNoObservations;
  if (!(*state.sumwt > 0.0)) return kMsgNoPositiveWeight;
  // The mean takes one degree of freedom from a corrected request.
  const double threshold = state.centered ? 1.0 : 0.0;
  if (*state.nobs == threshold) return kMsgTooFewObservations;
  return 0;
}

// The divisor for the request's code. (4a) An unknown code is printed and
// the host's step ended; the host does not return here, and if it should,
// the divisor is 0.
long double divisor_or_end_step(const RequestState& state) {
  long double divisor = 0;
  if (!variance_divisor(state.vardef, *state.nobs,
                        static_cast<double>(1 - state.uncorrected),
                        *state.sumwt, &divisor)) {
    host_print("ERROR: impossible vardef, was %8s.", state.vardef);
    host_abort(kAbortCode, kAbortSub);
    return 0;
  }
  return divisor;
}

// (5) Row by row through the triangle; the product of the two sums is formed
// first, then divided by the sum of weights, then subtracted, all extended.
void correct_for_mean(RequestState& state) {
  const long double sumwt = *state.sumwt;
  for (int32_t i = 0; i < state.nvar; i++) state.obs_values[i] = state.stddevs[i];
  int32_t k = 0;
  for (int32_t j = 0; j < state.nvar; j++) {
    for (int32_t i = 0; i <= j; i++, k++) {
      const long double product =
          static_cast<long double>(state.means[i]) * state.means[j];
      state.csscp[k] = static_cast<double>(state.csscp[k] - product / sumwt);
    }
  }
}

// Means and standard deviations, variable by variable. Each assignment is a
// store, so each rounds to double once.
void form_moments(RequestState& state, Pass pass) {
  const long double divisor = *state.divisor;
  const long double sumwt = *state.sumwt;
  for (int32_t j = 0; j < state.nvar; j++) {
    const int32_t dj = packed_index(j, j);
    if (state.csscp[dj] > 0.0) {
      state.stddevs[j] = static_cast<double>(
          sqrt_extended(state.csscp[dj] / divisor));
    } else {
      state.stddevs[j] = 0.0;
    }

    state.means[j] = static_cast<double>(state.means[j] / sumwt);
    if (state.centered) {
      // The blocked pass summed centre - value, the other pass value - centre.
      const long double centre = state.obs_values[j];
      state.means[j] = static_cast<double>(
          pass == Pass::blocked ? centre - state.means[j]
                                : centre + state.means[j]);
    }

    // (6) At most one of the two is zeroed; two zeros stay as they are.
    const long double m = __builtin_fabsl(state.means[j]);
    const long double s = state.stddevs[j];
    const long double k = kRelativeTolerance;
    if (!(s >= k * m)) {
      state.stddevs[j] = 0.0;
      state.csscp[dj] = 0.0;
    } else if (!(m >= k * s)) {
      state.means[j] = 0.0;
    }
  }
}

}  // namespace

int32_t refuse_too_many_observations(RequestState& state, Pass pass) {
  if (pass == Pass::blocked) {
    host_free(state.block);
    state.block = nullptr;
  }
  host_print("ERROR: the data set has more than %s observations, more than "
             "a count holds; no result is formed.",
             "2147483647");
  state.result_code = kResultNoResult;
  host_view_close(state.view);
  return state.result_code;
}

int32_t finalize(RequestState& state, Pass pass) {
  // (1)
  if (pass == Pass::blocked) {
    host_free(state.block);
    state.block = nullptr;
  }
  if (state.stats != nullptr) fill_summary(state);

  // (3)
  if (state.nmiss > 0) {
    message_about_data(state, kMsgMissingValues, state.nmiss, state.nobs_read);
  }
  if (state.nbad_weight > 0) {
    message_about_data(state, kMsgBadWeights, state.nbad_weight,
                       state.nobs_read);
  }

  // (4)
  if (const int32_t number = refusal(state)) {
    state.result_code = kResultNoResult;
    if (number == kMsgTooFewObservations) {
      message_about_data(state, number, state.centered ? 2 : 1);
    } else {
      message_about_data(state, number);
    }
  } else {
    const long double divisor = divisor_or_end_step(state);
    *state.divisor = static_cast<double>(divisor);
    if (!(divisor > 0.0L)) {
      state.result_code = kResultNoResult;
      message_about_data(state, kMsgDivisorNotPositive);
    } else {
      if (state.centered) correct_for_mean(state);  // (5)
      form_moments(state, pass);
      csscp_to_correlation(state.nvar, state.csscp, state.obs_values);  // (7)
    }
  }

  host_view_close(state.view);  // (8)
  return state.result_code;
}

}  // namespace moxdrel
