// The blocked accumulation pass:
//  (1) each observation is fetched into the next free column of the block
//      (and its analysis values into obs_values) and screened in the order
//      frequency, weight, analysis values; a skipped observation leaves the
//      column free, so the next one is fetched over it;
//  (2) a frequency is floored in the block; an observation is kept only with
//      a finite frequency whose floor is at least 1, a finite weight above 0
//      and finite analysis values;
//  (3) every finite frequency above 0 is added to freq_read_total before it
//      is floored; weight x floored frequency of every observation whose
//      frequency and weight passed goes to weight_read_total;
//  (4) the first kept observation is the provisional centre of the whole
//      pass (corrected requests);
//  (5) at a full block and at the end of the data the block's counts and
//      weights are added with host_vsum and host_vmul, the block is centred
//      (centre - value) and handed to one accumulation kernel, which adds its
//      sums to means and its crossproducts to csscp;
//  (6) an observation beyond the 2147483647th ends the request with 108:
//      the counts could not hold it.
//
// Accuracy comes from the fixed provisional centre and the extended partial
// sums of each block, not from a second pass over the data: the data are read
// once, and the running totals are corrected once in finalisation.
#include "engine/request.h"

#include "hostcall/host_calls.h"
#include "kernels/block_kernels.h"
#include "kernels/finite.h"
#include "kernels/x87.h"

namespace moxdrel {
namespace {

// total + value, added in extended precision and rounded once on the store.
inline void add_to(double& total, long double value) {
  total = static_cast<double>(static_cast<long double>(total) + value);
}

inline bool is_finite(const double& value) {
  return has_nonfinite(&value, 1) == 0;
}

// A finite double without fraction bits: its floor is itself, bit for bit
// (-0 included), so the rounding toward minus infinity and its two changes
// of the control word are left out for it.
inline bool is_integral(double value) {
  uint64_t bits;
  __builtin_memcpy(&bits, &value, sizeof bits);
  const int32_t exponent = static_cast<int32_t>((bits >> 52) & 0x7FF) - 1023;
  if (exponent >= 52) return true;
  if (exponent < 0) return (bits << 1) == 0;
  return (bits & ((uint64_t{1} << (52 - exponent)) - 1)) == 0;
}

// (1) to (4) for the observation just fetched into column `column`; true when
// it is kept.
bool screen(RequestState& state, int32_t column) {
  long double f = 1.0L;
  if (state.has_freq) {
    double& freq = state.freq_row[column];
    if (!is_finite(freq)) {
      state.nbad_weight += 1;
      return false;
    }
    if (freq > 0.0) add_to(state.freq_read_total, freq);  // (3)
    if (!is_integral(freq)) {                              // (2)
      freq = static_cast<double>(floor_extended(freq));
    }
    if (!(freq > 0.0)) {
      state.nbad_weight += 1;
      return false;
    }
    f = freq;
  }
  if (state.has_weight) {
    const double w = state.weight_row[column];
    if (!is_finite(w) || !(w > 0.0)) {
      state.nbad_weight += 1;
      return false;
    }
    add_to(state.weight_read_total, f * static_cast<long double>(w));  // (3)
  }
  if (has_nonfinite(state.obs_values, state.nvar)) {
    state.nmiss += 1;
    return false;
  }
  return true;
}

// (5) The block is full or the data have ended.
void end_block(RequestState& state, int32_t count) {
  const double* kernel_weights = nullptr;
  if (state.has_freq) {
    add_to(*state.nobs, host_vsum(state.freq_row, count));
    if (state.has_weight) {
      // freq_row becomes f x w, the weight the kernel applies.
      host_vmul(state.freq_row, state.freq_row, state.weight_row, count);
      add_to(*state.sumwt, host_vsum(state.freq_row, count));
    } else {
      *state.sumwt = *state.nobs;
    }
    kernel_weights = state.freq_row;
  } else {
    add_to(*state.nobs, static_cast<long double>(count));
    if (state.has_weight) {
      add_to(*state.sumwt, host_vsum(state.weight_row, count));
      kernel_weights = state.weight_row;
    } else {
      *state.sumwt = *state.nobs;
    }
  }

  if (state.centered) {
    center_block(state.block, state.nvar, count, state.block_rows,
                 state.stddevs);
  }
  if (state.weighted) {
    accumulate_block_weighted(state.block, state.nvar, count,
                              state.block_rows, kernel_weights, state.means,
                              state.csscp);
  } else {
    accumulate_block(state.block, state.nvar, count, state.block_rows,
                     state.means, state.csscp);
  }
}

// The view of the blocked pass: each analysis value goes both to obs_values
// and to its row of the block; frequency and weight only to their rows.
void open_block_view(RequestState& state) {
  const uint32_t row_bytes = static_cast<uint32_t>(state.block_rows) * 8u;
  host_view_open(state.dataset, state.nvar + state.ncols, &state.view);
  for (int32_t i = 0; i < state.nvar; i++) {
    host_view_add(state.view, state.analysis_vars[i], 0, &state.obs_values[i]);
  }
  for (int32_t i = 0; i < state.nvar; i++) {
    host_view_add(state.view, state.analysis_vars[i],
                  static_cast<int32_t>(static_cast<uint32_t>(i) * row_bytes),
                  nullptr);
  }
  if (state.has_freq) {
    host_view_add(state.view, state.freq_var,
                  static_cast<int32_t>(static_cast<uint32_t>(state.nvar) * row_bytes),
                  nullptr);
  }
  if (state.has_weight) {
    host_view_add(state.view, state.weight_var,
                  static_cast<int32_t>(static_cast<uint32_t>(state.ncols - 1) * row_bytes),
                  nullptr);
  }
  host_view_ready(state.view);
}

}  // namespace

int32_t run_blocked_pass(RequestState& state) {
  state.freq_row = state.has_freq ? state.block + state.nvar * state.block_rows
                                  : nullptr;
  state.weight_row = state.has_weight
                         ? state.block + (state.ncols - 1) * state.block_rows
                         : nullptr;

  check_type_and_name(state);
  open_block_view(state);
  zero_outputs(state);

  bool first_pending = true;
  state.current_obs = read_next_observation(state);
  while (state.current_obs != nullptr) {
    int32_t count = 0;
    while (state.current_obs != nullptr && count < state.block_rows) {
      if (state.nobs_read == kMaxObservations) {  // (6)
        return refuse_too_many_observations(state, Pass::blocked);
      }
      fetch_observation(state, state.block + count);
      state.nobs_read += 1;
      if (screen(state, count)) {
        count += 1;
        state.nobs_used += 1;
        if (state.centered && first_pending) {  // (4)
          for (int32_t i = 0; i < state.nvar; i++) {
            state.stddevs[i] = state.obs_values[i];
          }
        }
        first_pending = false;
      }
      state.current_obs = read_next_observation(state);
    }
    end_block(state, count);
  }
  return finalize(state, Pass::blocked);
}

}  // namespace moxdrel
