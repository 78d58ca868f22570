// Host of the crash hand-off benchmark. Starts the handler, then:
//   crash  prints "fault <ns>" (CLOCK_MONOTONIC, the same in every process)
//          and executes ud2;
//   dump   prints "dump <ns>" with the time one dump without a crash took;
//   ping   prints "ping <ns>" with the time one ping exchange took.
//   crash_host <crash|dump|ping> <handler> <database>
#include <stdio.h>
#include <time.h>

#include "faultwell/client/capture_context.h"
#include "faultwell/client/faultwell_client.h"
#include "faultwell/util/win/registration_protocol_win.h"
#include "mini_petrine/base/file_path.h"
#include "mini_petrine/base/utf_string_conversions.h"

namespace {

long long Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 64;
  const std::string mode = argv[1];
  setvbuf(stdout, nullptr, _IONBF, 0);
  faultwell::FaultwellClient client;
  const bool started = client.StartHandler(
      base::FilePath(base::UTF8ToUTF16(argv[2])),
      base::FilePath(base::UTF8ToUTF16(argv[3])), base::FilePath(),
      "https://crash.example/crash/report", {{"prod", "bench"}},
      {"--no-rate-limit"}, true, false, {});
  if (mode == "crash") {
    printf("fault %lld\n", Now());
    asm volatile("ud2");
  }
  if (!started) return 1;
  if (mode == "dump") {
    faultwell::CONTEXT context;
    faultwell::CaptureContext(&context);
    const long long before = Now();
    faultwell::FaultwellClient::DumpWithoutCrash(context);
    printf("dump %lld\n", Now() - before);
    return 0;
  }
  if (mode == "ping") {
    faultwell::ServerToClientMessage reply;
    const long long before = Now();
    const bool ok = faultwell::SendToCrashHandlerServer(
        client.GetHandlerPipeName(), faultwell::MakePingRequest(), &reply);
    printf("ping %lld\n", ok ? Now() - before : -1);
    return 0;
  }
  return 65;
}
