// A host for the crash-path tests: starts (or joins) a crash handler through
// the kit's client, then crashes the way its first argument says.
//
//   crash_host <mode> <handler> <database> [<pipe> | <attachment>]
//
// It prints "started <0|1>" (or "attached <0|1>") and "pipe <name>" on
// standard output before it acts. Its own client information record carries
// a dictionary entry, a list annotation and two memory ranges (one readable,
// one not), so that reports show what a handler reads of a host.
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "faultwell/client/capture_context.h"
#include "faultwell/client/faultwell_client.h"
#include "faultwell/client/wer_registration.h"
#include "mini_petrine/base/file_path.h"
#include "mini_petrine/base/logging.h"
#include "mini_petrine/base/utf_string_conversions.h"
#include "platform/exceptions.h"
#include "platform/signal_safe.h"
#include "tools/faultwell_handler/client_info_layout.h"

namespace {

using faultwell::standin::AnnotationChain;
using faultwell::standin::AnnotationEntry;
using faultwell::standin::ModuleInfoRecord;

__attribute__((section("FWELinfo"), used))
ModuleInfoRecord g_record = {0x4657656C, 56, 1, {}, 0, 0, 0, 0};

char g_dictionary[64][2][256];
uint64_t g_bag[64][2];
const char g_range_data[] = "RANGE\x01";
const char g_list_name[] = "panic_message";
const char g_list_value[] = "boom=1 now";
AnnotationEntry g_list_entry;
AnnotationChain g_chain;

void FillRecord() {
  strcpy(g_dictionary[0][0], "host-key");
  strcpy(g_dictionary[0][1], "a value");
  g_bag[0][0] = reinterpret_cast<uintptr_t>(g_range_data);
  g_bag[0][1] = 6;
  g_bag[1][0] = 8;  // unreadable
  g_bag[1][1] = 16;
  g_list_entry.name = reinterpret_cast<uintptr_t>(g_list_name);
  g_list_entry.value = reinterpret_cast<uintptr_t>(g_list_value);
  g_list_entry.size = static_cast<uint32_t>(strlen(g_list_value));
  g_list_entry.type = 1;
  g_chain.tail = reinterpret_cast<uintptr_t>(&g_chain.tail_sentinel);
  g_chain.head.next = reinterpret_cast<uintptr_t>(&g_list_entry);
  g_list_entry.next = g_chain.tail;
  g_record.range_bag = reinterpret_cast<uintptr_t>(g_bag);
  g_record.dictionary = reinterpret_cast<uintptr_t>(g_dictionary);
  g_record.annotation_list = reinterpret_cast<uintptr_t>(&g_chain);
}

// Waits until standard input closes: the test's way to end the host.
int WaitForInputToClose() {
  char c;
  while (read(0, &c, 1) > 0) {
  }
  return 0;
}

}  // namespace

extern "C" void crash_host_ud2();
extern "C" void crash_host_null_write();
extern "C" void crash_host_divide();
extern "C" void crash_host_int3();
asm(R"(
  .text
  .globl crash_host_ud2, crash_host_null_write, crash_host_divide, crash_host_int3
  .hidden crash_host_ud2, crash_host_null_write, crash_host_divide, crash_host_int3
crash_host_ud2:
  ud2
crash_host_null_write:
  xor %eax, %eax
  movl $1, (%rax)
  ret
crash_host_divide:
  mov $1, %eax
  xor %edx, %edx
  xor %ecx, %ecx
  idivl %ecx
  ret
crash_host_int3:
  int3
  ret
)");

int main(int argc, char** argv) {
  if (argc < 4) return 64;
  const std::string mode = argv[1];
  const std::string extra = argc > 4 ? argv[4] : "";
  FillRecord();
  logging::SetLogDestination(logging::kLogToStderr);
  setvbuf(stdout, nullptr, _IONBF, 0);

  faultwell::FaultwellClient client;
  if (mode == "attach-crash") {
    const bool attached = client.ConnectToHandlerPipe(base::UTF8ToUTF16(extra));
    printf("attached %d\n", attached ? 1 : 0);
    crash_host_ud2();
    return 65;
  }
  if (mode == "wer-unstarted") {
    // Never started: the block's events stay invalid.
    printf("block 0x%llx\ntid %u\n",
           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(
               faultwell::GetWerRegistrationBlock())),
           platform::SignalSafeThreadId());
    return WaitForInputToClose();
  }
  if (mode == "few-descriptors") {
    // Room for the pipe instance and one event only: the second event
    // cannot be made.
    const int lowest_free = dup(0);
    close(lowest_free);
    rlimit limit{static_cast<rlim_t>(lowest_free + 2),
                 static_cast<rlim_t>(lowest_free + 2)};
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  std::vector<base::FilePath> attachments;
  if (!extra.empty()) attachments.emplace_back(base::UTF8ToUTF16(extra));
  const bool started = client.StartHandler(
      base::FilePath(base::UTF8ToUTF16(argv[2])),
      base::FilePath(base::UTF8ToUTF16(argv[3])), base::FilePath(),
      "https://crash.example/crash/report",
      {{"prod", "Corvane"}, {"ver", "1.2 beta"}}, {"--no-rate-limit"}, true,
      mode == "async-crash", attachments);
  printf("started %d\n", started ? 1 : 0);
  printf("pipe %s\n", base::UTF16ToUTF8(client.GetHandlerPipeName()).c_str());

  if (mode == "ud2" || mode == "async-crash" || mode == "few-descriptors")
    crash_host_ud2();
  if (mode == "null-write") crash_host_null_write();
  if (mode == "divide") crash_host_divide();
  if (mode == "int3") crash_host_int3();
  if (mode == "abort") abort();
  if (mode == "heap-corruption") {
    // The host's own filter would see it too late: the first-in-chain
    // handler reports it before anything else.
    platform::RaiseException(faultwell::kExceptionHeapCorruption,
                             platform::kExceptionNoncontinuable, 0, nullptr);
  }
  if (mode == "two-threads") {
    std::atomic<bool> go{false};
    std::thread other([&] {
      while (!go) {
      }
      crash_host_null_write();
    });
    go = true;
    crash_host_ud2();
  }
  if (mode == "dump") {
    faultwell::CONTEXT context;
    faultwell::CaptureContext(&context);
    faultwell::FaultwellClient::DumpWithoutCrash(context);
    printf("alive\n");
    return 0;
  }
  if (mode.rfind("wer", 0) == 0) {
    // Registers with the error reporting, then waits as a crashed process
    // would while the error-reporting process handles it.
    const bool registered =
        client.RegisterWerModule(u"/opt/orrery/libkestrine.so");
    if (mode == "wer-bad-record") {
      faultwell::GetWerRegistrationBlock()->non_crash_exception_information = 8;
    }
    if (mode == "wer-dumping") {
      std::thread([] {
        faultwell::CONTEXT context;
        faultwell::CaptureContext(&context);
        faultwell::FaultwellClient::DumpWithoutCrash(context);
      }).detach();
      while (faultwell::GetWerRegistrationBlock()->in_dump_without_crashing ==
             0)
        usleep(1000);
    }
    printf("registered %d\nblock 0x%llx\ntid %u\n", registered ? 1 : 0,
           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(
               faultwell::GetWerRegistrationBlock())),
           platform::SignalSafeThreadId());
    return WaitForInputToClose();
  }
  if (mode == "serve") {
    // Keeps the handler's first client alive until standard input closes.
    return WaitForInputToClose();
  }
  return 66;
}
