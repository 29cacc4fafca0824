// The statistics request compute_csscp and the state one request holds.
//
// A request runs set-up, one accumulation pass and finalisation, then returns
// 0 or 108. Nothing is carried over to the next request: all state lives in
// RequestState, on the caller's stack, and in the caller's output areas.
#ifndef MOXDREL_ENGINE_REQUEST_H
#define MOXDREL_ENGINE_REQUEST_H

#include <cstdint>

#include "hostcall/host_calls.h"
#include "moxdrel/host_services.h"
#include "moxdrel/messages.h"
#include "moxdrel/records.h"

namespace moxdrel {

// Entry 2 of the image information: fifteen one-word arguments.
int32_t MOXDREL_CDECL compute_csscp(
    DataSet* dataset, VariableLists* var_lists, int32_t analysis_list,
    int32_t freq_list, int32_t weight_list, int32_t uncorrected,
    double* csscp, double* means, double* stddevs, double* obs_values,
    const char* vardef, double* divisor, double* sumwt, double* nobs,
    double* stats);

// Which pass ran: it decides the sign of the deviations that finalisation
// sees (centre - value after the blocked pass, value - centre after the
// observation-at-a-time pass) and whether there is a block to release.
enum class Pass { blocked, single };

struct RequestState {
  // The arguments.
  DataSet* dataset;
  double* csscp;      // PackedMatrix of order nvar
  double* means;
  double* stddevs;    // the provisional centre during a corrected pass
  double* obs_values;
  const char* vardef;
  double* divisor;
  double* sumwt;
  double* nobs;
  double* stats;      // six doubles, or null
  int32_t uncorrected;

  // The variables.
  int32_t nvar;
  const int32_t* analysis_vars;
  bool has_freq;
  int32_t freq_var;
  bool has_weight;
  int32_t weight_var;
  bool weighted;
  bool centered;
  int32_t ncols;

  // The blocked pass's block: ncols rows of block_rows doubles, variable-major.
  int32_t block_rows;
  double* block;
  double* freq_row;
  double* weight_row;

  // Reading.
  ObservationView* view;
  ReadRecord read_record;
  void* current_obs;

  // The observation-at-a-time pass's view destinations.
  double obs_freq;
  double obs_weight;

  // The data-set name arguments of every message about the data set.
  uint8_t dataset_item11[kItemLibraryNameSize];
  DataSetName dataset_item12;

  // Counters and totals of the pass.
  int32_t nobs_read;
  int32_t nmiss;
  int32_t nbad_weight;
  int32_t nobs_used;
  double freq_read_total;
  double weight_read_total;

  int32_t result_code;
};

// Observation reading.
void* read_next_observation(RequestState& state);
void fetch_observation(RequestState& state, void* base);

// Set-up shared by both passes.
void check_type_and_name(RequestState& state);
void zero_outputs(RequestState& state);

// Issues message `number` of group 230 with the 32-bit counts given and the
// data-set name arguments last.
template <typename... Counts>
void message_about_data(RequestState& state, int32_t number, Counts... counts) {
  host_message(kMessageGroup, number, static_cast<int32_t>(counts)...,
               static_cast<const void*>(state.dataset_item11),
               static_cast<int32_t>(state.dataset_item12.length),
               static_cast<const char*>(state.dataset_item12.text));
}

// The counts are signed 32-bit. nobs_read is the largest of them, and it
// stops here: a data set with more observations than a count holds is not
// read past this many; the request prints why and is refused with 108.
constexpr int32_t kMaxObservations = 0x7FFFFFFF;

// The passes; each ends in finalisation and returns the result code.
int32_t run_blocked_pass(RequestState& state);
int32_t run_single_pass(RequestState& state);
int32_t finalize(RequestState& state, Pass pass);
// Ends a request whose data set holds more than kMaxObservations: the block
// is released, the line printed and the view closed; returns 108.
int32_t refuse_too_many_observations(RequestState& state, Pass pass);

}  // namespace moxdrel

#endif  // MOXDREL_ENGINE_REQUEST_H
