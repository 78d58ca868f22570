/*
 * Collects the parts of a log event in a builder, turns them into a `LogEvent` and hands that to
 * the store. The logger stamps a builder from its clock when it creates it, the caller fills it,
 * and logging consumes it. Both builds start from the same shared part and differ only in whether
 * the payload and tokens are copied or moved.
 */
#include "ravelin/cplusplus/loftmark_logger.h"

#include <utility>

#include "absl/time/time.h"
#include "ravelin/proto/device_experiment_ids.pb.h"
#include "util/status/status_builder.h"

namespace orrery_ravelin {
namespace {

// The low 32 bits, as the wire's int32 fields hold them.
int32_t Low32(int64_t value) {
  // Going through `uint32_t` cuts the value modulo 2^32 before the sign is read: 0x80000000
  // becomes INT32_MIN, and -1 stays -1.
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

}  // namespace

void LogEventBuilder::SetBatchPayload(absl::string_view payload) {
  batch_payload_.assign(payload.data(), payload.size());
}

void LogEventBuilder::SetExperimentTokens(
    const std::vector<std::string>& tokens) {
  experiment_tokens_ = tokens;
}

void LogEventBuilder::SetExperimentIds(std::vector<int64_t> ids) {
  experiment_ids_ = std::move(ids);
}

void LogEventBuilder::SetTestCodes(std::vector<int64_t> test_codes) {
  test_codes_ = std::move(test_codes);
}

std::unique_ptr<LogEvent> LogEventBuilder::BuildRest() const {
  auto event = std::make_unique<LogEvent>();
  event->set_event_time_ms(event_time_ms_);
  // `mutable_experiment_ids()` creates the submessage just by being called, so without ids it must
  // not be reached, or the event would carry an empty one.
  if (!experiment_ids_.empty()) {
    experiments::velquin::DeviceExperimentIds ids;
    for (int64_t id : experiment_ids_) ids.add_always(Low32(id));
    ids.SerializeToString(
        event->mutable_experiment_ids()->mutable_clear_blob());
  }
  for (int64_t code : test_codes_) event->add_test_code(Low32(code));
  return event;
}

std::unique_ptr<LogEvent> LogEventBuilder::Build() const& {
  std::unique_ptr<LogEvent> event = BuildRest();
  event->set_batch_payload(batch_payload_);
  for (const std::string& token : experiment_tokens_) {
    event->mutable_experiment_ids()->add_encrypted_blob(token);
  }
  return event;
}

std::unique_ptr<LogEvent> LogEventBuilder::Build() && {
  std::unique_ptr<LogEvent> event = BuildRest();
  // From here on the builder's payload and tokens are moved from, so it must not be built again;
  // its ids and test codes are only read.
  event->set_batch_payload(std::move(batch_payload_));
  for (std::string& token : experiment_tokens_) {
    event->mutable_experiment_ids()->add_encrypted_blob(std::move(token));
  }
  return event;
}

LoftmarkLogger::LoftmarkLogger(LogStore* store)
    : LoftmarkLogger(store, absl::Clock::RealTimeInstance()) {}

LoftmarkLogger::LoftmarkLogger(LogStore* store, absl::Clock* clock)
    : log_store_(store), clock_(clock) {}

std::unique_ptr<LogEventBuilder> LoftmarkLogger::NewEvent() {
  return std::make_unique<LogEventBuilder>(
      absl::ToUnixMillis(clock_->TimeNow()));
}

absl::Status LoftmarkLogger::Log(std::unique_ptr<LogEventBuilder> event) {
  if (event == nullptr) {
    return util::InvalidArgumentErrorBuilder() << "Log event is null";
  }
  // `std::move(*event)` picks the moving build. The builder is owned here and dies on return, so
  // nobody sees it emptied.
  return log_store_->Write(std::move(*event).Build());
}

// Writes to the store directly rather than through `Log`, so a subclass that overrides only `Log`
// does not see these events; an overridden `NewEvent` does take effect.
absl::Status LoftmarkLogger::LogBytes(absl::string_view bytes) {
  std::unique_ptr<LogEventBuilder> event = NewEvent();
  event->SetBatchPayload(bytes);
  return log_store_->Write(std::move(*event).Build());
}

}  // namespace orrery_ravelin
