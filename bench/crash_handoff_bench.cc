// The crash hand-off, measured with real processes: a host starts the
// stand-in handler and crashes; the time from the fault to the committed
// report, and to the host's end, over 20 crashes. Floors, measured in the
// same run: a crash after a failed start (the host ends itself at once: the
// cost of the fault and the process end alone), and a ping round trip to the
// handler (the least a dump without a crash can cost).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "faultwell/client/tests/report_reader.h"

namespace {

long long Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Run {
  pid_t pid;
  int out;
};

Run StartHost(const std::string& mode, const std::string& handler,
              const std::string& db) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) abort();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);
    execl(BENCH_HOST, BENCH_HOST, mode.c_str(), handler.c_str(), db.c_str(),
          nullptr);
    _exit(127);
  }
  close(out[1]);
  return Run{pid, out[0]};
}

// The number after `tag` on the host's output.
long long ReadValue(int fd, const std::string& tag) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1) {
    if (c != '\n') {
      line.push_back(c);
      continue;
    }
    if (line.rfind(tag + " ", 0) == 0)
      return atoll(line.c_str() + tag.size() + 1);
    line.clear();
  }
  return -1;
}

class Database {
 public:
  Database() {
    char dir[] = "/tmp/crash_bench_XXXXXX";
    if (mkdtemp(dir) == nullptr) abort();
    dir_ = dir;
  }
  ~Database() {
    std::string command = "rm -rf '" + dir_ + "'";
    if (system(command.c_str()) != 0) abort();
  }
  const std::string& path() const { return dir_; }

 private:
  std::string dir_;
};

// Waits until the database holds `count` committed reports; the time then.
long long WaitForReports(const std::string& db, size_t count) {
  for (;;) {
    if (faultwell::ReadCommittedReports(db).size() >= count) return Now();
    timespec pause{0, 50000};
    nanosleep(&pause, nullptr);
  }
}

void BM_FaultToCommittedReport(benchmark::State& state) {
  Database db;
  size_t reports = 0;
  double to_end_total = 0;
  for (auto _ : state) {
    Run run = StartHost("crash", HANDLER, db.path());
    const long long fault = ReadValue(run.out, "fault");
    const long long committed = WaitForReports(db.path(), ++reports);
    int status;
    waitpid(run.pid, &status, 0);
    const long long ended = Now();
    close(run.out);
    if (fault < 0 || !WIFSIGNALED(status)) {
      state.SkipWithError("host did not crash as expected");
      break;
    }
    state.SetIterationTime((committed - fault) / 1e9);
    to_end_total += (ended - fault) / 1e6;
  }
  state.counters["fault_to_end_ms"] =
      benchmark::Counter(to_end_total / state.iterations());
}
BENCHMARK(BM_FaultToCommittedReport)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_FloorFaultToEndWithoutHandler(benchmark::State& state) {
  Database db;
  for (auto _ : state) {
    Run run = StartHost("crash", db.path() + "/missing_handler.exe", db.path());
    const long long fault = ReadValue(run.out, "fault");
    int status;
    waitpid(run.pid, &status, 0);
    const long long ended = Now();
    close(run.out);
    state.SetIterationTime((ended - fault) / 1e9);
  }
}
BENCHMARK(BM_FloorFaultToEndWithoutHandler)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Each iteration a new host measures one operation itself and prints the
// time it took after `mode`.
void TimeMeasuredByHost(benchmark::State& state, const std::string& mode) {
  Database db;
  for (auto _ : state) {
    Run run = StartHost(mode, HANDLER, db.path());
    const long long took = ReadValue(run.out, mode);
    int status;
    waitpid(run.pid, &status, 0);
    close(run.out);
    if (took < 0) {
      state.SkipWithError("the host measured nothing");
      break;
    }
    state.SetIterationTime(took / 1e9);
  }
}

void BM_DumpWithoutCrash(benchmark::State& state) {
  TimeMeasuredByHost(state, "dump");
}
BENCHMARK(BM_DumpWithoutCrash)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_FloorPingRoundTrip(benchmark::State& state) {
  TimeMeasuredByHost(state, "ping");
}
BENCHMARK(BM_FloorPingRoundTrip)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
