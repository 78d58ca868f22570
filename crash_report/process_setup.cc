// The exported crash-reporting API and the creation of the process-wide
// crash handler object.
#include "crash_report/process_setup.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "crash_report/crash_handler_impl.h"
#include "crash_report/graphics_driver_info.h"
#include "crash_report/guarded_call.h"
#include "crash_report/text_conversion.h"
#include "faultwell/client/capture_context.h"
#include "faultwell/client/faultwell_client.h"
#include "faultwell/client/wer_registration.h"
#include "kestrine.h"
#include "mini_petrine/base/file_path.h"
#include "mini_petrine/base/logging.h"
#include "mini_petrine/base/utf_string_conversions.h"
#include "platform/folders.h"
#include "platform/std_streams.h"
#include "platform/task_memory.h"

namespace crash_reporter {
namespace {

// Has a slash at both ends, so it joins folder and name directly: "/data" + "/Vantor/" + "Racer"
// gives "/data/Vantor/Racer". LocalAppDataPath strips the folder's own trailing slashes first.
constexpr char16_t kCompanyDirectory[] = u"/Vantor/";
constexpr char16_t kUnknownProduct[] = u"Unknown";
constexpr char16_t kCrashDirectory[] = u"/Kestrine";
constexpr char kDefaultProductId[] = "Corvane";
// Also the buffer size that get_ipc_pipename assumes, so raising it would let that export write
// further into host buffers.
constexpr uint32_t kMaxPath = 261;

// kConstInit makes the mutex ready before any constructor runs, so an export called from a static
// constructor can lock it. It is not reentrant: GetIpcPipeNameInto and DestroyCrashHandlerAtExit
// lock it themselves and must not be called with it held.
absl::Mutex handler_lock(absl::kConstInit);
CrashHandler* crash_handler_instance ABSL_GUARDED_BY(handler_lock) = nullptr;

// Building a string_view from null is undefined, hence the test. The view borrows the caller's
// bytes and is valid only as long as they are; the UTF-16 overload below returns an owning copy.
std::string_view OrEmpty(const char* text) {
  return text == nullptr ? std::string_view() : std::string_view(text);
}

std::u16string OrEmpty(const char16_t* text) {
  return text == nullptr ? std::u16string() : std::u16string(text);
}

std::u16string WideOrEmpty(std::string_view text) {
  std::optional<std::u16string> wide = ToWide(text);
  return wide.has_value() ? *wide : std::u16string();
}

// Copies `text` into the caller's buffer of `size` bytes, cut (by bytes) to
// fit with its NUL.
void CopyString(char* buffer, uint32_t size, const std::string& text) {
  if (size < text.size() + 1) {
    LOG(ERROR) << "Truncating string: bufsize expected=" << text.size() + 1
               << " got=" << size;
  }
  // size must not be 0, or size - 1 wraps around; both callers return early on that. With size 4
  // and "hello", n = min(5, 3) = 3, so the buffer gets "hel" and the NUL.
  const size_t n = std::min<size_t>(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

// While the library loads: the exit routine is registered, and abseil's
// lock-order checking (on in this platform's abseil build) is turned off,
// as a release build of abseil has it: it costs every lock and would end
// the host on a cycle it only suspects.
struct AtLoad {
  AtLoad() {
    absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
    std::atexit(&DestroyCrashHandlerAtExit);
  }
} at_load;

void GetIpcPipeNameInto(char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return;
  // Terminated before anything can fail: if the name does not convert to UTF-8 the copy is
  // skipped, and the host and the log line below still read a valid string.
  buffer[0] = '\0';
  absl::MutexLock lock(&handler_lock);
  std::u16string name;
  if (crash_handler_instance != nullptr) {
    name = crash_handler_instance->GetIpcPipeName();
  } else {
    LOG(ERROR) << "get_ipc_pipe_name: Crash handler is not initialized.";
  }
  std::optional<std::string> utf8 = ToUtf8(name);
  if (utf8.has_value()) CopyString(buffer, size, *utf8);
  LOG(INFO) << "get_ipc_pipename pipe name is:" << buffer;
}

}  // namespace

absl::Mutex& HandlerLock() { return handler_lock; }

// The pointer is good only while the caller keeps the handler lock; after that, a new registration
// or the exit routine may delete the object.
CrashHandler* CurrentCrashHandler() { return crash_handler_instance; }

bool CreateDirectoryW(std::u16string_view path) {
  const uint32_t result = platform::CreateDirectoryTree(path);
  // Two non-zero results also count as success: the already-exists code and 80. Others, such as
  // the 267 a test provokes with a plain file in the way, are logged and give false.
  if (result == 0 || result == platform::kFolderErrorAlreadyExists ||
      result == 80)
    return true;
  LOG(ERROR) << "Error creating directory " << ToUtf8OrFailed(path) << ": "
             << result;
  return false;
}

std::u16string LocalAppDataPath(std::u16string_view name) {
  std::u16string folder;
  const int32_t result = platform::GetLocalAppDataFolder(&folder);
  if (result != platform::kFolderOk) {
    LOG(ERROR) << "LocalAppDataPath: can't get %LocalAppData% " << result
               << ", falling back to temp dir";
    if (platform::GetTempFolder(kMaxPath, &folder) == 0) folder.clear();
  }
  while (!folder.empty() && folder.back() == u'/') folder.pop_back();
  std::u16string path = folder + kCompanyDirectory + std::u16string(name);
  if (!CreateDirectoryW(path)) return std::u16string();
  return path;
}

CrashHandler& InitCrashHandler(
    std::u16string_view product, std::u16string_view version,
    std::u16string_view product_id,
    const absl::flat_hash_map<std::string, std::string>& annotations,
    std::vector<std::u16string> attachments) {
  if (crash_handler_instance != nullptr) {
    LOG(WARNING) << "InitCrashHandler: Crash handler already initialized, will "
                    "reinitialize.";
    // The old object goes before the new one is built. exchange clears the pointer before the
    // destructor runs, so if building the new object throws, the pointer is null, not dangling,
    // and exports such as update_annotation report a missing handler.
    delete std::exchange(crash_handler_instance, nullptr);
  }
  logging::SetLogDestination(logging::kLogToStderr);

  std::u16string crash_directory =
      LocalAppDataPath(product.empty() ? kUnknownProduct : product);
  // An empty path does not stop the registration: the handler is still made and is given the empty
  // path.
  if (!crash_directory.empty()) {
    crash_directory += kCrashDirectory;
    if (!CreateDirectoryW(crash_directory)) crash_directory.clear();
  }
  const std::string version_utf8 = ToUtf8(version).value_or(std::string());
  const std::string product_id_utf8 =
      ToUtf8(product_id).value_or(std::string());
  // release() hands ownership to the raw global pointer, so the deletes in this function and in
  // DestroyCrashHandlerAtExit are what free the object.
  crash_handler_instance =
      MakeCrashHandler(crash_directory, version_utf8, product_id_utf8,
                       annotations, std::move(attachments))
          .release();
  LOG(INFO) << "InitCrashHandler Created instance";
  return *crash_handler_instance;
}

// Deleting null does nothing, so this works without a registration and may run more than once, as
// in the tests, where TearDown calls it and process exit runs it again.
void DestroyCrashHandlerAtExit() {
  absl::MutexLock lock(&handler_lock);
  delete std::exchange(crash_handler_instance, nullptr);
}

namespace {

// The object for a product and version given in UTF-8, with the default
// product id and neither annotations nor attachments.
CrashHandler& InitVersionedHandler(std::string_view product,
                                   std::string_view version)
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(handler_lock) {
  // Malformed UTF-8 in product becomes empty text, which InitCrashHandler files under "Unknown".
  // The returned reference is valid only while the lock is held, so callers start or attach within
  // the same locked scope.
  return InitCrashHandler(WideOrEmpty(product), WideOrEmpty(version),
                          WideOrEmpty(kDefaultProductId), {}, {});
}

}  // namespace

}  // namespace crash_reporter

using crash_reporter::CrashHandler;
using crash_reporter::GuardedCall;
using crash_reporter::GuardedCallVoid;
using crash_reporter::InitVersionedHandler;

extern "C" {

// The body runs inside GuardedCall, so a C++ exception is reported and turned into false instead
// of unwinding into the host through the C interface. Annotations and attachments are copied
// before the lock is taken, which keeps that work out of the locked part. The MutexLock sits
// inside the lambda, so unwinding releases it before GuardedCall returns.
bool register_crash_handler(const char16_t* product, const char16_t* version,
                            const char16_t* product_id,
                            const char16_t* handler_path, const char16_t** keys,
                            const char16_t** values, uint32_t count,
                            const char16_t** attachments,
                            uint32_t attachment_count) {
  return GuardedCall("register_crash_handler", [&] {
    const std::u16string product_text = crash_reporter::OrEmpty(product);
    const std::u16string version_text = crash_reporter::OrEmpty(version);
    const std::u16string product_id_text = crash_reporter::OrEmpty(product_id);

    absl::flat_hash_map<std::string, std::string> annotations;
    // keys and values are parallel arrays of count entries. A pair with a null or malformed side
    // is dropped with a warning and the rest are kept; a null array counts as all entries null.
    // When a key repeats, the later value wins: a = 1 followed by a = 2 leaves a = 2.
    for (uint32_t i = 0; i < count; ++i) {
      const char16_t* key = keys == nullptr ? nullptr : keys[i];
      std::optional<std::string> key_utf8;
      if (key != nullptr) key_utf8 = crash_reporter::ToUtf8(key);
      if (!key_utf8.has_value()) {
        LOG(WARNING) << "Invalid key string.";
        continue;
      }
      const char16_t* value = values == nullptr ? nullptr : values[i];
      std::optional<std::string> value_utf8;
      if (value != nullptr) value_utf8 = crash_reporter::ToUtf8(value);
      if (!value_utf8.has_value()) {
        LOG(WARNING) << "Invalid value string.";
        continue;
      }
      annotations[*key_utf8] = *value_utf8;
    }

    std::vector<std::u16string> attachment_list;
    for (uint32_t i = 0; i < attachment_count; ++i) {
      const char16_t* attachment =
          attachments == nullptr ? nullptr : attachments[i];
      if (attachment == nullptr) {
        LOG(WARNING) << "Invalid attachment string.";
        continue;
      }
      attachment_list.emplace_back(attachment);
    }

    LOG(INFO) << "register_crash_handler Starting handler for "
              << "product=" << base::UTF16ToUTF8(product_text)
              << " version=" << base::UTF16ToUTF8(version_text)
              << " product_id=" << base::UTF16ToUTF8(product_id_text)
              << " handler_path="
              << base::UTF16ToUTF8(crash_reporter::OrEmpty(handler_path));

    absl::MutexLock lock(&crash_reporter::HandlerLock());
    // The object is made before the path is checked: a null handler_path returns false but leaves
    // the new object in place, with any previous one already destroyed.
    CrashHandler& handler = crash_reporter::InitCrashHandler(
        product_text, version_text, product_id_text, annotations,
        std::move(attachment_list));
    if (handler_path == nullptr) {
      LOG(ERROR) << "register_crash_handler: handler path is null.";
      return false;
    }
    return handler.StartHandlerWithHandlerPath(
        base::FilePath(std::u16string(handler_path)));
  });
}

bool register_crash_handler_with_version(const char* product,
                                         const char* version) {
  return GuardedCall("register_crash_handler_with_version", [&] {
    const std::string_view product_text = crash_reporter::OrEmpty(product);
    const std::string_view version_text = crash_reporter::OrEmpty(version);
    LOG(INFO) << "register_crash_handler_version Starting handler for "
              << "product=" << product_text << " version=" << version_text
              << " product_id=" << crash_reporter::kDefaultProductId;
    absl::MutexLock lock(&crash_reporter::HandlerLock());
    return InitVersionedHandler(product_text, version_text).StartHandler();
  });
}

bool attach_existing_crash_handler_with_version(const char* pipe_name,
                                                const char* product,
                                                const char* version) {
  return GuardedCall("attach_existing_crash_handler_with_version", [&] {
    const std::string_view pipe_text = crash_reporter::OrEmpty(pipe_name);
    const std::string_view product_text = crash_reporter::OrEmpty(product);
    const std::string_view version_text = crash_reporter::OrEmpty(version);
    LOG(INFO) << "attach_existing_crash_handler_version Attaching handler for "
              << "product=" << product_text << " version=" << version_text
              << " product_id=" << crash_reporter::kDefaultProductId;
    // A malformed pipe name becomes an empty one and the attach is still tried. Even when it
    // fails, the new object stays current, so annotations can be set on it, as the test with an
    // unserved pipe does.
    const std::u16string pipe_wide = crash_reporter::WideOrEmpty(pipe_text);
    absl::MutexLock lock(&crash_reporter::HandlerLock());
    return InitVersionedHandler(product_text, version_text)
        .AttachExistingHandler(pipe_wide);
  });
}

bool register_wer_module(const char* path) {
  return GuardedCall("register_wer_module", [&] {
    absl::MutexLock lock(&crash_reporter::HandlerLock());
    CrashHandler* handler = crash_reporter::CurrentCrashHandler();
    if (handler == nullptr) {
      LOG(ERROR) << "register_wer_module: Crash handler not initialized.";
      return false;
    }
    if (path == nullptr) {
      LOG(ERROR) << "register_wer_module: dll path is null.";
      return false;
    }
    // Converted with ToWide and not WideOrEmpty, so that invalid UTF-8 is refused here instead of
    // going on as an empty path.
    std::optional<std::u16string> wide = crash_reporter::ToWide(path);
    if (!wide.has_value()) {
      LOG(ERROR) << "register_wer_module: Invalid dll path";
      return false;
    }
    LOG(INFO) << "register_wer_module: calling WER registration with path: "
              << path << ".";
    return handler->RegisterWerModule(*wide);
  });
}

void get_ipc_pipe_name(char* buffer, uint32_t size) {
  GuardedCallVoid("get_ipc_pipe_name",
                  [&] { crash_reporter::GetIpcPipeNameInto(buffer, size); });
}

// With no size argument, the host's buffer must hold at least 261 bytes: a longer name is cut to
// 260 bytes plus the NUL. Exceptions are reported under the sized form's name, get_ipc_pipe_name.
void get_ipc_pipename(char* buffer) {
  GuardedCallVoid("get_ipc_pipe_name", [&] {
    crash_reporter::GetIpcPipeNameInto(buffer, crash_reporter::kMaxPath);
  });
}

void update_annotation(const char* key, const char* value) {
  GuardedCallVoid("update_annotation", [&] {
    // A null key or value is passed on as empty text, not refused. Both views borrow the host's
    // strings, which must stay unchanged until the call returns.
    const std::string_view key_text = crash_reporter::OrEmpty(key);
    const std::string_view value_text = crash_reporter::OrEmpty(value);
    absl::MutexLock lock(&crash_reporter::HandlerLock());
    CrashHandler* handler = crash_reporter::CurrentCrashHandler();
    if (handler == nullptr) {
      LOG(ERROR) << "update_annotation: Crash handler is not initialized.";
      return;
    }
    handler->UpdateAnnotation(key_text, value_text);
    LOG(INFO) << "update_annotation: " << key_text << " = " << value_text;
  });
}

void update_stack_traces(const char* text) {
  GuardedCallVoid("update_stack_traces", [&] {
    const std::string_view trace = crash_reporter::OrEmpty(text);
    absl::MutexLock lock(&crash_reporter::HandlerLock());
    CrashHandler* handler = crash_reporter::CurrentCrashHandler();
    if (handler == nullptr) {
      LOG(ERROR) << "update_stack_traces: Crash handler not initialized.";
      return;
    }
    handler->UpdateStackTraces(trace);
    LOG(INFO) << "update_stack_traces: updated annotation:" << trace
              << ". --Length = " << trace.size();
  });
}

void set_gpu_description(const char* description) {
  GuardedCallVoid("set_gpu_description", [&] {
    const std::string_view text = crash_reporter::OrEmpty(description);
    absl::MutexLock lock(&crash_reporter::HandlerLock());
    CrashHandler* handler = crash_reporter::CurrentCrashHandler();
    if (handler == nullptr) {
      LOG(ERROR) << "set_gpu_description: Crash handler not initialized.";
      return;
    }
    // One description may yield several annotations. They are written under a single hold of the
    // lock, so a concurrent get_annotations cannot see half of them.
    for (const auto& [key, value] : crash_reporter::GetGpuAttributes(text)) {
      handler->UpdateAnnotation(key, value);
    }
  });
}

void send_simulated_crash_report(void) {
  GuardedCallVoid("send_simulated_crash_report", [&] {
    absl::MutexLock lock(&crash_reporter::HandlerLock());
    // The object is only tested for existence, since DumpWithoutCrash is called without it. The
    // lock is held through the dump, so no registration can replace the object meanwhile.
    if (crash_reporter::CurrentCrashHandler() == nullptr) {
      LOG(ERROR)
          << "send_simulated_crash_report: Crash handler not initialized.";
      return;
    }
    LOG(INFO) << "send_simulated_crash_report: triggering crash dump";
    faultwell::CONTEXT context;
    faultwell::CaptureContext(&context);
    faultwell::FaultwellClient::DumpWithoutCrash(context);
  });
}

void get_client_id(char* buffer, uint32_t size) {
  GuardedCallVoid("get_client_id", [&] {
    if (buffer == nullptr || size == 0) return;
    // Emptied before the handler is asked, so an exception there leaves the host a terminated
    // string instead of stale bytes.
    buffer[0] = '\0';
    absl::MutexLock lock(&crash_reporter::HandlerLock());
    CrashHandler* handler = crash_reporter::CurrentCrashHandler();
    std::string id;
    if (handler != nullptr) {
      id = handler->GetClientId();
    } else {
      LOG(ERROR) << "get_client_id: Crash handler is not initialized.";
    }
    // Without a handler, id is still empty and only the NUL is written. An id of 36 characters
    // needs a size of at least 37 to arrive whole.
    crash_reporter::CopyString(buffer, size, id);
    LOG(INFO) << "get_client_id guid is: " << buffer;
  });
}

// On success the host owns both arrays and every string in them, and must free each one; the test
// does so with free(). Entry i of keys belongs to entry i of values. The order is that of a hash
// map, so hosts must not rely on it.
uint32_t get_annotations(char*** keys, char*** values) {
  return crash_reporter::GuardedCallCount("get_annotations", [&]() -> uint32_t {
    // Cleared before anything can fail, so an allocation failure or an exception leaves the host
    // null, not a stale pointer. The real arrays are stored only once every string has been
    // copied.
    if (keys != nullptr) *keys = nullptr;
    if (values != nullptr) *values = nullptr;
    if (keys == nullptr || values == nullptr) return 0;

    absl::MutexLock lock(&crash_reporter::HandlerLock());
    CrashHandler* handler = crash_reporter::CurrentCrashHandler();
    absl::flat_hash_map<std::string, std::string> annotations;
    if (handler != nullptr) {
      annotations = handler->GetAnnotations();
    } else {
      LOG(ERROR) << "get_annotations: Crash handler is not initialized.";
    }

    const size_t n = annotations.size();
    char** key_array =
        static_cast<char**>(platform::TaskMemAlloc(n * sizeof(char*)));
    char** value_array =
        static_cast<char**>(platform::TaskMemAlloc(n * sizeof(char*)));
    // Counts finished pairs, and so marks how much of the two arrays is initialized; later slots
    // must not be freed. If the second value's allocation fails, made is 1: the second key is
    // freed in the loop, then release frees the first pair and both arrays.
    size_t made = 0;
    // Every string made so far, and both arrays, go back on a failure: the
    // host gets all or nothing.
    auto release = [&] {
      for (size_t i = 0; i < made; ++i) {
        platform::TaskMemFree(key_array[i]);
        platform::TaskMemFree(value_array[i]);
      }
      platform::TaskMemFree(key_array);
      platform::TaskMemFree(value_array);
      LOG(ERROR) << "get_annotations: out of memory.";
      return 0u;
    };
    // One array may be null while the other is not; release hands both to TaskMemFree, which
    // therefore has to accept null.
    if (key_array == nullptr || value_array == nullptr) return release();
    for (const auto& [key, value] : annotations) {
      char* key_copy =
          static_cast<char*>(platform::TaskMemAlloc(key.size() + 1));
      char* value_copy =
          static_cast<char*>(platform::TaskMemAlloc(value.size() + 1));
      // This pair is not in the arrays yet, so release would miss it; whichever half was allocated
      // is freed here first.
      if (key_copy == nullptr || value_copy == nullptr) {
        platform::TaskMemFree(key_copy);
        platform::TaskMemFree(value_copy);
        return release();
      }
      std::memcpy(key_copy, key.c_str(), key.size() + 1);
      std::memcpy(value_copy, value.c_str(), value.size() + 1);
      key_array[made] = key_copy;
      value_array[made] = value_copy;
      // Advanced only after both slots are written, or release could read an unset one.
      ++made;
    }
    *keys = key_array;
    *values = value_array;
    return static_cast<uint32_t>(n);
  });
}

// A false result covers a missing handler, a refusal by the handler and an exception alike; the
// host cannot tell them apart from the return value.
bool add_memory_range(const char* base, size_t size) {
  return GuardedCall("add_memory_range", [&] {
    absl::MutexLock lock(&crash_reporter::HandlerLock());
    CrashHandler* handler = crash_reporter::CurrentCrashHandler();
    if (handler == nullptr) {
      LOG(ERROR) << "add_memory_range: Crash handler is not initialized.";
      return false;
    }
    return handler->AddMemoryRange(base, size);
  });
}

bool remove_memory_range(const char* base, size_t size) {
  return GuardedCall("remove_memory_range", [&] {
    absl::MutexLock lock(&crash_reporter::HandlerLock());
    CrashHandler* handler = crash_reporter::CurrentCrashHandler();
    if (handler == nullptr) {
      LOG(ERROR) << "remove_memory_range: Crash handler is not initialized.";
      return false;
    }
    return handler->RemoveMemoryRange(base, size);
  });
}

// Needs neither the lock nor a registered handler, so it can be called before registration.
// Product "Racer" and file "err.log" lead to <local application data>/Vantor/Racer/err.log. The
// file name is converted first, so a malformed one fails before any directory is created.
bool redirect_stderr(const char* product, const char* file_name) {
  return GuardedCall("redirect_stderr", [&] {
    if (file_name == nullptr) return false;
    std::optional<std::u16string> file = crash_reporter::ToWide(file_name);
    if (!file.has_value()) return false;
    std::optional<std::u16string> product_wide =
        crash_reporter::ToWide(crash_reporter::OrEmpty(product));
    std::u16string directory = crash_reporter::LocalAppDataPath(
        product_wide.has_value() ? *product_wide : u"Unknown");
    if (directory.empty()) return false;
    // The path already ends in a slash when the product name is empty, because kCompanyDirectory
    // does, or when the name itself ends in one.
    if (directory.back() != u'/') directory += u'/';
    const std::u16string path = directory + *file;
    if (platform::ReopenStderrForAppend(path) != 0) {
      LOG(ERROR) << "redirect_stderr: can't redirect to "
                 << crash_reporter::ToUtf8OrFailed(path);
      return false;
    }
    return true;
  });
}

bool dump_status(int32_t* pending, int32_t* uploaded, int32_t* not_uploaded) {
  return GuardedCall("dump_status", [&] {
    absl::MutexLock lock(&crash_reporter::HandlerLock());
    CrashHandler* handler = crash_reporter::CurrentCrashHandler();
    if (handler == nullptr) {
      LOG(ERROR) << "dump_status: Crash handler is not initialized.";
      return false;
    }
    absl::StatusOr<crash_reporter::DatabaseStats> stats = handler->DumpStatus();
    if (!stats.ok()) {
      LOG(ERROR) << "dump_status: failed " << stats.status().ToString();
      return false;
    }
    // A host may pass null for a number it does not want. Nothing is written on the failure paths
    // above, so the outputs mean something only after a true result.
    if (pending != nullptr) *pending = stats->pending_not_uploaded;
    if (uploaded != nullptr) *uploaded = stats->completed_uploaded;
    if (not_uploaded != nullptr) *not_uploaded = stats->completed_not_uploaded;
    return true;
  });
}

// Runs outside GuardedCall, which could not help: the trap raises a signal, not a C++ exception.
// On x86 __builtin_trap becomes the ud2 instruction, and control does not return to the host.
void trigger_ud2_crash(void) {
  LOG(INFO) << "trigger_ud2_crash: calling UD2";
  __builtin_trap();
}

void trigger_debugbreak(void) {
  LOG(INFO) << "trigger_debugbreak: calling __debugbreak";
  // Unlike __builtin_trap, this does not tell the compiler that execution ends here, so a debugger
  // can continue past the breakpoint and the function returns normally. The instruction exists
  // only on x86.
  __asm__ volatile("int3");
}

// Returns 1 for every reason and ignores its arguments; the load-time work is done by at_load's
// constructor.
int32_t DllMain(void* module, uint32_t reason, void* reserved) { return 1; }

int32_t OutOfProcessExceptionEventCallback(
    void* context,
    const KestrineWerRuntimeExceptionInformation* exception_information,
    int32_t* ownership_claimed, char16_t* event_name, uint32_t* event_name_size,
    uint32_t* signature_count) {
  // The casts convert no data, so the public struct must keep the same layout as the client's own.
  // const is removed only to fit the callee's parameter type.
  return faultwell::OutOfProcessExceptionEventCallback(
      context,
      reinterpret_cast<faultwell::PWER_RUNTIME_EXCEPTION_INFORMATION>(
          const_cast<KestrineWerRuntimeExceptionInformation*>(
              exception_information)),
      ownership_claimed, event_name, event_name_size, signature_count);
}

int32_t OutOfProcessExceptionEventSignatureCallback(
    void* context,
    const KestrineWerRuntimeExceptionInformation* exception_information,
    uint32_t index, char16_t* name, uint32_t* name_size, char16_t* value,
    uint32_t* value_size) {
  // The callee takes no arguments, so nothing is written through the output pointers and the
  // caller gets only the returned code. The debugger-launch callback below works the same way.
  return faultwell::OutOfProcessExceptionEventSignatureCallback();
}

int32_t OutOfProcessExceptionEventDebuggerLaunchCallback(
    void* context,
    const KestrineWerRuntimeExceptionInformation* exception_information,
    int32_t* is_custom_debugger, char16_t* debugger_launch,
    uint32_t* debugger_launch_size, int32_t* is_debugger_autolaunch) {
  return faultwell::OutOfProcessExceptionEventDebuggerLaunchCallback();
}

}  // extern "C"
