// libyarrowel.so's exported functions and the process-wide recorder.
//
// Every export converts its C arguments, obtains the recorder and calls one
// recorder operation. Two rules hold for all of them:
//  - Bytes from the host are never read beyond what it declared: a negative
//    length, or a null pointer with a positive length, is refused before
//    anything is read.
//  - No exception crosses the C boundary. An export that meets one logs it
//    and returns its failure value (false, 0, -1 or UINT32_MAX as each
//    export documents).
#include "logging/delegate/corvane_recorder_delegate.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "base/logging/log.h"
#include "logging/corvane_recorder.h"
#include "logging/corvane_recorder_factories.h"
#include "logging/delegate/registry_util.h"
#include "proto/corvane_records.pb.h"
#include "ravelin/proto/ravelin_client.pb.h"
#include "yarrowel.h"

namespace corvane {
namespace logging {
namespace delegate {
namespace {

using orrery_corvane::GlobalState;
using orrery_corvane::RecordDetails;
using orrery_corvane::SessionInvariants;

absl::Mutex g_recorder_mutex(absl::kConstInit);
CorvaneRecorder* g_recorder ABSL_GUARDED_BY(g_recorder_mutex) = nullptr;

// Every recorder this layer built, kept reachable for the life of the
// process: a recorder replaced by overwrite_recorder() keeps running, and a
// leak checker must not take it for lost.
std::vector<CorvaneRecorder*>& BuiltRecorders()
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(g_recorder_mutex) {
  static std::vector<CorvaneRecorder*>* const recorders =
      new std::vector<CorvaneRecorder*>();
  return *recorders;
}

void Install(std::unique_ptr<CorvaneRecorder> recorder)
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(g_recorder_mutex) {
  BuiltRecorders().reserve(BuiltRecorders().size() + 1);
  g_recorder = recorder.release();
  BuiltRecorders().push_back(g_recorder);
}

// ---- Argument conversion ----

absl::string_view StringArg(const char* s) {
  return s == nullptr ? absl::string_view() : absl::string_view(s);
}

// A serialized message: a zero length is the empty message (the pointer is
// not looked at); a negative length, a null pointer with bytes, or bytes
// that do not parse (required fields included) fail.
bool ParseMessage(const void* data, int32_t length,
                  google::protobuf::MessageLite* message) {
  if (length < 0) return false;
  message->Clear();
  if (length == 0) return true;
  if (data == nullptr) {
    LOG(ERROR) << "Refusing a serialized message of " << length
               << " bytes at a null pointer";
    return false;
  }
  return message->ParseFromArray(data, length);
}

// A counted string; refused (absent) when it cannot be read safely.
std::optional<absl::string_view> CountedString(const char* data,
                                                int32_t length,
                                                const char* export_name) {
  if (length < 0) {
    LOG(ERROR) << export_name << ": refusing a token of negative length "
               << length;
    return std::nullopt;
  }
  if (length == 0) return absl::string_view();
  if (data == nullptr) {
    LOG(ERROR) << export_name << ": refusing a token of " << length
               << " bytes at a null pointer";
    return std::nullopt;
  }
  return absl::string_view(data, static_cast<size_t>(length));
}

RecordDetails MakePackageNameDetails(absl::string_view package_name) {
  RecordDetails details;
  details.mutable_package_details()->set_package_name(
      std::string(package_name));
  return details;
}

RecordDetails MakePackageDetails(absl::string_view package_name,
                                 absl::string_view version_string,
                                 int32_t version_code) {
  RecordDetails details;
  orrery_corvane::PackageDetails* package = details.mutable_package_details();
  package->set_package_name(std::string(package_name));
  package->set_version_string(std::string(version_string));
  package->set_version_code(version_code);
  return details;
}

// Details of the exports whose parse failure is silent: present when the
// bytes parse, absent otherwise.
std::optional<RecordDetails> OptionalDetails(const void* data,
                                             int32_t length) {
  RecordDetails details;
  if (!ParseMessage(data, length, &details)) return std::nullopt;
  return details;
}

// ---- Exception barrier ----

void ReportException(const char* export_name, const char* what) noexcept {
  try {
    if (what != nullptr) {
      LOG(ERROR) << export_name << ": unexpected exception: " << what;
    } else {
      LOG(ERROR) << export_name << ": unexpected exception";
    }
  } catch (...) {
    // Nothing more can be said without risking another throw.
  }
}

// Runs an export's body; an exception becomes a log line and `on_failure`.
template <typename Result, typename Body>
Result Guarded(const char* export_name, Result on_failure, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    ReportException(export_name, e.what());
  } catch (...) {
    ReportException(export_name, nullptr);
  }
  return on_failure;
}

template <typename Body>
void GuardedVoid(const char* export_name, Body&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    ReportException(export_name, e.what());
  } catch (...) {
    ReportException(export_name, nullptr);
  }
}

// The message getters. The message is serialized once, and exactly the
// bytes measured are what is copied: a message that another thread changes
// meanwhile can never produce a size that does not match the bytes.
int64_t CopySerialized(const std::string& bytes, void* buffer, int64_t length,
                       const char* copied_text, bool global_state) {
  const int64_t size = static_cast<int64_t>(bytes.size());
  if (buffer == nullptr) {
    if (global_state) {
      LOG(INFO) << "Global state buffer has a size of " << size
                << ", but the buffer itself is null";
    } else {
      LOG(INFO) << "Buffer cannot be null, required buffer of size " << size;
    }
  } else if (length < size) {
    LOG(INFO) << "Insufficient buffer size of " << length
              << ", required buffer of size " << size;
  } else {
    LOG(INFO) << copied_text;
    if (size > 0) std::memcpy(buffer, bytes.data(), bytes.size());
  }
  return size;
}

// Runs `body` with the process-wide recorder inside the exception barrier;
// `on_failure` when there is none to be had.
template <typename Result, typename Body>
Result WithRecorder(const char* export_name, Result on_failure,
                    Body&& body) noexcept {
  return Guarded(export_name, on_failure, [&]() -> Result {
    CorvaneRecorder* recorder = GetRecorder();
    if (recorder == nullptr) return on_failure;
    return body(recorder);
  });
}

template <typename Body>
void WithRecorderVoid(const char* export_name, Body&& body) noexcept {
  GuardedVoid(export_name, [&] {
    CorvaneRecorder* recorder = GetRecorder();
    if (recorder != nullptr) body(recorder);
  });
}

// The parse-or-fail exports: bytes that do not parse are logged with
// `parse_error` and the call returns false before the recorder is obtained,
// so such a call never builds the fallback recorder. Otherwise `body` gets
// the recorder and the parsed message, and its result is returned.
template <typename Message, typename Body>
bool ParseOrFail(const char* export_name, const void* data, int32_t length,
                 const char* parse_error, Body&& body) noexcept {
  return Guarded(export_name, false, [&] {
    Message message;
    if (!ParseMessage(data, length, &message)) {
      LOG(ERROR) << parse_error;
      return false;
    }
    return WithRecorder(export_name, false, [&](CorvaneRecorder* recorder) {
      return body(recorder, message);
    });
  });
}

constexpr char kDetailsParseError[] =
    "Unable to parse serialized RecordDetails message";

}  // namespace

CorvaneRecorder* GetRecorder() {
  absl::MutexLock lock(&corvane::logging::delegate::g_recorder_mutex);
  if (g_recorder != nullptr) return g_recorder;

  LOG(ERROR) << "Accessed recorder before initialization, using registry as "
                "fallback";
  std::unique_ptr<CorvaneRecorder> recorder = CreateRecorderFromRegistry(
      std::nullopt, MachineRegistryUtil(),
      [](int32_t log_source, orrery_ravelin::CorvaneClientInfo client_info) {
        return CreateRecorder(log_source, std::move(client_info));
      });
  if (recorder != nullptr) {
    LOG(INFO) << "Successfully initialized the fallback CorvaneRecorder from "
                 "registry.";
  } else {
    LOG(ERROR) << "Unable to initialize the fallback CorvaneRecorder from "
                  "registry. Using default CorvaneRecorder with debug "
                  "transport.";
    absl::StatusOr<std::unique_ptr<CorvaneRecorder>> fallback =
        CreateDefaultRecorder();
    if (!fallback.ok()) {
      // Only a worker thread that cannot be started gets here. The call
      // that needed the recorder is dropped; the next one tries again.
      LOG(ERROR) << "Unable to create the default CorvaneRecorder: "
                 << fallback.status().ToString();
      return nullptr;
    }
    recorder = *std::move(fallback);
  }
  Install(std::move(recorder));
  g_recorder->AddInstantEvent(6);  // RECORDER_ACCESS_BEFORE_INITIALIZATION
  return g_recorder;
}

}  // namespace delegate
}  // namespace logging
}  // namespace corvane

// The C header names the recorder by an opaque handle type of the same
// name; inside, the handle is the recorder object itself.
using Recorder = corvane::logging::CorvaneRecorder;
using corvane::logging::delegate::CountedString;
using corvane::logging::delegate::CopySerialized;
using corvane::logging::delegate::Guarded;
using corvane::logging::delegate::GuardedVoid;
using corvane::logging::delegate::WithRecorder;
using corvane::logging::delegate::WithRecorderVoid;
using corvane::logging::delegate::MakePackageDetails;
using corvane::logging::delegate::MakePackageNameDetails;
using corvane::logging::delegate::OptionalDetails;
using corvane::logging::delegate::ParseMessage;
using corvane::logging::delegate::ParseOrFail;
using corvane::logging::delegate::kDetailsParseError;
using corvane::logging::delegate::StringArg;
using orrery_corvane::GlobalState;
using orrery_corvane::RecordDetails;
using orrery_corvane::SessionInvariants;

extern "C" {

// ---- Recorder lifecycle ----

bool initialize_recorder(int32_t log_source, const void* client_info,
                         int32_t client_info_length) {
  return Guarded("initialize_recorder", false, [&] {
    using corvane::logging::delegate::g_recorder;
    // Held throughout, so that concurrent first calls build one recorder.
    absl::MutexLock lock(&corvane::logging::delegate::g_recorder_mutex);
    if (g_recorder != nullptr) {
      LOG(ERROR) << "Recorder was already initialized";
      g_recorder->IncrementHighFrequencyEvent(7, 1);  // RECORDER_INITIALIZED_TWICE
      return false;
    }
    orrery_ravelin::CorvaneClientInfo info;
    if (!ParseMessage(client_info, client_info_length, &info)) {
      LOG(ERROR) << "Unable to parse serialized CorvaneClientInfo message";
      return false;
    }
    absl::StatusOr<std::unique_ptr<Recorder>> recorder =
        corvane::logging::CreateRecorder(log_source, info);
    if (!recorder.ok()) {
      LOG(ERROR) << "Unable to initialize recorder: " << recorder.status().ToString();
      return false;
    }
    corvane::logging::delegate::Install(*std::move(recorder));
    LOG(INFO) << "Successfully initialized recorder using log source value: " << log_source;
    return true;
  });
}

bool overwrite_recorder(::CorvaneRecorder* recorder) {
  return Guarded("overwrite_recorder", true, [&] {
    using corvane::logging::delegate::g_recorder;
    absl::MutexLock lock(&corvane::logging::delegate::g_recorder_mutex);
    // The handle is the recorder object itself; the previous one keeps
    // running and is not freed.
    g_recorder = reinterpret_cast<Recorder*>(recorder);
    return true;
  });
}

void shutdown_recorder(void) {
  WithRecorderVoid("shutdown_recorder", [&](Recorder* r) { r->Shutdown(); });
}

// ---- Sessions and state ----

void start_new_session(void) {
  WithRecorderVoid("start_new_session", [&](Recorder* r) {
    r->StartNewSession(nullptr, /*export_first=*/true);
  });
}

bool start_new_session_overwrite_invariants(const void* session_invariants, int32_t length) {
  return Guarded("start_new_session_overwrite_invariants", false, [&] {
    auto invariants = std::make_unique<SessionInvariants>();
    const bool parsed = ParseMessage(session_invariants, length, invariants.get());
    if (!parsed) {
      LOG(ERROR) << "Unable to parse serialized SessionInvariants message";
      invariants.reset();
    }
    // A new session starts either way; without invariants it keeps the
    // current ones.
    return WithRecorder("start_new_session_overwrite_invariants", false,
                        [&](Recorder* r) {
                          r->StartNewSession(std::move(invariants), /*export_first=*/true);
                          return parsed;
                        });
  });
}

bool merge_session_invariants(const void* session_invariants, int32_t length) {
  return ParseOrFail<SessionInvariants>(
      "merge_session_invariants", session_invariants, length,
      "Unable to parse serialized SessionInvariants message",
      [](Recorder* r, SessionInvariants& invariants) {
        r->MergeSessionInvariants(invariants);
        return true;
      });
}

bool merge_global_state(const void* global_state, int32_t length) {
  return ParseOrFail<GlobalState>("merge_global_state", global_state, length,
                                  "Unable to parse serialized GlobalState message",
                                  [](Recorder* r, GlobalState& state) {
                                    r->MergeGlobalState(state);
                                    return true;
                                  });
}

int64_t get_session_invariants(void* buffer, int64_t length) {
  return WithRecorder("get_session_invariants", int64_t{0}, [&](Recorder* r) {
    const std::string bytes = r->GetSessionInvariants().SerializeAsString();
    return CopySerialized(bytes, buffer, length, "Copying invariant buffer",
                          /*global_state=*/false);
  });
}

int64_t get_global_state(void* buffer, int64_t length) {
  return WithRecorder("get_global_state", int64_t{0}, [&](Recorder* r) {
    const std::string bytes = r->GetGlobalState().SerializeAsString();
    return CopySerialized(bytes, buffer, length, "Copying global state buffer",
                          /*global_state=*/true);
  });
}

void get_last_batch_debug_string(char* buffer, int32_t length) {
  WithRecorderVoid("get_last_batch_debug_string", [&](Recorder* r) {
    const std::string text = r->GetLastBatchDebugString();
    if (buffer == nullptr || length <= 0) return;
    // The text and its NUL, at most `length` bytes, always NUL-terminated.
    const size_t n = std::min(text.size() + 1, static_cast<size_t>(length));
    std::memcpy(buffer, text.c_str(), n);
    buffer[n - 1] = '\0';
  });
}

// ---- Tokens, cookie and test codes ----

void set_quibbet_cookie(const char* cookie) {
  WithRecorderVoid("set_quibbet_cookie",
                   [&](Recorder* r) { r->SetQuibbetCookie(StringArg(cookie)); });
}

void set_experiment_token(const char* token, int32_t length) {
  GuardedVoid("set_experiment_token", [&] {
    std::optional<absl::string_view> bytes = CountedString(token, length, "set_experiment_token");
    if (!bytes.has_value()) return;
    WithRecorderVoid("set_experiment_token",
                     [&](Recorder* r) { r->SetExperimentToken(*bytes); });
  });
}

void set_keyed_experiment_token(uint32_t key, const char* token, int32_t length) {
  GuardedVoid("set_keyed_experiment_token", [&] {
    std::optional<absl::string_view> bytes =
        CountedString(token, length, "set_keyed_experiment_token");
    if (!bytes.has_value()) return;
    WithRecorderVoid("set_keyed_experiment_token",
                     [&](Recorder* r) { r->SetKeyedExperimentToken(key, *bytes); });
  });
}

void clear_experiment_token(void) {
  WithRecorderVoid("clear_experiment_token",
                   [&](Recorder* r) { r->ClearExperimentToken(); });
}

void clear_keyed_experiment_token(uint32_t key) {
  WithRecorderVoid("clear_keyed_experiment_token",
                   [&](Recorder* r) { r->ClearKeyedExperimentToken(key); });
}

void set_oauth_token(const char* token) {
  WithRecorderVoid("set_oauth_token",
                   [&](Recorder* r) { r->SetOAuthToken(StringArg(token)); });
}

void add_test_code(int64_t code) {
  WithRecorderVoid("add_test_code", [&](Recorder* r) { r->AddTestCode(code); });
}

// ---- Instant events ----

void add_instant_event(int64_t event_code) {
  WithRecorderVoid("add_instant_event",
                   [&](Recorder* r) { r->AddInstantEvent(event_code); });
}

void add_instant_event_with_descriptor(int64_t event_code, int64_t descriptor) {
  WithRecorderVoid("add_instant_event_with_descriptor", [&](Recorder* r) {
    r->AddInstantEventWithDescriptor(event_code, descriptor);
  });
}

void add_instant_event_with_metric(int64_t event_code, int64_t metric) {
  WithRecorderVoid("add_instant_event_with_metric", [&](Recorder* r) {
    r->AddInstantEventWithMetric(event_code, metric);
  });
}

void add_instant_event_with_serialized_details(int64_t event_code, const void* details,
                                               int32_t length) {
  WithRecorderVoid("add_instant_event_with_serialized_details", [&](Recorder* r) {
    r->AddInstantEvent(event_code, OptionalDetails(details, length));
  });
}

void add_instant_event_with_descriptor_and_serialized_details(int64_t event_code,
                                                              int64_t descriptor,
                                                              const void* details,
                                                              int32_t length) {
  WithRecorderVoid("add_instant_event_with_descriptor_and_serialized_details",
                   [&](Recorder* r) {
                     r->AddInstantEventWithDescriptor(event_code, descriptor,
                                                      OptionalDetails(details, length));
                   });
}

void add_instant_event_with_metric_and_serialized_details(int64_t event_code, int64_t metric,
                                                          const void* details, int32_t length) {
  WithRecorderVoid("add_instant_event_with_metric_and_serialized_details",
                   [&](Recorder* r) {
                     r->AddInstantEventWithMetric(event_code, metric,
                                                  OptionalDetails(details, length));
                   });
}

void add_instant_event_with_package_name(int64_t event_code, const char* package_name) {
  WithRecorderVoid("add_instant_event_with_package_name", [&](Recorder* r) {
    r->AddInstantEvent(event_code, MakePackageNameDetails(StringArg(package_name)));
  });
}

void add_instant_event_with_package_details(int64_t event_code, const char* package_name,
                                            const char* version_string, int32_t version_code) {
  WithRecorderVoid("add_instant_event_with_package_details", [&](Recorder* r) {
    r->AddInstantEvent(event_code, MakePackageDetails(StringArg(package_name),
                                                      StringArg(version_string), version_code));
  });
}

void add_instant_event_with_descriptor_and_package_name(int64_t event_code, int64_t descriptor,
                                                        const char* package_name) {
  WithRecorderVoid("add_instant_event_with_descriptor_and_package_name",
                   [&](Recorder* r) {
                     r->AddInstantEventWithDescriptor(
                         event_code, descriptor, MakePackageNameDetails(StringArg(package_name)));
                   });
}

void add_instant_event_with_descriptor_and_package_details(int64_t event_code,
                                                           int64_t descriptor,
                                                           const char* package_name,
                                                           const char* version_string,
                                                           int32_t version_code) {
  WithRecorderVoid("add_instant_event_with_descriptor_and_package_details",
                   [&](Recorder* r) {
                     r->AddInstantEventWithDescriptor(
                         event_code, descriptor,
                         MakePackageDetails(StringArg(package_name), StringArg(version_string),
                                            version_code));
                   });
}

void add_instant_event_with_metric_and_package_name(int64_t event_code, int64_t metric,
                                                    const char* package_name) {
  WithRecorderVoid("add_instant_event_with_metric_and_package_name", [&](Recorder* r) {
    r->AddInstantEventWithMetric(event_code, metric,
                                 MakePackageNameDetails(StringArg(package_name)));
  });
}

void add_instant_event_with_metric_and_package_details(int64_t event_code, int64_t metric,
                                                       const char* package_name,
                                                       const char* version_string,
                                                       int32_t version_code) {
  WithRecorderVoid("add_instant_event_with_metric_and_package_details",
                   [&](Recorder* r) {
                     r->AddInstantEventWithMetric(
                         event_code, metric,
                         MakePackageDetails(StringArg(package_name), StringArg(version_string),
                                            version_code));
                   });
}

// ---- Counters, histograms and summarized metrics ----

void increment_high_frequency_event(int64_t event_code) {
  WithRecorderVoid("increment_high_frequency_event",
                   [&](Recorder* r) { r->IncrementHighFrequencyEvent(event_code, 1); });
}

void increment_high_frequency_event_step(int64_t event_code, uint64_t step) {
  WithRecorderVoid("increment_high_frequency_event_step",
                   [&](Recorder* r) { r->IncrementHighFrequencyEvent(event_code, step); });
}

void increment_high_frequency_descriptor_event(int64_t event_code, int64_t descriptor) {
  WithRecorderVoid("increment_high_frequency_descriptor_event", [&](Recorder* r) {
    r->IncrementHighFrequencyDescriptorEvent(event_code, descriptor, std::nullopt, 1);
  });
}

void increment_high_frequency_descriptor_event_step(int64_t event_code, int64_t descriptor,
                                                    uint64_t step) {
  WithRecorderVoid("increment_high_frequency_descriptor_event_step", [&](Recorder* r) {
    r->IncrementHighFrequencyDescriptorEvent(event_code, descriptor, std::nullopt, step);
  });
}

void increment_histogram_metric(int64_t event_code, int64_t value) {
  WithRecorderVoid("increment_histogram_metric",
                   [&](Recorder* r) { r->IncrementHistogramMetric(event_code, value); });
}

void increment_histogram_metric_with_serialized_details(int64_t event_code, int64_t value,
                                                        const void* details, int32_t length) {
  WithRecorderVoid("increment_histogram_metric_with_serialized_details",
                   [&](Recorder* r) {
                     r->IncrementHistogramMetric(event_code, value,
                                                 OptionalDetails(details, length));
                   });
}

void increment_histogram_metric_with_package_name(int64_t event_code, int64_t value,
                                                  const char* package_name) {
  WithRecorderVoid("increment_histogram_metric_with_package_name", [&](Recorder* r) {
    r->IncrementHistogramMetric(event_code, value,
                                MakePackageNameDetails(StringArg(package_name)));
  });
}

void increment_histogram_metric_with_package_details(int64_t event_code, int64_t value,
                                                     const char* package_name,
                                                     const char* version_string,
                                                     int32_t version_code) {
  WithRecorderVoid("increment_histogram_metric_with_package_details", [&](Recorder* r) {
    r->IncrementHistogramMetric(
        event_code, value,
        MakePackageDetails(StringArg(package_name), StringArg(version_string), version_code));
  });
}

void increment_summarized_metric(int64_t event_code, int64_t value) {
  WithRecorderVoid("increment_summarized_metric",
                   [&](Recorder* r) { r->IncrementSummarizedMetric(event_code, value); });
}

void increment_summarized_metric_with_serialized_details(int64_t event_code, int64_t value,
                                                         const void* details, int32_t length) {
  WithRecorderVoid("increment_summarized_metric_with_serialized_details",
                   [&](Recorder* r) {
                     r->IncrementSummarizedMetric(event_code, value,
                                                  OptionalDetails(details, length));
                   });
}

bool merge_summarized_metric(int64_t event_code, const void* details, int32_t length) {
  return ParseOrFail<RecordDetails>(
      "merge_summarized_metric", details, length, kDetailsParseError,
      [&](Recorder* r, RecordDetails& parsed) {
        return r->MergeSummarizedMetricFromDetails(event_code, std::move(parsed));
      });
}

// ---- Duration events ----

// Ids count up from 0, so -1 (returned when no recorder could be had) is
// never a duration event in progress.
int64_t start_duration_event(int64_t event_code) {
  return WithRecorder("start_duration_event", int64_t{-1},
                      [&](Recorder* r) { return r->StartDurationEvent(event_code); });
}

bool end_duration_event(int64_t duration_event_id) {
  return WithRecorder("end_duration_event", false, [&](Recorder* r) {
    return r->EndDurationEvent(duration_event_id);
  });
}

bool cancel_duration_event(int64_t duration_event_id) {
  return WithRecorder("cancel_duration_event", false, [&](Recorder* r) {
    return r->CancelDurationEvent(duration_event_id);
  });
}

void add_duration_event(int64_t event_code, int64_t duration_ms) {
  WithRecorderVoid("add_duration_event", [&](Recorder* r) {
    r->AddDurationEvent(event_code, absl::Milliseconds(duration_ms));
  });
}

// ---- Accounts ----

// UINT32_MAX when no recorder could be had: an id that is handed out only
// after 2^32 - 1 accounts.
uint32_t add_account(void) {
  return WithRecorder("add_account", UINT32_MAX,
                      [&](Recorder* r) { return r->AddAccount(); });
}

bool remove_account(uint32_t account_id) {
  return WithRecorder("remove_account", false,
                      [&](Recorder* r) { return r->RemoveAccount(account_id); });
}

bool set_access_token_for_account(uint32_t account_id, const char* token) {
  return WithRecorder("set_access_token_for_account", false, [&](Recorder* r) {
    return r->SetAccessTokenForAccount(account_id, StringArg(token));
  });
}

bool add_instant_event_for_account(uint32_t account_id, int64_t event_code,
                                   const void* details, int32_t length) {
  return ParseOrFail<RecordDetails>(
      "add_instant_event_for_account", details, length, kDetailsParseError,
      [&](Recorder* r, RecordDetails& parsed) {
        return r->AddInstantEventForAccount(event_code, std::move(parsed), account_id);
      });
}

bool increment_high_frequency_event_for_account(uint32_t account_id, int64_t event_code,
                                                uint64_t step) {
  return WithRecorder("increment_high_frequency_event_for_account", false,
                      [&](Recorder* r) {
                        return r->IncrementHighFrequencyEventForAccount(event_code, step,
                                                                        account_id);
                      });
}

bool increment_high_frequency_descriptor_event_for_account(uint32_t account_id,
                                                           int64_t event_code,
                                                           int64_t descriptor, uint64_t step,
                                                           const void* details,
                                                           int32_t length) {
  return ParseOrFail<RecordDetails>(
      "increment_high_frequency_descriptor_event_for_account", details, length,
      kDetailsParseError, [&](Recorder* r, RecordDetails& parsed) {
        return r->IncrementHighFrequencyDescriptorEventForAccount(
            event_code, descriptor, std::move(parsed), step, account_id);
      });
}

bool increment_histogram_metric_for_account(uint32_t account_id, int64_t event_code,
                                            int64_t value, const void* details,
                                            int32_t length) {
  return ParseOrFail<RecordDetails>(
      "increment_histogram_metric_for_account", details, length, kDetailsParseError,
      [&](Recorder* r, RecordDetails& parsed) {
        return r->IncrementHistogramMetricForAccount(event_code, value, std::move(parsed),
                                                     account_id);
      });
}

bool increment_summarized_metric_for_account(uint32_t account_id, int64_t event_code,
                                             int64_t value, const void* details,
                                             int32_t length) {
  return ParseOrFail<RecordDetails>(
      "increment_summarized_metric_for_account", details, length, kDetailsParseError,
      [&](Recorder* r, RecordDetails& parsed) {
        return r->IncrementSummarizedMetricForAccount(event_code, value, std::move(parsed),
                                                      account_id);
      });
}

bool merge_summarized_metric_for_account(uint32_t account_id, int64_t event_code,
                                         const void* details, int32_t length) {
  return ParseOrFail<RecordDetails>(
      "merge_summarized_metric_for_account", details, length, kDetailsParseError,
      [&](Recorder* r, RecordDetails& parsed) {
        return r->MergeSummarizedMetricForAccount(event_code, std::move(parsed), account_id);
      });
}

bool add_duration_event_for_account(uint32_t account_id, int64_t event_code,
                                    int64_t duration_ms) {
  return WithRecorder("add_duration_event_for_account", false, [&](Recorder* r) {
    return r->AddDurationEventForAccount(event_code, absl::Milliseconds(duration_ms),
                                         account_id);
  });
}

}  // extern "C"
