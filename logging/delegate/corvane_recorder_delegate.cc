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

#include <atomic>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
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

// The process-wide recorder. Only the slow paths (the fallback build,
// initialize_recorder, overwrite_recorder) take g_recorder_mutex, and they
// store the pointer while holding it; every recording call reads it with an
// acquire load and no lock. That is sound because a recorder, once set, is
// never deleted (BuiltRecorders keeps each one).
absl::Mutex g_recorder_mutex(absl::kConstInit);
// Null means that no recorder is set, and two paths depend on it: InitializeRecorder() goes ahead
// only while this is null, and GetRecorder() builds the fallback only when it reads null. The
// initializer is a constant, so the pointer is usable even from code that runs during static
// initialization.
std::atomic<CorvaneRecorder*> g_recorder{nullptr};

// Every recorder this layer built, kept reachable for the life of the
// process: a recorder replaced by overwrite_recorder() keeps running, and a
// leak checker must not take it for lost.
std::vector<CorvaneRecorder*>& BuiltRecorders()
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(g_recorder_mutex) {
  // Allocated with new and never deleted, so no destructor runs at process exit while another
  // thread may still be recording. The static pointer is what keeps the vector, and through it
  // each recorder, reachable.
  static std::vector<CorvaneRecorder*>* const recorders =
      new std::vector<CorvaneRecorder*>();
  return *recorders;
}

// Takes ownership for good: after this call nothing deletes the recorder. InitializeRecorder() and
// the fallback path of GetRecorder() both end here, with g_recorder_mutex held, while
// ReplaceRecorder() stores its pointer directly and adds nothing to the list.
void Install(std::unique_ptr<CorvaneRecorder> recorder)
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(g_recorder_mutex) {
  // Growing the vector is the one step here that can throw, so it comes first, while the
  // unique_ptr still owns the recorder. With one recorder kept, this makes room for two, and the
  // push_back below then needs no allocation. If release() came first, a failed allocation would
  // lose the recorder.
  BuiltRecorders().reserve(BuiltRecorders().size() + 1);
  CorvaneRecorder* installed = recorder.release();
  BuiltRecorders().push_back(installed);
  // The store comes last and uses release order, which pairs with the acquire loads in
  // GetRecorder() and InitializeRecorder(): a thread that sees the pointer also sees the fully
  // constructed recorder behind it.
  g_recorder.store(installed, std::memory_order_release);
}

// ---- Argument conversion ----

absl::string_view StringArg(const char* s) {
  // A null C string becomes the empty string, so the recorder cannot tell the two apart. The view
  // does not copy: a non-null argument must be NUL-terminated and stay valid until the recorder
  // call returns.
  return s == nullptr ? absl::string_view() : absl::string_view(s);
}

// A serialized message: a zero length is the empty message (the pointer is
// not looked at); a negative length, a null pointer with bytes, or bytes
// that do not parse (required fields included) fail.
bool ParseMessage(const void* data, int32_t length,
                  google::protobuf::MessageLite* message) {
  // Refused before Clear(), so on this path the caller's message keeps its old contents. Nothing
  // is logged here; callers that want a line in the log write their own.
  if (length < 0) return false;
  message->Clear();
  // Returns before the null check, so a null pointer with length 0 is a valid way to pass an empty
  // message. It also returns before ParseFromArray(), so the required-field check made by parsing
  // does not apply to an empty input.
  if (length == 0) return true;
  if (data == nullptr) {
    LOG(ERROR) << "Refusing a serialized message of " << length
               << " bytes at a null pointer";
    return false;
  }
  // On failure the message may hold the fields that were read before the error, so callers must
  // drop it and not use what is left in it.
  return message->ParseFromArray(data, length);
}

// A counted string; refused (absent) when it cannot be read safely.
std::optional<absl::string_view> CountedString(const char* data, int32_t length,
                                               const char* export_name) {
  // The sign must be checked before the cast to size_t at the end: a length of -1 would turn into
  // the largest size_t value and the view would span far more than the host declared.
  if (length < 0) {
    LOG(ERROR) << export_name << ": refusing a token of negative length "
               << length;
    return std::nullopt;
  }
  // Present but empty, which differs from absent: a token of length 0 is still passed on to the
  // recorder, whatever the pointer is, while std::nullopt makes the export return without calling
  // it.
  if (length == 0) return absl::string_view();
  if (data == nullptr) {
    LOG(ERROR) << export_name << ": refusing a token of " << length
               << " bytes at a null pointer";
    return std::nullopt;
  }
  // The view points into the host's memory, so it may be used only while the export that received
  // the pointer is running.
  return absl::string_view(data, static_cast<size_t>(length));
}

// The version fields stay unset here, so a reader of the record can tell "no version given" from a
// version that was given as empty or 0, as far as the proto tracks presence.
RecordDetails MakePackageNameDetails(absl::string_view package_name) {
  RecordDetails details;
  // Calling mutable_package_details() creates the submessage, so it is present in the details even
  // when the package name is empty, as it is for a null C string.
  details.mutable_package_details()->set_package_name(
      std::string(package_name));
  return details;
}

// Sets all three fields whatever their values: a null version string arrives here as an empty view
// and is stored as an empty string, and a version code of 0 is set like any other.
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
std::optional<RecordDetails> OptionalDetails(const void* data, int32_t length) {
  RecordDetails details;
  // Length 0 counts as parsed, so the host gets present but empty details for (NULL, 0), and
  // absent details for a length of -1 or for bytes that are malformed. The caller records its
  // event in both cases.
  if (!ParseMessage(data, length, &details)) return std::nullopt;
  return details;
}

// ---- Exception barrier ----

void ReportException(const char* export_name, const char* what) noexcept {
  // Building the log line can itself throw, for example when memory runs out. This function is
  // noexcept and runs inside the handlers of Guarded(), so an exception that escaped here would
  // end the process.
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

// What an export returns when its body throws or no recorder can be had:
// Failure{false}, Failure{int64_t{-1}}, ..., or kNoResult for a void export.
template <typename Result>
struct Failure {
  // The type of this member decides the Result of Guarded(), OnRecorder() and WithRecorder(), so
  // it must match the export's return type. That is why exports write Failure{int64_t{-1}}: a
  // plain -1 would deduce int, and a 64-bit id or size returned by the body would be narrowed to
  // it.
  Result value;
};
// A member of type void is not allowed, so void exports need an empty specialization. It lets them
// go through the same templates as the exports that return a value.
template <>
struct Failure<void> {};
// Before C++20 an aggregate gets no deduction guide from its members, so without this line
// Failure{false} would not compile and each export would have to spell out Failure<bool>{false}.
template <typename Result>
Failure(Result) -> Failure<Result>;
constexpr Failure<void> kNoResult{};

// The two branches need if constexpr because Failure<void> has no value member: with an ordinary
// if, the second branch would be compiled for void as well and fail.
template <typename Result>
Result FailureValue(const Failure<Result>& failure) {
  if constexpr (std::is_void_v<Result>) {
    return;
  } else {
    return failure.value;
  }
}

// The one exception barrier, around the whole body of every export: an
// exception becomes an ERROR line and the export's failure value.
template <typename Result, typename Body>
Result Guarded(const char* export_name, Failure<Result> failure,
               Body&& body) noexcept {
  // The body runs on the calling thread and is finished when this function returns, which is why
  // the exports can capture their parameters by reference. Work that a body handed to another
  // thread would outlive those references and would also be outside this barrier.
  try {
    // This form also compiles when Result is void, since a void function may return a void
    // expression. One template therefore covers both kinds of export.
    return body();
  } catch (const std::exception& e) {
    // This handler has to stand before the catch-all, as handlers are tried in order and only this
    // one has a what() text to log.
    ReportException(export_name, e.what());
  } catch (...) {
    ReportException(export_name, nullptr);
  }
  // Reached only after one of the handlers has run; a body that completes has already returned its
  // own result above.
  return FailureValue(failure);
}

// Inside a barrier: `body(recorder)` with the process-wide recorder, or the
// failure value when there is none to be had.
template <typename Result, typename Body>
Result OnRecorder(Failure<Result> failure, Body&& body) {
  // May build the fallback recorder, which can allocate and throw, so this function must always be
  // called from inside Guarded(). It is not noexcept itself and adds no barrier of its own.
  CorvaneRecorder* recorder = GetRecorder();
  // Null means that even the default recorder could not be created. The call is dropped with the
  // export's failure value, so the bodies never have to check their recorder for null.
  if (recorder == nullptr) return FailureValue(failure);
  return body(recorder);
}

// The common export: the barrier around one call on the recorder.
template <typename Result, typename Body>
Result WithRecorder(const char* export_name, Failure<Result> failure,
                    Body&& body) noexcept {
  // The recorder is obtained inside the barrier, so an exception thrown while the fallback is
  // built is caught like one thrown by the recorder call. The body runs after that, so any
  // argument conversion written in it happens once a recorder exists.
  return Guarded(export_name, failure,
                 [&]() -> Result { return OnRecorder(failure, body); });
}

// The message getters. The message is serialized once, and exactly the
// bytes measured are what is copied: a message that another thread changes
// meanwhile can never produce a size that does not match the bytes.
int64_t CopySerialized(const std::string& bytes, void* buffer, int64_t length,
                       const char* copied_text, bool global_state) {
  // The size is returned on each path below, whether or not anything was copied. A host can pass a
  // null buffer to learn the size, then call again with one that is large enough. As the state may
  // grow between the two calls, the host must compare the second result with its buffer length
  // too.
  const int64_t size = static_cast<int64_t>(bytes.size());
  if (buffer == nullptr) {
    if (global_state) {
      LOG(INFO) << "Global state buffer has a size of " << size
                << ", but the buffer itself is null";
    } else {
      LOG(INFO) << "Buffer cannot be null, required buffer of size " << size;
    }
  } else if (length < size) {
    // Nothing is copied in part. For a message of 12 bytes and a length of 8, the buffer stays
    // untouched and 12 is returned, so a result greater than the length means the buffer holds no
    // message. A negative length always ends here, because size is at least 0.
    LOG(INFO) << "Insufficient buffer size of " << length
              << ", required buffer of size " << size;
  } else {
    LOG(INFO) << copied_text;
    // An empty message needs no copy, and a non-null buffer of length 0 is enough for it. The call
    // then returns 0, the same value the getters use for failure.
    if (size > 0) std::memcpy(buffer, bytes.data(), bytes.size());
  }
  return size;
}

// The parse-or-fail exports: bytes that do not parse are logged with
// `parse_error` and the call returns false before the recorder is obtained,
// so such a call never builds the fallback recorder. Otherwise `body` gets
// the recorder and the parsed message, and its result is returned.
template <typename Message, typename Body>
bool ParseOrFail(const char* export_name, const void* data, int32_t length,
                 const char* parse_error, Body&& body) noexcept {
  // Message has to be named by the caller, as it cannot be deduced from the arguments, while Body
  // is deduced. The result is always bool, so both returns in this lambda and the result of `body`
  // must be bool as well.
  return Guarded(export_name, Failure{false}, [&] {
    Message message;
    if (!ParseMessage(data, length, &message)) {
      LOG(ERROR) << parse_error;
      return false;
    }
    return OnRecorder(Failure{false}, [&](CorvaneRecorder* recorder) {
      // The message is a local of the enclosing lambda and is passed as a non-const reference, so
      // a body may move from it. Nothing reads it afterwards.
      return body(recorder, message);
    });
  });
}

// Shared by the exports that refuse unparsable details, so their log lines read the same. The log
// text does not name the export.
constexpr char kDetailsParseError[] =
    "Unable to parse serialized RecordDetails message";

}  // namespace

// Succeeds only while no recorder is set, so the host has to call it before its first recording
// call. If a recording call came earlier, GetRecorder() has already installed the fallback, and
// this function returns false and leaves that one in use.
bool InitializeRecorder(int32_t log_source, const void* client_info,
                        int32_t client_info_length) {
  // Held throughout, so that concurrent first calls build one recorder.
  absl::MutexLock lock(&g_recorder_mutex);
  // Checked before the client info is parsed, so a second call is reported as a repeat even when
  // its bytes are malformed.
  if (CorvaneRecorder* existing = g_recorder.load(std::memory_order_acquire)) {
    LOG(ERROR) << "Recorder was already initialized";
    existing->IncrementHighFrequencyEvent(7, 1);  // RECORDER_INITIALIZED_TWICE
    return false;
  }
  orrery_ravelin::CorvaneClientInfo info;
  if (!ParseMessage(client_info, client_info_length, &info)) {
    LOG(ERROR) << "Unable to parse serialized CorvaneClientInfo message";
    // Failing here or in CreateRecorder() leaves g_recorder null, so the host may call again with
    // corrected arguments, provided no recording call has installed the fallback meanwhile.
    return false;
  }
  // absl::Mutex is not reentrant and is held here. Code reached from this call must not use
  // GetRecorder() on the same thread: with g_recorder still null it would miss the lock-free path
  // and wait for the mutex its own thread holds.
  absl::StatusOr<std::unique_ptr<CorvaneRecorder>> recorder =
      CreateRecorder(log_source, info);
  if (!recorder.ok()) {
    LOG(ERROR) << "Unable to initialize recorder: "
               << recorder.status().ToString();
    return false;
  }
  Install(*std::move(recorder));
  LOG(INFO) << "Successfully initialized recorder using log source value: "
            << log_source;
  return true;
}

// The caller keeps ownership, as the pointer is not added to BuiltRecorders(), and it must keep
// the recorder alive because other threads may use it without a lock. Threads that loaded the
// earlier pointer can go on using it after this returns. Storing null returns the layer to its
// initial state: the next recording call builds a fallback, and InitializeRecorder() can succeed
// again.
void ReplaceRecorder(CorvaneRecorder* recorder) {
  absl::MutexLock lock(&g_recorder_mutex);
  g_recorder.store(recorder, std::memory_order_release);
}

// Returns the current recorder or builds one on first use. Once a recorder is set, the call costs
// a single atomic load. It returns null only when both the registry and the default recorder fail.
CorvaneRecorder* GetRecorder() {
  if (CorvaneRecorder* recorder = g_recorder.load(std::memory_order_acquire)) {
    return recorder;
  }
  absl::MutexLock lock(&g_recorder_mutex);
  // Checked again under the lock: two threads can both read null above, and the one that gets the
  // mutex second must find the recorder the first one installed. Without this check it would build
  // another and replace the first.
  if (CorvaneRecorder* recorder = g_recorder.load(std::memory_order_acquire)) {
    return recorder;
  }

  LOG(ERROR) << "Accessed recorder before initialization, using registry as "
                "fallback";
  // The registry attempt reports failure with a null pointer, not a status. The lambda gives it
  // the same CreateRecorder() that InitializeRecorder() uses, so a recorder configured from the
  // registry is built in the same way as one the host asks for.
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
    // Second and last choice, tried only when the registry yields nothing. Whichever of the two
    // succeeds is installed permanently, so the registry is not consulted again while that
    // recorder stays set.
    absl::StatusOr<std::unique_ptr<CorvaneRecorder>> fallback =
        CreateDefaultRecorder();
    if (!fallback.ok()) {
      // Only a worker thread that cannot be started gets here. The call
      // that needed the recorder is dropped; the next one tries again.
      LOG(ERROR) << "Unable to create the default CorvaneRecorder: "
                 << fallback.status().ToString();
      // Nothing has been installed, so g_recorder is still null and each later call takes the slow
      // path again until one attempt succeeds.
      return nullptr;
    }
    recorder = *std::move(fallback);
  }
  Install(std::move(recorder));
  // Install() consumed the unique_ptr, so the raw pointer is read back. Relaxed order is enough
  // because this thread made the store itself and still holds the mutex that all writers take.
  CorvaneRecorder* installed = g_recorder.load(std::memory_order_relaxed);
  // Recorded once for each fallback that is built, and on this thread before the event that
  // triggered it. The mutex is still held, but a nested GetRecorder() would now find the pointer
  // without locking.
  installed->AddInstantEvent(6);  // RECORDER_ACCESS_BEFORE_INITIALIZATION
  return installed;
}

}  // namespace delegate
}  // namespace logging
}  // namespace corvane

// The exports reach this layer's helpers through the namespace alias. The C
// header names the recorder by an opaque handle type of the same name;
// inside, the handle is the recorder object itself.
namespace delegate = ::corvane::logging::delegate;
using Recorder = ::corvane::logging::CorvaneRecorder;

extern "C" {

// ---- Recorder lifecycle ----

bool initialize_recorder(int32_t log_source, const void* client_info,
                         int32_t client_info_length) {
  // Uses Guarded() directly. WithRecorder() would first call GetRecorder(), which would install
  // the fallback, and the initialization would then be refused as a repeat.
  return delegate::Guarded("initialize_recorder", delegate::Failure{false},
                           [&] {
                             return delegate::InitializeRecorder(
                                 log_source, client_info, client_info_length);
                           });
}

bool overwrite_recorder(::CorvaneRecorder* recorder) {
  // Guarded() without OnRecorder(), so no fallback recorder is built merely to be replaced a
  // moment later.
  return delegate::Guarded("overwrite_recorder", delegate::Failure{true}, [&] {
    // The handle is the recorder object itself; the previous one keeps
    // running and is not freed.
    delegate::ReplaceRecorder(reinterpret_cast<Recorder*>(recorder));
    return true;
  });
}

void shutdown_recorder(void) {
  // Goes through GetRecorder() like a recording call, so with no recorder set it first builds the
  // fallback and then shuts that down. The pointer is not cleared afterwards: later calls reach
  // the same recorder, and initialize_recorder() still reports that one is set.
  delegate::WithRecorder("shutdown_recorder", delegate::kNoResult,
                         [&](Recorder* r) { r->Shutdown(); });
}

// ---- Sessions and state ----

void start_new_session(void) {
  // The null argument stands for "no new invariants". The counterpart that passes some is
  // start_new_session_overwrite_invariants().
  delegate::WithRecorder(
      "start_new_session", delegate::kNoResult,
      [&](Recorder* r) { r->StartNewSession(nullptr, /*export_first=*/true); });
}

bool start_new_session_overwrite_invariants(const void* session_invariants,
                                            int32_t length) {
  // ParseOrFail() does not fit here, because it would return before the recorder is reached, and
  // this export has to start a session even when the bytes are bad. A false result therefore does
  // not show that no session was started.
  return delegate::Guarded(
      "start_new_session_overwrite_invariants", delegate::Failure{false}, [&] {
        auto invariants = std::make_unique<orrery_corvane::SessionInvariants>();
        const bool parsed = delegate::ParseMessage(session_invariants, length,
                                                   invariants.get());
        if (!parsed) {
          LOG(ERROR) << "Unable to parse serialized SessionInvariants message";
          // A failed parse can leave some fields filled in, so the message is dropped as a whole.
          // The null pointer then makes the call below the same as start_new_session(). An input
          // of length 0 is different: it parses, and a non-null, empty message is passed.
          invariants.reset();
        }
        // A new session starts either way; without invariants it keeps the
        // current ones.
        return delegate::OnRecorder(delegate::Failure{false}, [&](Recorder* r) {
          r->StartNewSession(std::move(invariants), /*export_first=*/true);
          // Returned from the saved flag, since `invariants` has been moved from and can no longer
          // tell whether parsing worked.
          return parsed;
        });
      });
}

bool merge_session_invariants(const void* session_invariants, int32_t length) {
  // Malformed bytes change nothing: the call returns false before a recorder is looked up. Length
  // 0 parses as an empty message, is merged like any other and returns true.
  return delegate::ParseOrFail<orrery_corvane::SessionInvariants>(
      "merge_session_invariants", session_invariants, length,
      "Unable to parse serialized SessionInvariants message",
      [](Recorder* r, orrery_corvane::SessionInvariants& invariants) {
        r->MergeSessionInvariants(invariants);
        return true;
      });
}

bool merge_global_state(const void* global_state, int32_t length) {
  return delegate::ParseOrFail<orrery_corvane::GlobalState>(
      "merge_global_state", global_state, length,
      "Unable to parse serialized GlobalState message",
      [](Recorder* r, orrery_corvane::GlobalState& state) {
        r->MergeGlobalState(state);
        return true;
      });
}

int64_t get_session_invariants(void* buffer, int64_t length) {
  return delegate::WithRecorder(
      "get_session_invariants", delegate::Failure{int64_t{0}},
      [&](Recorder* r) {
        // Serialized into a local string before the buffer is looked at, so the size compared, the
        // bytes copied and the value returned all come from one snapshot.
        const std::string bytes = r->GetSessionInvariants().SerializeAsString();
        return delegate::CopySerialized(bytes, buffer, length,
                                        "Copying invariant buffer",
                                        /*global_state=*/false);
      });
}

int64_t get_global_state(void* buffer, int64_t length) {
  // Follows the same size protocol as get_session_invariants(): call with a null buffer to
  // measure, then with one of at least that size. The flag only selects the wording of the log
  // line for a null buffer.
  return delegate::WithRecorder(
      "get_global_state", delegate::Failure{int64_t{0}}, [&](Recorder* r) {
        const std::string bytes = r->GetGlobalState().SerializeAsString();
        return delegate::CopySerialized(bytes, buffer, length,
                                        "Copying global state buffer",
                                        /*global_state=*/true);
      });
}

void get_last_batch_debug_string(char* buffer, int32_t length) {
  delegate::WithRecorder(
      "get_last_batch_debug_string", delegate::kNoResult, [&](Recorder* r) {
        const std::string text = r->GetLastBatchDebugString();
        // This has to precede the cast below, where a negative length would become a huge size_t
        // and lift the limit on the copy. The buffer is left untouched here, as it is when no
        // recorder can be had, so the host should not expect a NUL in either case.
        if (buffer == nullptr || length <= 0) return;
        // The text and its NUL, at most `length` bytes, always NUL-terminated.
        const size_t n = std::min(text.size() + 1, static_cast<size_t>(length));
        std::memcpy(buffer, text.c_str(), n);
        // Matters when the text was cut. For "abc" and a length of 10, n is 4 and the NUL has been
        // copied already. For a length of 3, n is 3, "abc" is copied and its last byte is
        // overwritten, leaving "ab". A length of 1 gives the empty string.
        buffer[n - 1] = '\0';
      });
}

// ---- Tokens, cookie and test codes ----

void set_quibbet_cookie(const char* cookie) {
  // Unlike the counted experiment tokens, the cookie has no length argument and is read up to its
  // NUL. NULL is passed on as an empty cookie, not ignored.
  delegate::WithRecorder(
      "set_quibbet_cookie", delegate::kNoResult,
      [&](Recorder* r) { r->SetQuibbetCookie(delegate::StringArg(cookie)); });
}

void set_experiment_token(const char* token, int32_t length) {
  // The token is checked before the recorder is obtained, so a refused one neither builds the
  // fallback nor changes the token already set. The call returns nothing, so the log line is the
  // host's only sign of a refusal.
  delegate::Guarded("set_experiment_token", delegate::kNoResult, [&] {
    std::optional<absl::string_view> bytes =
        delegate::CountedString(token, length, "set_experiment_token");
    if (!bytes.has_value()) return;
    delegate::OnRecorder(delegate::kNoResult,
                         [&](Recorder* r) { r->SetExperimentToken(*bytes); });
  });
}

void set_keyed_experiment_token(uint32_t key, const char* token,
                                int32_t length) {
  // Same order as in set_experiment_token(): check first, then obtain the recorder. The key is
  // passed through unchecked, and 0 is not treated specially here.
  delegate::Guarded("set_keyed_experiment_token", delegate::kNoResult, [&] {
    std::optional<absl::string_view> bytes =
        delegate::CountedString(token, length, "set_keyed_experiment_token");
    if (!bytes.has_value()) return;
    delegate::OnRecorder(delegate::kNoResult, [&](Recorder* r) {
      r->SetKeyedExperimentToken(key, *bytes);
    });
  });
}

void clear_experiment_token(void) {
  delegate::WithRecorder("clear_experiment_token", delegate::kNoResult,
                         [&](Recorder* r) { r->ClearExperimentToken(); });
}

void clear_keyed_experiment_token(uint32_t key) {
  delegate::WithRecorder(
      "clear_keyed_experiment_token", delegate::kNoResult,
      [&](Recorder* r) { r->ClearKeyedExperimentToken(key); });
}

void set_oauth_token(const char* token) {
  // Read up to its NUL, with NULL passed on as an empty token. The view is valid only during this
  // call.
  delegate::WithRecorder(
      "set_oauth_token", delegate::kNoResult,
      [&](Recorder* r) { r->SetOAuthToken(delegate::StringArg(token)); });
}

void add_test_code(int64_t code) {
  delegate::WithRecorder("add_test_code", delegate::kNoResult,
                         [&](Recorder* r) { r->AddTestCode(code); });
}

// ---- Instant events ----

void add_instant_event(int64_t event_code) {
  delegate::WithRecorder("add_instant_event", delegate::kNoResult,
                         [&](Recorder* r) { r->AddInstantEvent(event_code); });
}

void add_instant_event_with_descriptor(int64_t event_code, int64_t descriptor) {
  delegate::WithRecorder("add_instant_event_with_descriptor",
                         delegate::kNoResult, [&](Recorder* r) {
                           r->AddInstantEventWithDescriptor(event_code,
                                                            descriptor);
                         });
}

void add_instant_event_with_metric(int64_t event_code, int64_t metric) {
  delegate::WithRecorder(
      "add_instant_event_with_metric", delegate::kNoResult,
      [&](Recorder* r) { r->AddInstantEventWithMetric(event_code, metric); });
}

void add_instant_event_with_serialized_details(int64_t event_code,
                                               const void* details,
                                               int32_t length) {
  // Details that do not parse do not stop the event: it is recorded without them, and the host
  // gets no result that would tell. add_instant_event_for_account() does the opposite and drops
  // the event.
  delegate::WithRecorder("add_instant_event_with_serialized_details",
                         delegate::kNoResult, [&](Recorder* r) {
                           r->AddInstantEvent(
                               event_code,
                               delegate::OptionalDetails(details, length));
                         });
}

void add_instant_event_with_descriptor_and_serialized_details(
    int64_t event_code, int64_t descriptor, const void* details,
    int32_t length) {
  delegate::WithRecorder(
      "add_instant_event_with_descriptor_and_serialized_details",
      delegate::kNoResult, [&](Recorder* r) {
        // The details are converted inside the body, so a recorder has been obtained, and the
        // fallback possibly built, before the bytes are looked at.
        r->AddInstantEventWithDescriptor(
            event_code, descriptor, delegate::OptionalDetails(details, length));
      });
}

void add_instant_event_with_metric_and_serialized_details(int64_t event_code,
                                                          int64_t metric,
                                                          const void* details,
                                                          int32_t length) {
  delegate::WithRecorder("add_instant_event_with_metric_and_serialized_details",
                         delegate::kNoResult, [&](Recorder* r) {
                           r->AddInstantEventWithMetric(
                               event_code, metric,
                               delegate::OptionalDetails(details, length));
                         });
}

void add_instant_event_with_package_name(int64_t event_code,
                                         const char* package_name) {
  delegate::WithRecorder(
      "add_instant_event_with_package_name", delegate::kNoResult,
      [&](Recorder* r) {
        // Details are always present on this path. A null package name gives a record whose
        // package details hold an empty name, which is not the same as an event recorded without
        // details.
        r->AddInstantEvent(event_code, delegate::MakePackageNameDetails(
                                           delegate::StringArg(package_name)));
      });
}

void add_instant_event_with_package_details(int64_t event_code,
                                            const char* package_name,
                                            const char* version_string,
                                            int32_t version_code) {
  delegate::WithRecorder(
      "add_instant_event_with_package_details", delegate::kNoResult,
      [&](Recorder* r) {
        r->AddInstantEvent(
            event_code, delegate::MakePackageDetails(
                            delegate::StringArg(package_name),
                            delegate::StringArg(version_string), version_code));
      });
}

void add_instant_event_with_descriptor_and_package_name(
    int64_t event_code, int64_t descriptor, const char* package_name) {
  delegate::WithRecorder("add_instant_event_with_descriptor_and_package_name",
                         delegate::kNoResult, [&](Recorder* r) {
                           // The descriptor and the event code are both int64_t, so the compiler
                           // would accept them swapped. The order here must stay event code first,
                           // as in the exported signature.
                           r->AddInstantEventWithDescriptor(
                               event_code, descriptor,
                               delegate::MakePackageNameDetails(
                                   delegate::StringArg(package_name)));
                         });
}

void add_instant_event_with_descriptor_and_package_details(
    int64_t event_code, int64_t descriptor, const char* package_name,
    const char* version_string, int32_t version_code) {
  delegate::WithRecorder(
      "add_instant_event_with_descriptor_and_package_details",
      delegate::kNoResult, [&](Recorder* r) {
        r->AddInstantEventWithDescriptor(
            event_code, descriptor,
            delegate::MakePackageDetails(delegate::StringArg(package_name),
                                         delegate::StringArg(version_string),
                                         version_code));
      });
}

void add_instant_event_with_metric_and_package_name(int64_t event_code,
                                                    int64_t metric,
                                                    const char* package_name) {
  delegate::WithRecorder("add_instant_event_with_metric_and_package_name",
                         delegate::kNoResult, [&](Recorder* r) {
                           r->AddInstantEventWithMetric(
                               event_code, metric,
                               delegate::MakePackageNameDetails(
                                   delegate::StringArg(package_name)));
                         });
}

void add_instant_event_with_metric_and_package_details(
    int64_t event_code, int64_t metric, const char* package_name,
    const char* version_string, int32_t version_code) {
  delegate::WithRecorder(
      "add_instant_event_with_metric_and_package_details", delegate::kNoResult,
      [&](Recorder* r) {
        r->AddInstantEventWithMetric(
            event_code, metric,
            delegate::MakePackageDetails(delegate::StringArg(package_name),
                                         delegate::StringArg(version_string),
                                         version_code));
      });
}

// ---- Counters, histograms and summarized metrics ----

void increment_high_frequency_event(int64_t event_code) {
  // A fixed step of 1; increment_high_frequency_event_step() makes the same recorder call with the
  // host's own step.
  delegate::WithRecorder(
      "increment_high_frequency_event", delegate::kNoResult,
      [&](Recorder* r) { r->IncrementHighFrequencyEvent(event_code, 1); });
}

void increment_high_frequency_event_step(int64_t event_code, uint64_t step) {
  // The step is passed on as it is, and a step of 0 still reaches the recorder. It is unsigned, so
  // a host cannot use it to count down.
  delegate::WithRecorder(
      "increment_high_frequency_event_step", delegate::kNoResult,
      [&](Recorder* r) { r->IncrementHighFrequencyEvent(event_code, step); });
}

void increment_high_frequency_descriptor_event(int64_t event_code,
                                               int64_t descriptor) {
  delegate::WithRecorder("increment_high_frequency_descriptor_event",
                         delegate::kNoResult, [&](Recorder* r) {
                           // The std::nullopt says that there are no details. Of the descriptor
                           // exports, only the one for accounts can attach some.
                           r->IncrementHighFrequencyDescriptorEvent(
                               event_code, descriptor, std::nullopt, 1);
                         });
}

void increment_high_frequency_descriptor_event_step(int64_t event_code,
                                                    int64_t descriptor,
                                                    uint64_t step) {
  delegate::WithRecorder("increment_high_frequency_descriptor_event_step",
                         delegate::kNoResult, [&](Recorder* r) {
                           r->IncrementHighFrequencyDescriptorEvent(
                               event_code, descriptor, std::nullopt, step);
                         });
}

void increment_histogram_metric(int64_t event_code, int64_t value) {
  delegate::WithRecorder(
      "increment_histogram_metric", delegate::kNoResult,
      [&](Recorder* r) { r->IncrementHistogramMetric(event_code, value); });
}

void increment_histogram_metric_with_serialized_details(int64_t event_code,
                                                        int64_t value,
                                                        const void* details,
                                                        int32_t length) {
  delegate::WithRecorder("increment_histogram_metric_with_serialized_details",
                         delegate::kNoResult, [&](Recorder* r) {
                           // Malformed details cost only the details: the value is still counted,
                           // as with the instant events.
                           r->IncrementHistogramMetric(
                               event_code, value,
                               delegate::OptionalDetails(details, length));
                         });
}

void increment_histogram_metric_with_package_name(int64_t event_code,
                                                  int64_t value,
                                                  const char* package_name) {
  delegate::WithRecorder("increment_histogram_metric_with_package_name",
                         delegate::kNoResult, [&](Recorder* r) {
                           r->IncrementHistogramMetric(
                               event_code, value,
                               delegate::MakePackageNameDetails(
                                   delegate::StringArg(package_name)));
                         });
}

void increment_histogram_metric_with_package_details(int64_t event_code,
                                                     int64_t value,
                                                     const char* package_name,
                                                     const char* version_string,
                                                     int32_t version_code) {
  delegate::WithRecorder(
      "increment_histogram_metric_with_package_details", delegate::kNoResult,
      [&](Recorder* r) {
        r->IncrementHistogramMetric(
            event_code, value,
            delegate::MakePackageDetails(delegate::StringArg(package_name),
                                         delegate::StringArg(version_string),
                                         version_code));
      });
}

void increment_summarized_metric(int64_t event_code, int64_t value) {
  delegate::WithRecorder(
      "increment_summarized_metric", delegate::kNoResult,
      [&](Recorder* r) { r->IncrementSummarizedMetric(event_code, value); });
}

void increment_summarized_metric_with_serialized_details(int64_t event_code,
                                                         int64_t value,
                                                         const void* details,
                                                         int32_t length) {
  delegate::WithRecorder("increment_summarized_metric_with_serialized_details",
                         delegate::kNoResult, [&](Recorder* r) {
                           // Takes a single value and treats the details as optional, whereas
                           // merge_summarized_metric() gets all its data from the details and so
                           // has to refuse bytes that do not parse.
                           r->IncrementSummarizedMetric(
                               event_code, value,
                               delegate::OptionalDetails(details, length));
                         });
}

bool merge_summarized_metric(int64_t event_code, const void* details,
                             int32_t length) {
  // False has several causes that the host cannot tell apart: bytes that did not parse, no
  // recorder, an exception, or a false result from the recorder itself.
  return delegate::ParseOrFail<orrery_corvane::RecordDetails>(
      "merge_summarized_metric", details, length, delegate::kDetailsParseError,
      [&](Recorder* r, orrery_corvane::RecordDetails& parsed) {
        return r->MergeSummarizedMetricFromDetails(event_code,
                                                   std::move(parsed));
      });
}

// ---- Duration events ----

// Ids count up from 0, so -1 (returned when no recorder could be had) is
// never a duration event in progress.
int64_t start_duration_event(int64_t event_code) {
  // The failure value is written as int64_t{-1} so that Result is 64 bits wide and the ids
  // returned by the recorder are not narrowed.
  return delegate::WithRecorder(
      "start_duration_event", delegate::Failure{int64_t{-1}},
      [&](Recorder* r) { return r->StartDurationEvent(event_code); });
}

bool end_duration_event(int64_t duration_event_id) {
  // Safe to call with the -1 of a failed start_duration_event(), as that is never the id of an
  // event in progress. The id has meaning only to the recorder that issued it, so one taken before
  // overwrite_recorder() should not be used after it.
  return delegate::WithRecorder(
      "end_duration_event", delegate::Failure{false},
      [&](Recorder* r) { return r->EndDurationEvent(duration_event_id); });
}

bool cancel_duration_event(int64_t duration_event_id) {
  return delegate::WithRecorder(
      "cancel_duration_event", delegate::Failure{false},
      [&](Recorder* r) { return r->CancelDurationEvent(duration_event_id); });
}

void add_duration_event(int64_t event_code, int64_t duration_ms) {
  delegate::WithRecorder(
      "add_duration_event", delegate::kNoResult, [&](Recorder* r) {
        // The host gives whole milliseconds, so 1500 becomes a duration of 1.5 seconds. Zero and
        // negative values are not filtered here and reach the recorder as they are.
        r->AddDurationEvent(event_code, absl::Milliseconds(duration_ms));
      });
}

// ---- Accounts ----

// UINT32_MAX when no recorder could be had: an id that is handed out only
// after 2^32 - 1 accounts.
uint32_t add_account(void) {
  // The host has to compare the result with UINT32_MAX before using it, since 0 and other small
  // values are possible account ids. The type of the macro makes Result an unsigned 32-bit
  // integer, matching the return type.
  return delegate::WithRecorder("add_account", delegate::Failure{UINT32_MAX},
                                [&](Recorder* r) { return r->AddAccount(); });
}

bool remove_account(uint32_t account_id) {
  return delegate::WithRecorder(
      "remove_account", delegate::Failure{false},
      [&](Recorder* r) { return r->RemoveAccount(account_id); });
}

bool set_access_token_for_account(uint32_t account_id, const char* token) {
  return delegate::WithRecorder("set_access_token_for_account",
                                delegate::Failure{false}, [&](Recorder* r) {
                                  return r->SetAccessTokenForAccount(
                                      account_id, delegate::StringArg(token));
                                });
}

bool add_instant_event_for_account(uint32_t account_id, int64_t event_code,
                                   const void* details, int32_t length) {
  // Details are mandatory in form here: bytes that do not parse drop the event and return false. A
  // host without details passes length 0, which parses as an empty message.
  return delegate::ParseOrFail<orrery_corvane::RecordDetails>(
      "add_instant_event_for_account", details, length,
      delegate::kDetailsParseError,
      [&](Recorder* r, orrery_corvane::RecordDetails& parsed) {
        // The C exports take the account id first and the recorder methods take it last. The
        // integer types convert to each other implicitly, so a swapped pair would compile and
        // record under the wrong account or event code.
        return r->AddInstantEventForAccount(event_code, std::move(parsed),
                                            account_id);
      });
}

bool increment_high_frequency_event_for_account(uint32_t account_id,
                                                int64_t event_code,
                                                uint64_t step) {
  // Takes no details, so there is nothing to parse and the plain WithRecorder() is enough. The
  // result is the recorder's own, or false when none could be had.
  return delegate::WithRecorder(
      "increment_high_frequency_event_for_account", delegate::Failure{false},
      [&](Recorder* r) {
        return r->IncrementHighFrequencyEventForAccount(event_code, step,
                                                        account_id);
      });
}

bool increment_high_frequency_descriptor_event_for_account(
    uint32_t account_id, int64_t event_code, int64_t descriptor, uint64_t step,
    const void* details, int32_t length) {
  return delegate::ParseOrFail<orrery_corvane::RecordDetails>(
      "increment_high_frequency_descriptor_event_for_account", details, length,
      delegate::kDetailsParseError,
      [&](Recorder* r, orrery_corvane::RecordDetails& parsed) {
        // The parsed details sit between the descriptor and the step, in the place where the
        // exports without an account pass std::nullopt. The step follows them and the account id
        // is last.
        return r->IncrementHighFrequencyDescriptorEventForAccount(
            event_code, descriptor, std::move(parsed), step, account_id);
      });
}

bool increment_histogram_metric_for_account(uint32_t account_id,
                                            int64_t event_code, int64_t value,
                                            const void* details,
                                            int32_t length) {
  return delegate::ParseOrFail<orrery_corvane::RecordDetails>(
      "increment_histogram_metric_for_account", details, length,
      delegate::kDetailsParseError,
      [&](Recorder* r, orrery_corvane::RecordDetails& parsed) {
        return r->IncrementHistogramMetricForAccount(
            event_code, value, std::move(parsed), account_id);
      });
}

bool increment_summarized_metric_for_account(uint32_t account_id,
                                             int64_t event_code, int64_t value,
                                             const void* details,
                                             int32_t length) {
  return delegate::ParseOrFail<orrery_corvane::RecordDetails>(
      "increment_summarized_metric_for_account", details, length,
      delegate::kDetailsParseError,
      [&](Recorder* r, orrery_corvane::RecordDetails& parsed) {
        return r->IncrementSummarizedMetricForAccount(
            event_code, value, std::move(parsed), account_id);
      });
}

bool merge_summarized_metric_for_account(uint32_t account_id,
                                         int64_t event_code,
                                         const void* details, int32_t length) {
  return delegate::ParseOrFail<orrery_corvane::RecordDetails>(
      "merge_summarized_metric_for_account", details, length,
      delegate::kDetailsParseError,
      [&](Recorder* r, orrery_corvane::RecordDetails& parsed) {
        // The whole contribution to the metric is in the details, so there is no separate value
        // argument, unlike increment_summarized_metric_for_account().
        return r->MergeSummarizedMetricForAccount(event_code, std::move(parsed),
                                                  account_id);
      });
}

bool add_duration_event_for_account(uint32_t account_id, int64_t event_code,
                                    int64_t duration_ms) {
  return delegate::WithRecorder(
      "add_duration_event_for_account", delegate::Failure{false},
      [&](Recorder* r) {
        // The same conversion from milliseconds as in add_duration_event(), but this export
        // returns the recorder's result, so the host can see when the event was not accepted.
        return r->AddDurationEventForAccount(
            event_code, absl::Milliseconds(duration_ms), account_id);
      });
}

}  // extern "C"
