#include "ravelin/cplusplus/store/in_memory_log_event_set.h"

#include <utility>

#include "base/logging/log.h"

namespace orrery_ravelin {

InMemoryLogEventSet::InMemoryLogEventSet(std::vector<LogEvent> log_events,
                                         std::vector<int64_t> ids) {
  // Checked on the arguments, before they are taken over, so the failure
  // names them.
  CHECK(log_events.size() == ids.size())
      << "The size of log_event does not march the size of ids";
  log_events_ = std::move(log_events);
  ids_ = std::move(ids);
}

}  // namespace orrery_ravelin
