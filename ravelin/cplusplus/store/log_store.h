// Where log events wait between being logged and being delivered.
//
// A `LogStore` holds the events of one upload stream (one `LogContext`). The
// logger writes each new event into it; the uploader reads a batch of the
// oldest events, sends copies of them, and deletes them only once the backend
// has taken them (or refused them as malformed). Reading never removes
// anything, so a failed upload leaves its events in place for the next one.
//
// `LogEventSet` is one such batch: copies of the events, oldest first, plus
// whatever pre-serialized events a store offers (the in-memory store offers
// none). A set stays valid while its holder keeps it and goes back to the
// store that made it through `Delete`.
#ifndef RAVELIN_CPLUSPLUS_STORE_LOG_STORE_H_
#define RAVELIN_CPLUSPLUS_STORE_LOG_STORE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "ravelin/cplusplus/proto/log_context.pb.h"
#include "ravelin/proto/ravelin_client.pb.h"

namespace orrery_ravelin {

// What a store is made for: its upload stream and the largest batch one
// read returns (positive).
struct LogStoreConfig {
  cplusplus::proto::LogContext log_context;
  int32_t max_batch_size = 0;
};

class LogEventSet {
 public:
  virtual ~LogEventSet() = default;

  // The events, oldest first.
  virtual const std::vector<LogEvent>& log_events() const = 0;
  // Events the store keeps already serialized, in order.
  virtual const std::vector<std::string>& serialized_log_events() const = 0;
};

class LogStore {
 public:
  virtual ~LogStore() = default;

  // Takes `event` over and keeps it until a Delete names it.
  virtual absl::Status Write(std::unique_ptr<LogEvent> event) = 0;
  // Copies of up to the batch size of the oldest events; no set (OK and
  // null) when the store is empty. The events stay stored.
  virtual absl::StatusOr<std::unique_ptr<LogEventSet>> ReadBatch() = 0;
  // A copy of the store's upload stream.
  virtual cplusplus::proto::LogContext GetLogContext() = 0;
  // Erases the events of `set` (one this store's ReadBatch returned) that
  // are still stored, then destroys the set.
  virtual void Delete(std::unique_ptr<LogEventSet> set) = 0;
};

}  // namespace orrery_ravelin

#endif  // RAVELIN_CPLUSPLUS_STORE_LOG_STORE_H_
