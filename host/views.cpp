// Observation views: host_view_open, host_view_add, host_view_ready,
// host_view_fetch, host_view_close and the view's mover.
//
//  (1) A view is a HostView whose front is the ObservationView record: source
//      is the data set, mover the view's mover record, view_flags bit 0 set
//      when the data set allows the direct mover.
//  (2) An entry names a variable (1-based), and either an address, where a
//      fetch stores the value, or an offset from the fetch base. Width and
//      length must be 8 and the two last words 0. An entry past the capacity,
//      an unknown variable, another width, or an offset entry fetched with a
//      null base ends the step: the host never stores where it was not told
//      to.
//  (3) Values move as 8-byte patterns through integer registers, never
//      through the FPU, so a signalling NaN arrives as it was and raises
//      nothing under the caller's control word.
//  (4) Closing a view twice, or a view the host does not know, is reported
//      and otherwise ignored.
#include <cstring>
#include <stdexcept>

#include "host/host_internal.h"

namespace zol {
namespace detail {

using namespace moxdrel;

namespace {

constexpr int32_t kValueWidth = 8;

HostView* view_or_fail(HostState& host, const void* record,
                       const char* routine) {
  HostView* view = host.find_view(record);
  if (view == nullptr) {
    host.fail(StepEnd::host_error, std::string(routine) + ": " +
                                       arg_ptr(record) +
                                       " is not a view the host opened");
  } else if (view->closed) {
    host.fail(
        StepEnd::host_error,
        std::string(routine) + ": " + host.describe_view(*view) + " is closed");
    view = nullptr;
  }
  return view;
}

}  // namespace

int32_t MOXDREL_CDECL host_view_open(DataSet* data_set, int32_t capacity,
                                     ObservationView** out) {
  return serve([&](HostState& host) {
    host.log_service(kRoutineViewOpen, [&] {
      return std::vector<std::string>{arg_ptr(data_set), arg_int(capacity),
                                      arg_ptr(out)};
    });
    HostDataSet* ds = host.find_dataset(data_set);
    if (ds == nullptr || out == nullptr || capacity < 0) {
      host.fail(StepEnd::host_error,
                "host_view_open(" + arg_ptr(data_set) + ", " +
                    std::to_string(capacity) + ", " + arg_ptr(out) + "): " +
                    (ds == nullptr    ? "not one of the host's data sets"
                     : out == nullptr ? "null result address"
                                      : "negative capacity"));
      return kStatusFailed;
    }
    auto view = std::make_unique<HostView>();
    view->host = &host;
    view->data_set = ds;
    view->capacity = capacity;
    view->entries.reserve(std::size_t(capacity));
    view->step = host.in_step ? host.step_id : 0;
    view->mover.view = view.get();
    view->mover.head.run = host.view_mover_routine;
    view->record.source = &ds->record;
    view->record.mover = &view->mover.head;
    view->record.view_flags = ds->options.direct_mover ? kViewDirectMover : 0;
    *out = &view->record;
    host.views[&view->record] = std::move(view);
    return kStatusOk;
  });
}

int32_t MOXDREL_CDECL host_view_add(ObservationView* record, int32_t variable,
                                    int32_t offset, void* address,
                                    int32_t width, int32_t length,
                                    int32_t zero1, int32_t zero2) {
  return serve([&](HostState& host) {
    host.log_service(kRoutineViewAdd, [&] {
      return std::vector<std::string>{
          arg_ptr(record), arg_int(variable), arg_int(offset), arg_ptr(address),
          arg_int(width),  arg_int(length),   arg_int(zero1),  arg_int(zero2)};
    });
    HostView* view = view_or_fail(host, record, "host_view_add");
    if (view == nullptr) return kStatusFailed;
    const std::string where = "host_view_add on " + host.describe_view(*view);
    const int32_t nvars = int32_t(view->data_set->variables.size());
    std::string problem;
    if (view->ready) {
      problem = "the view is already ready";
    } else if (int32_t(view->entries.size()) >= view->capacity) {
      problem = "entry " + std::to_string(view->entries.size() + 1) +
                " is past the view's capacity of " +
                std::to_string(view->capacity);
    } else if (variable < 1 || variable > nvars) {
      problem = "variable number " + std::to_string(variable) +
                " is not one of the data set's " + std::to_string(nvars) +
                " variables";
    } else if (width != kValueWidth || length != kValueWidth) {
      problem = "width " + std::to_string(width) + " and length " +
                std::to_string(length) + " where the host moves 8-byte values";
    } else if (zero1 != 0 || zero2 != 0) {
      problem = "the last two arguments must be 0";
    } else if (address == nullptr && offset < 0) {
      problem = "negative offset " + std::to_string(offset);
    }
    if (!problem.empty()) {
      host.fail(StepEnd::host_error, where + ": " + problem);
      return kStatusFailed;
    }
    view->entries.push_back(ViewEntry{variable, offset, address});
    if (address == nullptr) view->addressed = false;
    return kStatusOk;
  });
}

int32_t MOXDREL_CDECL host_view_ready(ObservationView* record) {
  return serve([&](HostState& host) {
    host.log_service(kRoutineViewReady,
                     [&] { return std::vector<std::string>{arg_ptr(record)}; });
    HostView* view = view_or_fail(host, record, "host_view_ready");
    if (view == nullptr) return kStatusFailed;
    view->runs.clear();
    for (const ViewEntry& entry : view->entries) {
      const bool based = entry.address == nullptr;
      const std::size_t from = std::size_t(entry.variable - 1) * kValueWidth;
      const uintptr_t to =
          based ? static_cast<uintptr_t>(static_cast<uint32_t>(entry.offset))
                : reinterpret_cast<uintptr_t>(entry.address);
      const uintptr_t base_mask = based ? ~uintptr_t{0} : uintptr_t{0};
      if (!view->runs.empty()) {
        MoveRun& run = view->runs.back();
        const uintptr_t last = run.to + (run.count - 1) * run.to_step;
        if (run.base_mask == base_mask &&
            run.from + run.count * kValueWidth == from &&
            (run.count == 1 || last + run.to_step == to)) {
          if (run.count == 1) run.to_step = to - run.to;
          run.count += 1;
          continue;
        }
      }
      view->runs.push_back(MoveRun{from, to, base_mask, 0, 1});
    }
    view->ready = true;
    return kStatusOk;
  });
}

int32_t MOXDREL_CDECL host_view_fetch(ObservationView* record, void* base) {
  return serve([&](HostState& host) {
    host.log_service(kRoutineViewFetch, [&] {
      return std::vector<std::string>{arg_ptr(record), arg_ptr(base)};
    });
    HostView* view = view_or_fail(host, record, "host_view_fetch");
    if (view == nullptr) return kStatusFailed;
    const void* obs = view->data_set->record.current;
    if (obs == nullptr) {
      host.fail(StepEnd::host_error,
                "host_view_fetch on " + host.describe_view(*view) +
                    ": the data set has no current observation");
      return kStatusFailed;
    }
    return host.move_values(*view, obs, base) ? kStatusOk : kStatusFailed;
  });
}

int32_t MOXDREL_CDECL host_view_close(ObservationView* record) {
  return serve([&](HostState& host) {
    host.log_service(kRoutineViewClose,
                     [&] { return std::vector<std::string>{arg_ptr(record)}; });
    HostView* view = host.find_view(record);
    if (view == nullptr) {
      host.note_error("host_view_close: " + arg_ptr(record) +
                      " is not a view the host opened");
      return kStatusFailed;
    }
    if (view->closed) {
      host.note_error("host_view_close: " + host.describe_view(*view) +
                      " is already closed");
      return kStatusFailed;
    }
    host.close_view(*view);
    return kStatusOk;
  });
}

namespace {

// Copies the entries' 8-byte patterns in the order they were added; the
// view has been checked and is ready. One pass over the joined runs: a run
// of values for consecutive addresses (one copy when it does not overlap the
// observation), or one value per row of a block.
inline void copy_values(const HostView& view, const void* obs, void* base) {
  const uint8_t* row = static_cast<const uint8_t*>(obs);
  const uintptr_t base_bits = reinterpret_cast<uintptr_t>(base);
  for (const MoveRun& run : view.runs) {
    // Locals, so that the stores need not be feared to change the run.
    const uint8_t* from = row + run.from;
    const uint8_t* const end = from + std::size_t(run.count) * kValueWidth;
    const uintptr_t step = run.to_step;
    uintptr_t to = run.to + (run.base_mask & base_bits);
    const uintptr_t bytes = uintptr_t(end - from);
    const uintptr_t source = reinterpret_cast<uintptr_t>(from);
    if (step == kValueWidth && (to + bytes <= source || source + bytes <= to)) {
      std::memcpy(reinterpret_cast<void*>(to), from, bytes);
      continue;
    }
    for (; from != end; from += kValueWidth, to += step) {
      uint64_t bits;
      std::memcpy(&bits, from, sizeof bits);
      std::memcpy(reinterpret_cast<void*>(to), &bits, sizeof bits);
    }
  }
}

// The mover with every check; it caches a ready view that allows the
// direct mover for the direct path.
// Kept out of line, so that the direct path of view_mover stays short.
__attribute__((noinline)) int32_t view_mover_checked(ViewMover* mover) {
  return serve([&](HostState& host) {
    host.log_record_call(kRoutineMover, [&] {
      return std::vector<std::string>{arg_ptr(mover)};
    });
    HostView* view =
        mover == nullptr ? nullptr : reinterpret_cast<HostMover*>(mover)->view;
    view = view_or_fail(host, view == nullptr ? nullptr : &view->record,
                        "view_mover");
    if (view == nullptr) return kStatusFailed;
    if ((view->record.view_flags & kViewDirectMover) == 0) {
      host.note_error("view_mover: " + host.describe_view(*view) +
                      " does not allow the direct mover");
    } else if (view->ready) {
      host.mover_cache = mover;
      host.mover_cache_view = view;
    }
    if (view->record.mover_obs == nullptr) {
      host.fail(StepEnd::host_error, "view_mover on " +
                                         host.describe_view(*view) +
                                         ": no observation in mover_obs");
      return kStatusFailed;
    }
    return host.move_values(*view, view->record.mover_obs,
                            view->record.mover_base)
               ? kStatusOk
               : kStatusFailed;
  });
}

}  // namespace

// The mover: the module sets mover_obs and mover_base in the view record and
// calls this with the mover record's address. The direct path (host.h (9)):
// the view of the last checked call, an observation, a base wherever an
// entry needs one, and nothing to log.
int32_t MOXDREL_CDECL view_mover(ViewMover* mover) {
  HostState* host = g_current;
  if (host != nullptr && mover != nullptr && mover == host->mover_cache &&
      !host->logging()) {
    const HostView& view = *host->mover_cache_view;
    const void* obs = view.record.mover_obs;
    if (obs != nullptr && (view.addressed || view.record.mover_base != nullptr)) {
      host->count(kRoutineMover);
      copy_values(view, obs, view.record.mover_base);
      return kStatusOk;
    }
  }
  return view_mover_checked(mover);
}

bool HostState::move_values(HostView& view, const void* obs, void* base) {
  if (!view.ready) {
    fail(StepEnd::host_error,
         "fetch from " + describe_view(view) + " before host_view_ready");
    return false;
  }
  if (base == nullptr) {
    for (const ViewEntry& entry : view.entries) {
      if (entry.address == nullptr) {
        fail(StepEnd::host_error, "fetch from " + describe_view(view) +
                                      ": an entry stores at base + " +
                                      std::to_string(entry.offset) +
                                      " but the base is null");
        return false;
      }
    }
  }
  copy_values(view, obs, base);
  return true;
}

void HostState::close_view(HostView& view) {
  view.closed = true;
  if (mover_cache_view == &view) {
    mover_cache = nullptr;
    mover_cache_view = nullptr;
  }
}

HostView::~HostView() {
  if (host != nullptr && host->mover_cache_view == this) {
    host->mover_cache = nullptr;
    host->mover_cache_view = nullptr;
  }
}

std::string HostState::describe_view(const HostView& view) const {
  return "view " + arg_ptr(&view.record) + " on " + view.data_set->display;
}


}  // namespace detail

int32_t Host::open_views() const {
  int32_t n = 0;
  for (const auto& entry : impl_->views) n += entry.second->closed ? 0 : 1;
  return n;
}

}  // namespace zol
