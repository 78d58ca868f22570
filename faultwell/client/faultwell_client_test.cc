// The client's start-up state, attach and dump paths, against a handler
// played by a thread of this test on a real pipe. The crash paths with a
// real handler process are tested in crash_paths_test.cc.
#include "faultwell/client/faultwell_client.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "faultwell/client/wer_registration.h"
#include "faultwell/util/win/registration_protocol_win.h"
#include "gtest/gtest.h"
#include "mini_petrine/base/logging.h"
#include "mini_petrine/base/utf_string_conversions.h"
#include "platform/event.h"
#include "platform/exceptions.h"
#include "platform/pipe.h"
#include "platform/process.h"
#include "platform/signal_safe.h"
#include "platform/wer.h"

namespace faultwell {
namespace {

// Runs `body` and returns what it wrote to standard error. Captures cannot be nested, so `body`
// must not call Stderr itself.
template <typename Body>
std::string Stderr(Body body) {
  testing::internal::CaptureStderr();
  body();
  return testing::internal::GetCapturedStderr();
}

TEST(GetProcFromLibraryTest, LooksUpWithAndWithoutTheLeadingColons) {
  // libc is already loaded in this process, so dlopen yields the same copy and the address found
  // must equal the one the test was linked with.
  void* getpid_address = reinterpret_cast<void*>(&getpid);
  // Covers both sides of the prefix rule: two colons before a letter are dropped, while a third
  // colon or the end of the name after them leaves the name as it is, and the lookup fails.
  const struct {
    const char16_t* library;
    const char* name;
    bool found;
  } cases[] = {
      {u"libc.so.6", "getpid", true},
      {u"libc.so.6", "::getpid", true},
      {u"libc.so.6", ":::getpid", false},
      {u"libc.so.6", "::", false},
      {u"libc.so.6", "no_such_function_here", false},
      {u"no_such_library.so", "getpid", false},
  };
  for (const auto& c : cases) {
    void* address = GetProcFromLibrary(c.library, c.name);
    EXPECT_EQ(address != nullptr, c.found) << c.name;
    if (c.found) EXPECT_EQ(address, getpid_address) << c.name;
  }
}

TEST(CriticalSectionTest, StartsFreeWithDebugInformation) {
  CriticalSection section;
  // Fills the section with a pattern, so the zeros and the -1 checked below can only come from the
  // call; an unwritten lock_count would read 0x5A5A5A5A.
  memset(&section, 0x5A, sizeof(section));
  EXPECT_TRUE(InitializeCriticalSectionWithDebugInfo(&section));
  EXPECT_EQ(section.lock_count, -1);
  EXPECT_EQ(section.recursion_count, 0);
  EXPECT_EQ(section.owning_thread, 0u);
  EXPECT_NE(section.debug_info, 0u);
}

// A handler played by a thread: answers one registration with three events,
// then takes one dump request and checks what the host published.
class ThreadHandler {
 public:
  // The pipe instance and the events are made before the thread starts and before the constructor
  // returns, so the client finds a pipe to connect to and Serve() finds its events ready.
  explicit ThreadHandler(const std::u16string& name) {
    instance_ = static_cast<int>(CreatePipeInstance(name, true));
    uint32_t error;
    for (int& e : events_) e = platform::CreateEvent(&error);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ThreadHandler() {
    // Set before the event, so that a Serve() still waiting for a dump request wakes up, sees the
    // flag and leaves. The join comes before the closes because the thread uses these descriptors.
    stop_ = true;
    uint32_t error;
    platform::SetEvent(events_[1], &error);
    thread_.join();
    close(instance_);
    for (int e : events_) close(e);
  }
  // Meaningful once the attach has returned: Serve() stores the request before it sends the reply
  // that the client waits for.
  ClientToServerMessage request() const { return request_; }
  bool dump_seen() const { return dump_seen_; }
  // This record and the two values below are filled by the thread, so they are read only after
  // dump_seen() is true.
  ExceptionPointersRecord record() const { return record_; }
  platform::EXCEPTION_RECORD exception() const { return exception_; }
  uint8_t in_progress() const { return in_progress_; }

 private:
  // Plays the handler's side once: a registration, then at most one dump. A failed ASSERT returns
  // from this function only, so the test's own thread notices it through dump_seen() staying
  // false.
  void Serve() {
    uint32_t error;
    platform::PipePeer peer;
    int c = platform::AcceptPipeClient(instance_, &peer, &error);
    ASSERT_GE(c, 0);
    size_t size;
    ASSERT_TRUE(platform::ReadPipeMessage(c, &request_, sizeof(request_), &size,
                                          &error));
    // The three events go in the order the client expects: crash request, request without a crash,
    // completion.
    ServerToClientMessage reply{events_[0], events_[1], events_[2]};
    ASSERT_TRUE(platform::WritePipeMessage(c, &reply, sizeof(reply), events_, 3,
                                           &error));
    close(c);
    // One dump request.
    ASSERT_EQ(platform::WaitForEvent(events_[1], 30000, &error),
              platform::kWaitObject0);
    // The destructor signals the same event to end the thread; the flag tells that wake-up from a
    // real request.
    if (stop_) return;
    // Host and handler share one process here, yet the data is still fetched by process id and
    // address, as a separate handler would have to do it.
    const pid_t pid = getpid();
    size_t done;
    ASSERT_TRUE(platform::ReadProcessMemory(
        pid, request_.non_crash_exception_information, &record_,
        sizeof(record_), &done, &error));
    // The published address leads to two pointers, the exception record first and the context
    // second; only the first is followed.
    uint64_t pointers[2];
    ASSERT_TRUE(platform::ReadProcessMemory(pid, record_.exception_pointers,
                                            pointers, sizeof(pointers), &done,
                                            &error));
    ASSERT_TRUE(platform::ReadProcessMemory(pid, pointers[0], &exception_,
                                            sizeof(exception_), &done, &error));
    // As the error-reporting process sees it: from outside.
    ASSERT_TRUE(platform::ReadProcessMemory(
        pid,
        reinterpret_cast<uintptr_t>(
            &GetWerRegistrationBlock()->in_dump_without_crashing),
        &in_progress_, 1, &done, &error));
    // Set before the completion event, so the flag is already true when DumpWithoutCrash returns
    // to the test.
    dump_seen_ = true;
    platform::SetEvent(events_[2], &error);
  }

  int instance_ = -1;
  int events_[3];
  std::thread thread_;
  std::atomic<bool> stop_{false};
  ClientToServerMessage request_{};
  std::atomic<bool> dump_seen_{false};
  ExceptionPointersRecord record_{};
  platform::EXCEPTION_RECORD exception_{};
  uint8_t in_progress_ = 0;
};

// One process-wide road, in order: nothing set up, a failed attach, an
// attach, a dump without a crash, the error-reporting registration.
TEST(FaultwellClientTest, AttachThenDumpWithoutCrash) {
  // The messages checked below must reach standard error, where Stderr() collects them; the last
  // line of the test turns logging off again.
  logging::SetLogDestination(logging::kLogToStderr);
  CONTEXT context;
  CaptureContext(&context);

  // Before any start-up or attach.
  EXPECT_NE(Stderr([&] {
              // Also shows that the call returns at all: the start state is still unknown, and
              // only the check of the events keeps it from waiting.
              FaultwellClient::DumpWithoutCrash(context);
            }).find("] not connected\n"),
            std::string::npos);
  {
    FaultwellClient client;
    // Starts as true, so the false expected below must come from the call.
    bool registered = true;
    EXPECT_NE(Stderr([&] {
                registered = client.RegisterWerModule(u"/x/libkestrine.so");
              }).find("] not connected\n"),
              std::string::npos);
    EXPECT_FALSE(registered);
  }

  // A pipe nobody serves: no state, no hooks.
  {
    FaultwellClient client;
    const std::u16string name = u"\\\\.\\pipe\\faultwell_client_test_none";
    bool attached = true;
    const std::string log =
        Stderr([&] { attached = client.ConnectToHandlerPipe(name); });
    EXPECT_FALSE(attached);
    EXPECT_NE(log.find("] CreateFile: "), std::string::npos) << log;
    // The name is stored before the connection is tried, so it stays set after a failure.
    EXPECT_EQ(client.GetHandlerPipeName(), name);
    EXPECT_EQ(GetHandlerStartStateForTesting(), kHandlerStartUnknown);
    // Setting a filter returns the previous one. Null here means that the failed attach installed
    // nothing, and passing null leaves it that way.
    EXPECT_EQ(platform::SetUnhandledExceptionFilter(nullptr), nullptr)
        << "no filter installed";
  }

  // The process id in the name keeps test runs going on at the same time off each other's pipe.
  const std::u16string name = base::UTF8ToUTF16(
      "\\\\.\\pipe\\faultwell_client_test_" + std::to_string(getpid()));
  // Must exist before the client connects. Being declared first, it is also destroyed after the
  // client.
  ThreadHandler handler(name);
  FaultwellClient client;
  ASSERT_TRUE(client.ConnectToHandlerPipe(name));
  EXPECT_EQ(client.GetHandlerPipeName(), name);
  EXPECT_EQ(GetHandlerStartStateForTesting(), kHandlerStarted);
  const ClientToServerMessage request = handler.request();
  // Copies: the wire structure is packed.
  const uint32_t type = request.type, version = request.version,
                 client_pid = request.client_process_id;
  const uint64_t crash_info = request.crash_exception_information,
                 non_crash_info = request.non_crash_exception_information;
  EXPECT_EQ(type, ClientToServerMessage::kRegisterRequest);
  EXPECT_EQ(version, 1u);
  EXPECT_EQ(client_pid, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(crash_info, reinterpret_cast<uintptr_t>(
                            CrashExceptionInformationAddressForTesting()));
  EXPECT_EQ(non_crash_info,
            reinterpret_cast<uintptr_t>(
                NonCrashExceptionInformationAddressForTesting()));
  // The hooks are in place now.
  platform::ExceptionFilter filter =
      platform::SetUnhandledExceptionFilter(nullptr);
  EXPECT_EQ(filter, &UnhandledExceptionHandler);
  // Reading the filter replaced it with null, so it is put back for the rest of the run.
  platform::SetUnhandledExceptionFilter(filter);

  // Returns when Serve() signals completion, so the handler's copies can be checked straight away.
  FaultwellClient::DumpWithoutCrash(context);
  ASSERT_TRUE(handler.dump_seen());
  const uint32_t reported_thread = handler.record().thread_id;
  // The dump was requested on this thread, so the published id must be this thread's own.
  EXPECT_EQ(reported_thread, platform::SignalSafeThreadId());
  EXPECT_EQ(handler.exception().ExceptionCode, kSimulatedExceptionCode);
  EXPECT_EQ(handler.exception().ExceptionFlags, 0u);
  EXPECT_EQ(handler.exception().ExceptionAddress, context.Rip);
  EXPECT_EQ(handler.exception().NumberParameters, 0u);
  EXPECT_EQ(handler.in_progress(), 1) << "flag set while the handler works";
  const uint8_t in_progress_after =
      GetWerRegistrationBlock()->in_dump_without_crashing;
  EXPECT_EQ(in_progress_after, 0);

  // The error-reporting registration points at this process's block.
  ASSERT_TRUE(client.RegisterWerModule(u"/x/libkestrine.so"));
  const WerRegistrationBlock* block = GetWerRegistrationBlock();
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
  const uint32_t block_version = block->version;
  const uint64_t record_at = block->non_crash_exception_information,
                 exception_at = block->exception_record_address,
                 context_at = block->context_address;
  EXPECT_EQ(block_version, 1u);
  EXPECT_EQ(record_at, reinterpret_cast<uintptr_t>(
                           NonCrashExceptionInformationAddressForTesting()));
  // Pins the block's layout for readers outside the process. Offset 45 is no multiple of 4 or 8,
  // so the exception record sits unaligned, while 208 is 13 times 16 and keeps the context on a
  // 16-byte boundary in an aligned block.
  EXPECT_EQ(exception_at, reinterpret_cast<uintptr_t>(block) + 45);
  EXPECT_EQ(context_at, reinterpret_cast<uintptr_t>(block) + 208);
  bool found = false;
  for (const auto& r : platform::RegisteredRuntimeExceptionModules()) {
    // Looks for one entry with both the path and this block as its context; other registrations in
    // the list do no harm.
    found =
        found || (r.module_path == u"/x/libkestrine.so" && r.context == block);
  }
  EXPECT_TRUE(found);
  logging::SetLogDestination(logging::kLogToNothing);
}

// Calls the callbacks directly, with no client or handler, so it does not depend on the state left
// by the test above.
TEST(WerCallbackTest, SignatureAndDebuggerLaunchCallbacksFail) {
  EXPECT_EQ(OutOfProcessExceptionEventSignatureCallback(), platform::kWerFail);
  EXPECT_EQ(OutOfProcessExceptionEventDebuggerLaunchCallback(),
            platform::kWerFail);
}

}  // namespace
}  // namespace faultwell
