// faultwell::FaultwellClient: the crash kit's in-process client.
//
// It starts the out-of-process crash handler (StartHandler) or joins one that
// already serves a pipe (ConnectToHandlerPipe). Either way it leaves, in this
// process, the state the crash paths use: three events shared with the
// handler (request a crash dump, request a dump without a crash, dump without
// a crash completed), two exception-information records the handler reads
// from this process, a critical section whose address the handler is told, a
// lock for dumps without a crash, and the handler start state. It installs
// three crash hooks: the unhandled-exception filter (the hardware exception
// signals), a vectored handler called first (heap corruption only) and a
// SIGABRT handler. All three report through UnhandledExceptionHandler, which
// signals the handler and waits for it to end the process.
//
// The process-wide state is shared by every client object; the hooks stay
// installed for the life of the process. The crash paths read the state with
// no lock: the start state and the event handles are plain machine words,
// written by the starting thread and read on any thread.
//
// The handler may read this process's memory: where the system lets only
// ancestors do so, the client lets its started or joined handler through.
#ifndef FAULTWELL_CLIENT_FAULTWELL_CLIENT_H_
#define FAULTWELL_CLIENT_FAULTWELL_CLIENT_H_

#include <pthread.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "faultwell/client/capture_context.h"
#include "faultwell/util/win/handle.h"
#include "mini_petrine/base/file_path.h"
#include "platform/exceptions.h"

namespace faultwell {

using EXCEPTION_POINTERS = platform::EXCEPTION_POINTERS;
using EXCEPTION_RECORD = platform::EXCEPTION_RECORD;

// The exit code of a host that its crash path ends (its low 8 bits, 1, are
// what the system here carries).
inline constexpr uint32_t kTerminationCodeCrashNoDump = 0xFFFF7001;

// Exception codes of the crash paths.
inline constexpr uint32_t kExceptionHeapCorruption = 0xC0000374;
inline constexpr uint32_t kExceptionFatalAppExit = 0x40000015;
inline constexpr uint32_t kSimulatedExceptionCode = 0x0517A7ED;

// Handler start state.
inline constexpr int32_t kHandlerStartUnknown = 0;
inline constexpr int32_t kHandlerStarted = 1;
inline constexpr int32_t kHandlerStartFailed = 2;

// How long the crash path waits for the handler to end the process, and how
// long a dump without a crash waits for the handler to finish it.
inline constexpr int kCrashDumpWaitMs = 60000;
inline constexpr int kDumpWithoutCrashWaitMs = 60000;

// A Windows x64 critical section record (40 bytes). Nothing here enters it:
// only its address is handed to the handler, which may inspect it.
struct CriticalSection {
  uint64_t debug_info;
  int32_t lock_count;
  int32_t recursion_count;
  uint64_t owning_thread;
  uint64_t lock_semaphore;
  uint64_t spin_count;
};
static_assert(sizeof(CriticalSection) == 40, "x64 RTL_CRITICAL_SECTION");

// The start-up's work item, passed from StartHandler to StartHandlerProcess
// (through the start-up thread when the start is asynchronous). Destroying it
// closes the first pipe instance if it is still held.
struct BackgroundHandlerStartThreadData {
  BackgroundHandlerStartThreadData() = default;
  BackgroundHandlerStartThreadData(const BackgroundHandlerStartThreadData&) =
      delete;
  BackgroundHandlerStartThreadData& operator=(
      const BackgroundHandlerStartThreadData&) = delete;
  ~BackgroundHandlerStartThreadData();

  base::FilePath handler;
  base::FilePath database;
  base::FilePath metrics_dir;
  std::string url;
  std::map<std::string, std::string> annotations;
  std::vector<std::string> arguments;
  std::vector<base::FilePath> attachments;
  std::u16string ipc_pipe;
  HANDLE first_pipe_instance = kInvalidHandleValue;
};

class FaultwellClient {
 public:
  FaultwellClient();
  FaultwellClient(const FaultwellClient&) = delete;
  FaultwellClient& operator=(const FaultwellClient&) = delete;
  // Removes the vectored-handler registration and forgets the start-up
  // thread; the filter, the SIGABRT handler and the process-wide state stay.
  ~FaultwellClient();

  // Starts the handler executable and registers this process with it. With
  // `asynchronous_start` false the result is the outcome of the whole
  // start-up; with true it is whether the start-up thread could be created.
  // `restartable` is accepted and has no effect.
  bool StartHandler(const base::FilePath& handler,
                    const base::FilePath& database,
                    const base::FilePath& metrics_dir, const std::string& url,
                    const std::map<std::string, std::string>& annotations,
                    const std::vector<std::string>& arguments, bool restartable,
                    bool asynchronous_start,
                    const std::vector<base::FilePath>& attachments);

  // Joins a handler that already serves `ipc_pipe`.
  bool ConnectToHandlerPipe(const std::u16string& ipc_pipe);

  // A copy of the pipe name; empty before a start-up or attach.
  std::u16string GetHandlerPipeName() const;

  // Registers `module_path` as the runtime-exception module of the error
  // reporting, with this process's registration block as its context. False
  // ("not connected") before a start-up or attach set the events.
  bool RegisterWerModule(const std::u16string& module_path);

  // Asks the handler for a dump of this live process, with `context` as the
  // state of the calling thread, and returns once the handler is done (or
  // the wait gives up).
  static void DumpWithoutCrash(const CONTEXT& context);

 private:
  std::u16string ipc_pipe_;
  pthread_t handler_start_thread_{};
  bool has_handler_start_thread_ = false;
  void* vectored_handler_ = nullptr;
};

// The start-up itself; sets the start state to 1 or 2 on every path.
bool StartHandlerProcess(
    std::unique_ptr<BackgroundHandlerStartThreadData> data);

// The unhandled-exception filter: never lets the exception go on.
long UnhandledExceptionHandler(EXCEPTION_POINTERS* exception_pointers);

// The library's function `name` (a leading "::" followed by a character
// other than NUL and ':' is dropped) from `library`, which is loaded and
// stays loaded; null when either is missing.
void* GetProcFromLibrary(const std::u16string& library, const char* name);

// Initialises a critical section with debug information; the result is
// ignored by callers.
bool InitializeCriticalSectionWithDebugInfo(CriticalSection* critical_section);

// For tests: the process-wide start state and records.
int32_t GetHandlerStartStateForTesting();
const void* CrashExceptionInformationAddressForTesting();
const void* NonCrashExceptionInformationAddressForTesting();

}  // namespace faultwell

#endif  // FAULTWELL_CLIENT_FAULTWELL_CLIENT_H_
