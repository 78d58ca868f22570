/*
 * Launches or joins a separate crash handler process and reports this process's crashes and live
 * dumps to it, through shared events and records in its own memory. StartHandler makes a pipe and
 * three events and installs the hooks; StartHandlerProcess then spawns the handler with those
 * numbers and addresses on its command line and pings it. ConnectToHandlerPipe gets the events
 * from a running handler instead. Crashes go through UnhandledExceptionHandler and live dumps
 * through DumpWithoutCrash: both wait for the start state to leave unknown, publish a record,
 * signal an event and wait for the handler.
 */
#include "faultwell/client/faultwell_client.h"

#include <dlfcn.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <utility>

#include "faultwell/client/crash_log.h"
#include "faultwell/client/wer_registration.h"
#include "faultwell/util/random_letters.h"
#include "faultwell/util/win/command_line.h"
#include "faultwell/util/win/initial_client_data.h"
#include "faultwell/util/win/loader_lock.h"
#include "faultwell/util/win/registration_protocol_win.h"
#include "mini_petrine/base/lock.h"
#include "mini_petrine/base/logging.h"
#include "mini_petrine/base/string_printf.h"
#include "mini_petrine/base/utf_string_conversions.h"
#include "platform/error_text.h"
#include "platform/event.h"
#include "platform/exceptions.h"
#include "platform/process.h"
#include "platform/signal_safe.h"

namespace faultwell {
namespace {

// Process-wide client state. The crash paths read it without a lock from any
// thread; the words are written only by the thread that starts or joins the
// handler, before the start state says they may be used.
std::atomic<int32_t> g_handler_start_state{kHandlerStartUnknown};
std::atomic<HANDLE> g_signal_exception{kInvalidHandleValue};
ExceptionPointersRecord g_crash_exception_information;
ExceptionPointersRecord g_non_crash_exception_information;
CriticalSection g_critical_section_with_debug_info;
// Made on the first start-up or attach and not deleted in this file; it serialises
// DumpWithoutCrash, which has one record and one pair of events to work with.
base::Lock* g_non_crash_dump_lock = nullptr;
// Set by the first thread to report a crash and not cleared again, so one crash at most is
// published per process.
std::atomic<bool> g_first_crash{false};

// The registration block holds the two non-crash events and the
// dump-in-progress flag, so that the error-reporting callback finds them.
alignas(16) WerRegistrationBlock g_wer_registration = {
    WerRegistrationBlock::kVersion, kInvalidHandleValue, kInvalidHandleValue};

// Debug information that a forced-debug-info critical section points at.
struct CriticalSectionDebug {
  uint16_t type;
  uint16_t creator_back_trace_index;
  // Two 16-bit fields and these 4 bytes make 8, which puts critical_section at offset 8, aligned
  // for a 64-bit value.
  uint32_t padding;
  uint64_t critical_section;
  uint64_t process_locks_list[2];
  uint32_t entry_count;
  uint32_t contention_count;
  uint32_t flags;
  uint16_t creator_back_trace_index_high;
  // Brings the record to 48 bytes: 8 up to critical_section, 8 for it, 16 for the list, 12 for the
  // three 32-bit fields and 4 for the last two.
  uint16_t spare;
} g_critical_section_debug;

constexpr uint32_t kCriticalSectionForceDebugInfo = 0x10000000;

// Sleeps the full time even when signals interrupt it, because nanosleep writes the time left back
// into `ts` and the loop goes on from there. For 1 ms, `ts` is 0 s and 1000000 ns; for 60000 ms it
// is 60 s and 0 ns. `ms` must not be negative: nanosleep rejects such a time on each call and the
// loop would not end.
void SleepMs(int64_t ms) {
  timespec ts{static_cast<time_t>(ms / 1000),
              static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

[[noreturn]] void SleepForever() {
  for (;;) SleepMs(3600 * 1000);
}

// Published for the handler: thread id first, then the address; a compiler
// fence keeps the order, the write(2) that signals the event does the rest.
void PublishExceptionPointers(ExceptionPointersRecord* record,
                              EXCEPTION_POINTERS* pointers) {
  *const_cast<volatile uint32_t*>(&record->thread_id) =
      platform::SignalSafeThreadId();
  std::atomic_signal_fence(std::memory_order_seq_cst);
  *const_cast<volatile uint64_t*>(&record->exception_pointers) =
      reinterpret_cast<uintptr_t>(pointers);
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Runs ahead of the other handlers for each exception, so it must pass on whatever is not heap
// corruption; code that handles its own exceptions would otherwise end in a crash report.
long HandleHeapCorruption(EXCEPTION_POINTERS* exception_pointers) {
  if (exception_pointers->ExceptionRecord->ExceptionCode ==
      kExceptionHeapCorruption) {
    return UnhandledExceptionHandler(exception_pointers);
  }
  return platform::kExceptionContinueSearch;
}

void HandleAbortSignal(int) {
  // An abort brings no exception record, so one is built here from the state of this handler's own
  // frame. Record, context and pointers live on this stack, which the handler process reads later;
  // that works because UnhandledExceptionHandler does not come back and the frame stays in place.
  CONTEXT context;
  CaptureContext(&context);
  EXCEPTION_RECORD record;
  memset(&record, 0, sizeof(record));
  record.ExceptionCode = kExceptionFatalAppExit;
  record.ExceptionFlags = platform::kExceptionNoncontinuable;
  record.ExceptionAddress = context.Rip;
  EXCEPTION_POINTERS pointers{&record, &context};
  UnhandledExceptionHandler(&pointers);
}

// May run more than once for the same client, as after a second start-up; `vectored_handler`
// carries the registration from one call to the next.
void InstallHooks(void** vectored_handler) {
  PrepareCrashLog();
  platform::SetUnhandledExceptionFilter(&UnhandledExceptionHandler);
  // The new registration is made before the old one is removed, so heap corruption has a handler
  // at each moment in between.
  void* registration =
      platform::AddVectoredExceptionHandler(true, &HandleHeapCorruption);
  if (*vectored_handler != nullptr) {
    CHECK(platform::RemoveVectoredExceptionHandler(*vectored_handler))
        << "RemoveVectoredExceptionHandler";
  }
  *vectored_handler = registration;
  platform::SetAbortSignalHandler(&HandleAbortSignal);
}

// One lock for the process's life: a later start-up or attach keeps it, as a
// dump that still holds it must release the same lock.
void MakeNonCrashDumpLock() {
  if (g_non_crash_dump_lock == nullptr)
    g_non_crash_dump_lock = new base::Lock();
}

// The release store pairs with the acquire loads in the crash and dump paths: a thread that sees
// the new state also sees what this thread wrote before it.
void SetHandlerStartState(int32_t state) {
  g_handler_start_state.store(state, std::memory_order_release);
}

// Compares the last 12 characters, with ASCII capitals lowered. For a 23-character path ending in
// RUNDLL32.EXE the comparison starts at index 11. Only the ending counts, so "myrundll32.exe"
// matches too.
bool EndsWithRundll32(const std::u16string& path) {
  static const char kName[] = "rundll32.exe";
  constexpr size_t kLength = sizeof(kName) - 1;
  if (path.size() < kLength) return false;
  for (size_t i = 0; i < kLength; ++i) {
    char16_t c = path[path.size() - kLength + i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != static_cast<char16_t>(kName[i])) return false;
  }
  return true;
}

// Takes back the ownership that StartHandler released into the raw pointer, so the data is freed
// on each way out. The thread is detached and its 0 or 1 is not collected; the outcome travels
// through the start state.
void* HandlerStartThreadProc(void* argument) {
  std::unique_ptr<BackgroundHandlerStartThreadData> data(
      static_cast<BackgroundHandlerStartThreadData*>(argument));
  return reinterpret_cast<void*>(
      static_cast<intptr_t>(StartHandlerProcess(std::move(data)) ? 0 : 1));
}

}  // namespace

BackgroundHandlerStartThreadData::~BackgroundHandlerStartThreadData() {
  // StartHandlerProcess resets the field once it has closed the instance itself, so the close here
  // covers a start that ended earlier or a thread that could not be created.
  if (first_pipe_instance != kInvalidHandleValue) {
    close(HandleToDescriptor(first_pipe_instance));
  }
}

FaultwellClient::FaultwellClient() = default;

FaultwellClient::~FaultwellClient() {
  // Null when no start-up or attach reached InstallHooks, for instance after an attach to a pipe
  // nobody serves.
  if (vectored_handler_ != nullptr) {
    CHECK(platform::RemoveVectoredExceptionHandler(vectored_handler_))
        << "RemoveVectoredExceptionHandler";
  }
}

// Works in a fixed order: pipe, events, critical section and lock, hooks, launch. The hooks go in
// before the handler exists, so on a first start a crash in another thread waits in
// UnhandledExceptionHandler until StartHandlerProcess settles the state.
bool FaultwellClient::StartHandler(
    const base::FilePath& handler, const base::FilePath& database,
    const base::FilePath& metrics_dir, const std::string& url,
    const std::map<std::string, std::string>& annotations,
    const std::vector<std::string>& arguments, bool restartable,
    bool asynchronous_start, const std::vector<base::FilePath>& attachments) {
  // The pipe: five tries at a fresh random name.
  const std::string prefix = base::StringPrintf(
      "\\\\.\\pipe\\faultwell_%lu_", static_cast<unsigned long>(getpid()));
  HANDLE pipe_instance = kInvalidHandleValue;
  for (int tries = 5; tries > 0 && pipe_instance == kInvalidHandleValue;
       --tries) {
    // The member keeps the name of the last try, the one that succeeded when the loop ends early.
    // For process 1234 the name is \\.\pipe\faultwell_1234_ followed by the random letters.
    ipc_pipe_ = base::UTF8ToUTF16(prefix + RandomLetters());
    pipe_instance = CreatePipeInstance(ipc_pipe_, true);
  }
  if (pipe_instance == kInvalidHandleValue) {
    logging::Win32ErrorLogMessageFatal(__func__, __FILE__, __LINE__,
                                       logging::LastSystemError())
            .stream()
        << "Check failed: pipe_instance->is_valid(). CreateNamedPipe";
  }

  // The events. One that cannot be made would leave the crash paths without
  // a way to reach the handler, so the start fails.
  HANDLE events[3];
  for (int i = 0; i < 3; ++i) {
    uint32_t error;
    int fd = platform::CreateEvent(&error);
    if (fd < 0) {
      platform::SetLastError(error);
      PLOG(ERROR) << "CreateEvent";
      // Closes just the events already made: when the third fails, i is 2 and events 0 and 1 are
      // closed. The pipe instance has no owning object yet, so it is closed by hand as well.
      for (int j = 0; j < i; ++j) close(HandleToDescriptor(events[j]));
      close(HandleToDescriptor(pipe_instance));
      // As after any failed start-up: the hooks are in place and a crash
      // ends the process at once.
      SetHandlerStartState(kHandlerStartFailed);
      InstallHooks(&vectored_handler_);
      return false;
    }
    events[i] = fd;
  }
  // The order fixes each event's role: 0 requests a crash dump, 1 requests a dump without a crash,
  // 2 reports that dump as completed. They are stored before the hooks and the launch, both of
  // which read them.
  g_signal_exception.store(events[0], std::memory_order_release);
  g_wer_registration.dump_without_crashing = events[1];
  g_wer_registration.dump_completed = events[2];

  InitializeCriticalSectionWithDebugInfo(&g_critical_section_with_debug_info);
  MakeNonCrashDumpLock();

  InstallHooks(&vectored_handler_);

  auto data = std::make_unique<BackgroundHandlerStartThreadData>();
  data->handler = handler;
  data->database = database;
  data->metrics_dir = metrics_dir;
  data->url = url;
  data->annotations = annotations;
  data->arguments = arguments;
  data->attachments = attachments;
  data->ipc_pipe = ipc_pipe_;
  // From here on the data owns the pipe instance, and its destructor closes it if the start stops
  // early.
  data->first_pipe_instance = pipe_instance;

  if (asynchronous_start) {
    pthread_t thread;
    // pthread_create takes a plain pointer, so ownership leaves the unique_ptr here and
    // HandlerStartThreadProc picks it up.
    BackgroundHandlerStartThreadData* raw = data.release();
    int rc = pthread_create(&thread, nullptr, &HandlerStartThreadProc, raw);
    if (rc != 0) {
      // No thread took the data over, so it is deleted here, which also closes the pipe instance.
      // The state must be settled as failed too, or crash paths would wait on a start that never
      // ran.
      delete raw;
      platform::SetLastError(platform::WindowsErrorFromErrno(rc));
      PLOG(ERROR) << "CreateThread";
      SetHandlerStartState(kHandlerStartFailed);
      return false;
    }
    // Nobody joins the thread; detaching lets the system free its resources when it ends.
    pthread_detach(thread);
    handler_start_thread_ = thread;
    has_handler_start_thread_ = true;
    return true;
  }
  return StartHandlerProcess(std::move(data));
}

bool StartHandlerProcess(
    std::unique_ptr<BackgroundHandlerStartThreadData> data) {
  CHECK(!IsThreadInLoaderLock());
  bool result = false;
  int process = -1;
  // The state is settled on every way out, exceptions included.
  struct Settle {
    bool* result;
    int* process;
    // Runs at each return below. `result` stays false until the ping has been answered, so an
    // early return settles the state as failed. The descriptor of this process is only needed for
    // the child to inherit; -1 means it was not opened.
    ~Settle() {
      if (*process >= 0) close(*process);
      SetHandlerStartState(*result ? kHandlerStarted : kHandlerStartFailed);
    }
  } settle{&result, &process};

  std::u16string command_line;
  // The handler path comes first, as the program name, then the caller's own arguments, then the
  // options built here. Database, metrics directory and URL are left out when empty.
  AppendCommandLineArgument(data->handler.value(), &command_line);
  for (const std::string& argument : data->arguments) {
    AppendCommandLineArgument(base::UTF8ToUTF16(argument), &command_line);
  }
  if (!data->database.value().empty()) {
    AppendCommandLineArgument(
        FormatArgumentString("database", data->database.value()),
        &command_line);
  }
  if (!data->metrics_dir.value().empty()) {
    AppendCommandLineArgument(
        FormatArgumentString("metrics-dir", data->metrics_dir.value()),
        &command_line);
  }
  if (!data->url.empty()) {
    AppendCommandLineArgument(
        FormatArgumentString("url", base::UTF8ToUTF16(data->url)),
        &command_line);
  }
  // One option per entry, in key order because the container is a map; key "channel" with value
  // "beta" becomes the annotation text channel=beta.
  for (const auto& [key, value] : data->annotations) {
    AppendCommandLineArgument(
        FormatArgumentString("annotation",
                             base::UTF8ToUTF16(key + "=" + value)),
        &command_line);
  }
  for (const base::FilePath& attachment : data->attachments) {
    AppendCommandLineArgument(
        FormatArgumentString("attachment", attachment.value()), &command_line);
  }

  uint32_t error;
  process = platform::OpenCurrentProcess(&error);
  if (process < 0) {
    platform::SetLastError(error);
    PLOG(ERROR) << "OpenProcess";
    return result;
  }

  const HANDLE request_crash_dump =
      g_signal_exception.load(std::memory_order_acquire);
  // The three addresses are of globals in this process, so they stay valid for as long as the
  // handler may read them.
  const InitialClientData initial_client_data(
      request_crash_dump, g_wer_registration.dump_without_crashing,
      g_wer_registration.dump_completed, data->first_pipe_instance, process,
      reinterpret_cast<uintptr_t>(&g_crash_exception_information),
      reinterpret_cast<uintptr_t>(&g_non_crash_exception_information),
      reinterpret_cast<uintptr_t>(&g_critical_section_with_debug_info));
  AppendCommandLineArgument(
      FormatArgumentString(
          "initial-client-data",
          base::UTF8ToUTF16(initial_client_data.StringRepresentation())),
      &command_line);

  // Exactly these five descriptors (and the standard streams) reach the
  // handler, under the numbers the command line gives.
  const std::vector<int> inherited = {
      HandleToDescriptor(request_crash_dump),
      HandleToDescriptor(g_wer_registration.dump_without_crashing),
      HandleToDescriptor(g_wer_registration.dump_completed),
      HandleToDescriptor(data->first_pipe_instance), process};

  const std::u16string& handler = data->handler.value();
  const std::u16string application =
      handler.size() > 11 && EndsWithRundll32(handler) ? std::u16string()
                                                       : handler;

  platform::SpawnedProcess child;
  if (!platform::CreateProcess(application, command_line, inherited, &child,
                               &error)) {
    platform::SetLastError(error);
    PLOG(ERROR) << "CreateProcess";
    return result;
  }
  // The handler reads this process's memory at crash time.
  platform::AllowMemoryReadsBy(child.pid);
  // The child is not watched through this descriptor; the ping below tells whether it came up. A
  // failed close is therefore only a warning and the start goes on.
  if (close(child.pidfd) != 0) {
    platform::SetLastErrorFromErrno(errno);
    PLOG(WARNING) << "CloseHandle process";
  }
  // The handler holds its inherited copy of the instance now.
  close(HandleToDescriptor(data->first_pipe_instance));
  // Marks the instance as gone; the destructor would otherwise close the same number again, which
  // by then may belong to another open file.
  data->first_pipe_instance = kInvalidHandleValue;

  ServerToClientMessage response;
  // A spawned process is not enough: the start succeeds only if the exchange over the pipe does.
  // The content of the reply is not used.
  result =
      SendToCrashHandlerServer(data->ipc_pipe, MakePingRequest(), &response);
  return result;
}

// Registers this process by its id and three addresses, and receives the three events in the
// reply. When the exchange fails, the start state, events and hooks are left as they were, though
// the pipe name is kept.
bool FaultwellClient::ConnectToHandlerPipe(const std::u16string& ipc_pipe) {
  ipc_pipe_ = ipc_pipe;
  const ClientToServerMessage message = MakeRegisterRequest(
      static_cast<uint32_t>(getpid()),
      reinterpret_cast<uintptr_t>(&g_crash_exception_information),
      reinterpret_cast<uintptr_t>(&g_non_crash_exception_information),
      reinterpret_cast<uintptr_t>(&g_critical_section_with_debug_info));

  // Done before the request is sent, since the request tells the handler the section's address and
  // the handler may look at it from then on.
  InitializeCriticalSectionWithDebugInfo(&g_critical_section_with_debug_info);
  MakeNonCrashDumpLock();

  ServerToClientMessage response;
  uint32_t server_process_id = 0;
  if (!SendToCrashHandlerServer(ipc_pipe_, message, &response,
                                &server_process_id)) {
    return false;
  }
  // The id comes from the pipe exchange, as a joined handler is not a child whose id this process
  // would know.
  platform::AllowMemoryReadsBy(static_cast<pid_t>(server_process_id));

  SetHandlerStartState(kHandlerStarted);
  InstallHooks(&vectored_handler_);

  g_signal_exception.store(IntToHandle(response.request_crash_dump_event),
                           std::memory_order_release);
  g_wer_registration.dump_without_crashing =
      IntToHandle(response.request_non_crash_dump_event);
  g_wer_registration.dump_completed =
      IntToHandle(response.non_crash_dump_completed_event);
  return true;
}

std::u16string FaultwellClient::GetHandlerPipeName() const { return ipc_pipe_; }

bool FaultwellClient::RegisterWerModule(const std::u16string& module_path) {
  // Both events are needed, because the block handed over below carries them. The start state is
  // not looked at here.
  if (g_wer_registration.dump_completed == kInvalidHandleValue ||
      g_wer_registration.dump_without_crashing == kInvalidHandleValue) {
    LOG(ERROR) << "not connected";
    return false;
  }
  // The block stores addresses as numbers, some of them pointing into the block itself, for a
  // reader working from outside this process. It is a global, so it outlives the client that
  // registers it.
  g_wer_registration.non_crash_exception_information =
      reinterpret_cast<uintptr_t>(&g_non_crash_exception_information);
  g_wer_registration.exception_record_address =
      reinterpret_cast<uintptr_t>(&g_wer_registration.exception_record);
  g_wer_registration.context_address =
      reinterpret_cast<uintptr_t>(&g_wer_registration.context);
  return platform::RegisterRuntimeExceptionModule(
             module_path, &g_wer_registration) == platform::kWerOk;
}

void FaultwellClient::DumpWithoutCrash(const CONTEXT& context) {
  // Comes before the wait below: with nothing started or joined the state stays unknown, and the
  // loop would not end.
  if (g_wer_registration.dump_without_crashing == kInvalidHandleValue ||
      g_wer_registration.dump_completed == kInvalidHandleValue) {
    LOG(ERROR) << "not connected";
    return;
  }
  // An asynchronous start may still be running; its events already exist, but the handler may not,
  // so the call waits for the outcome.
  while (g_handler_start_state.load(std::memory_order_acquire) ==
         kHandlerStartUnknown) {
    SleepMs(1);
  }
  if (g_handler_start_state.load(std::memory_order_acquire) ==
      kHandlerStartFailed) {
    LOG(ERROR) << "crash server failed to launch, no dump captured";
    return;
  }

  // One dump at a time: a second caller would overwrite the shared record and could take the
  // completion meant for the first.
  base::AutoLock lock(*g_non_crash_dump_lock);
  EXCEPTION_RECORD record;
  memset(&record, 0, sizeof(record));
  // This code marks the record as a requested dump. Flags and parameter count stay zero from the
  // memset, and the address is the instruction pointer of the caller's context.
  record.ExceptionCode = kSimulatedExceptionCode;
  record.ExceptionAddress = context.Rip;
  EXCEPTION_POINTERS pointers{&record, const_cast<CONTEXT*>(&context)};
  PublishExceptionPointers(&g_non_crash_exception_information, &pointers);

  // Raised before the event is signalled and lowered after the wait, so a reader from outside
  // finds 1 while the handler works on the dump.
  g_wer_registration.in_dump_without_crashing = 1;
  uint32_t error;
  if (!platform::SetEvent(
          HandleToDescriptor(g_wer_registration.dump_without_crashing),
          &error)) {
    platform::SetLastError(error);
    PLOG(ERROR) << "SetEvent";
  }
  // Bounded: a handler that never answers must not keep the lock (and the
  // caller's locks) forever.
  const uint32_t wait = platform::WaitForEvent(
      HandleToDescriptor(g_wer_registration.dump_completed),
      kDumpWithoutCrashWaitMs, &error);
  if (wait != platform::kWaitObject0) {
    // A timeout is not a system error and has a code of its own, so it is logged as such; other
    // failures use the code in `error`.
    platform::SetLastError(
        wait == platform::kWaitTimeout ? platform::kWaitTimeout : error);
    PLOG(ERROR) << "WaitForSingleObject";
  }
  g_wer_registration.in_dump_without_crashing = 0;
}

// Common end of all three hooks. It waits for the start state, ends the process at once if the
// start failed, and otherwise publishes the crash, signals the handler and sleeps. The signature
// asks for a long, but no path returns one.
long UnhandledExceptionHandler(EXCEPTION_POINTERS* exception_pointers) {
  while (g_handler_start_state.load(std::memory_order_acquire) ==
         kHandlerStartUnknown) {
    SleepMs(1);
  }
  if (g_handler_start_state.load(std::memory_order_acquire) ==
      kHandlerStartFailed) {
    CRASH_LOG(ERROR, "crash server failed to launch, self-terminating");
    platform::TerminateCurrentProcess(kTerminationCodeCrashNoDump);
  }
  // exchange hands back the old value: the first thread gets false and reports, later ones get
  // true and sleep. That keeps the published thread id and address those of the first crash.
  if (g_first_crash.exchange(true)) {
    // Another thread is reporting; the handler ends the process.
    SleepForever();
  }
  PublishExceptionPointers(&g_crash_exception_information, exception_pointers);
  uint32_t error;
  platform::SetEvent(
      HandleToDescriptor(g_signal_exception.load(std::memory_order_acquire)),
      &error);
  // The handler is expected to end the process during this minute; the lines after it run only if
  // it has not.
  SleepMs(kCrashDumpWaitMs);
  CRASH_LOG(ERROR, "crash server did not respond, self-terminating");
  platform::TerminateCurrentProcess(kTerminationCodeCrashNoDump);
}

void* GetProcFromLibrary(const std::u16string& library, const char* name) {
  void* module = dlopen(base::UTF16ToUTF8(library).c_str(), RTLD_NOW);
  if (module == nullptr) return nullptr;
  // "::getpid" becomes "getpid", while ":::getpid" and "::" reach dlsym unchanged. The tests run
  // left to right and stop at the first mismatch, so a short name is not read past its terminator.
  if (name[0] == ':' && name[1] == ':' && name[2] != '\0' && name[2] != ':') {
    name += 2;
  }
  return dlsym(module, name);
}

// There is one debug record for the whole process, and it points back at the section initialised
// last. StartHandler and ConnectToHandlerPipe both pass the same global section, so the link holds
// across repeated calls.
bool InitializeCriticalSectionWithDebugInfo(CriticalSection* critical_section) {
  // The state a critical section made with forced debug information starts
  // in: free, no owner, no spin, and its debug record linked.
  memset(&g_critical_section_debug, 0, sizeof(g_critical_section_debug));
  g_critical_section_debug.critical_section =
      reinterpret_cast<uintptr_t>(critical_section);
  critical_section->debug_info =
      reinterpret_cast<uintptr_t>(&g_critical_section_debug);
  // In this record -1, not 0, means that nobody holds the section.
  critical_section->lock_count = -1;
  critical_section->recursion_count = 0;
  critical_section->owning_thread = 0;
  critical_section->lock_semaphore = 0;
  critical_section->spin_count = kCriticalSectionForceDebugInfo;
  return true;
}

// Returns the live block, not a copy, so its fields can change while a caller looks at them.
WerRegistrationBlock* GetWerRegistrationBlock() { return &g_wer_registration; }

int32_t GetHandlerStartStateForTesting() {
  return g_handler_start_state.load(std::memory_order_acquire);
}
const void* CrashExceptionInformationAddressForTesting() {
  return &g_crash_exception_information;
}
const void* NonCrashExceptionInformationAddressForTesting() {
  return &g_non_crash_exception_information;
}

}  // namespace faultwell
