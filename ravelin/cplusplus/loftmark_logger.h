// Makes log events and writes them into one log store.
//
//   LoftmarkLogger logger(store);
//   std::unique_ptr<LogEventBuilder> event = logger.NewEvent();
//   event->SetBatchPayload(serialized_batch);
//   event->SetExperimentTokens(tokens);
//   RETURN_IF_ERROR(logger.Log(std::move(event)));
//
// An event is stamped when `NewEvent` makes its builder, not when it is
// built. It carries the payload always (also an empty one), one
// `encrypted_blob` per experiment token, the experiment ids as a serialized
// `DeviceExperimentIds` in `clear_blob`, and the test codes; nothing else:
// the log source, the cookie and the client description travel in the
// request.
//
// Ids and test codes are 64-bit where they come from and 32-bit on the
// wire: each keeps its low 32 bits, read as a two's-complement int32.
//
// The logger holds nothing mutable, so any number of threads may use it at
// once; a builder belongs to one thread at a time.
#ifndef RAVELIN_CPLUSPLUS_LOFTMARK_LOGGER_H_
#define RAVELIN_CPLUSPLUS_LOFTMARK_LOGGER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "absl/time/clock_interface.h"
#include "ravelin/cplusplus/store/log_store.h"
#include "ravelin/proto/ravelin_client.pb.h"

namespace orrery_ravelin {

class LogEventBuilder {
 public:
  // `event_time_ms`: milliseconds since the Unix epoch.
  explicit LogEventBuilder(int64_t event_time_ms)
      : event_time_ms_(event_time_ms) {}

  // Each setter replaces what the builder held.
  void SetBatchPayload(absl::string_view payload);
  void SetExperimentTokens(const std::vector<std::string>& tokens);
  void SetExperimentIds(std::vector<int64_t> ids);
  void SetTestCodes(std::vector<int64_t> test_codes);

  // A new event from what the builder holds; the builder is unchanged.
  std::unique_ptr<LogEvent> Build() const&;
  // The same event, with the payload and the tokens moved into it instead of
  // copied: for a builder that is about to go (the logger's own).
  std::unique_ptr<LogEvent> Build() &&;

 private:
  // Everything but the payload and the tokens, which the two builds copy or
  // move.
  std::unique_ptr<LogEvent> BuildRest() const;

  int64_t event_time_ms_;
  std::string batch_payload_;
  std::vector<std::string> experiment_tokens_;
  std::vector<int64_t> experiment_ids_;
  std::vector<int64_t> test_codes_;
};

class LoftmarkLogger {
 public:
  // `store` is not owned and must outlive the logger. Events are stamped by
  // the process-wide real-time clock.
  explicit LoftmarkLogger(LogStore* store);
  // As above, stamped by `clock` (not owned).
  LoftmarkLogger(LogStore* store, absl::Clock* clock);
  virtual ~LoftmarkLogger() = default;

  // A builder stamped with the current wall time (milliseconds, a fraction
  // dropped toward the past).
  virtual std::unique_ptr<LogEventBuilder> NewEvent();
  // Builds the event and writes it into the store; INVALID_ARGUMENT "Log
  // event is null" for no builder. The store's status otherwise.
  virtual absl::Status Log(std::unique_ptr<LogEventBuilder> event);
  // Logs one event whose payload is `bytes`.
  virtual absl::Status LogBytes(absl::string_view bytes);

 private:
  LogStore* const log_store_;
  absl::Clock* const clock_;
};

}  // namespace orrery_ravelin

#endif  // RAVELIN_CPLUSPLUS_LOFTMARK_LOGGER_H_
