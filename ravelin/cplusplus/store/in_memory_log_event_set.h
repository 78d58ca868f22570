// A batch read from an `InMemoryLogStore`: event copies and their store ids.
#ifndef RAVELIN_CPLUSPLUS_STORE_IN_MEMORY_LOG_EVENT_SET_H_
#define RAVELIN_CPLUSPLUS_STORE_IN_MEMORY_LOG_EVENT_SET_H_

#include <cstdint>
#include <string>
#include <vector>

#include "ravelin/cplusplus/store/log_store.h"
#include "ravelin/proto/ravelin_client.pb.h"

namespace orrery_ravelin {

class InMemoryLogEventSet : public LogEventSet {
 public:
  // The i-th id names the i-th event in its store. Both lists are taken
  // over; lists of different lengths are a programming error that stops the
  // process.
  InMemoryLogEventSet(std::vector<LogEvent> log_events,
                      std::vector<int64_t> ids);

  const std::vector<LogEvent>& log_events() const override {
    return log_events_;
  }
  const std::vector<std::string>& serialized_log_events() const override {
    return serialized_log_events_;
  }
  const std::vector<int64_t>& ids() const { return ids_; }

 private:
  std::vector<LogEvent> log_events_;
  std::vector<int64_t> ids_;
  std::vector<std::string> serialized_log_events_;  // always empty
};

}  // namespace orrery_ravelin

#endif  // RAVELIN_CPLUSPLUS_STORE_IN_MEMORY_LOG_EVENT_SET_H_
