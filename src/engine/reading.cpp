// Observation reading, shared by both passes:
//  (1) the next-observation step goes through host_read_next when the data
//      set's mode has bit 0, and reads directly through the data set's read
//      routine otherwise;
//  (2) a direct read sets request 11 and flag 0x40 first; a failed read, or
//      any read when mode bit 1 is set, is finished by host_read_notify while
//      flag 0x40 is still set;
//  (3) a completed direct read adds 1 to the 64-bit read count (while flag
//      0x40 is still set) and makes the delivered observation current;
//  (4) the fetch step runs the view's mover itself when the view allows it
//      and the source has a current observation, and asks host_view_fetch
//      otherwise.
#include "engine/request.h"
#include "hostcall/host_calls.h"

namespace moxdrel {

void* read_next_observation(RequestState& state) {
  ReadRecord& record = state.read_record;
  if (record.data_set == nullptr) return nullptr;

  // (1)
  if (record.data_set->mode & kModeReadNext) {
    host_read_next(&record);
    return record.data_set->next_current;
  }

  // (2) The data set is always the one the record names at that moment.
  record.request = kReadRequestNext;
  record.flags |= kReadFlagDirect;
  const int32_t status = record.data_set->routines->read_op(&record);
  DataSet* data_set = record.data_set;
  if (data_set == nullptr) return nullptr;
  data_set->last_status = status;

  if (status != 0 || (data_set->mode & kModeNotifyAll)) {
    if (record.flags & kReadFlagDirect) {
      host_read_notify(&record, data_set->last_status);
    }
  } else {
    // (3) The count carries from its low word into its high word.
    if (record.flags & kReadFlagDirect) {
      data_set->read_count_low += 1;
      if (data_set->read_count_low == 0) data_set->read_count_high += 1;
    }
    data_set->current = record.delivered;
  }
  data_set = record.data_set;
  return data_set == nullptr ? nullptr : data_set->current;
}

void fetch_observation(RequestState& state, void* base) {
  ObservationView* view = state.view;
  if (view == nullptr) return;
  // (4)
  if ((view->view_flags & kViewDirectMover) && view->source->current != nullptr) {
    view->mover_base = base;
    view->mover_obs = view->source->current;
    view->mover->run(view->mover);
  } else {
    host_view_fetch(view, base);
  }
}

}  // namespace moxdrel
