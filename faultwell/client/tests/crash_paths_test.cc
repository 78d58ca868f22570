// The crash paths end to end: real hosts (crash_host) start or join the
// stand-in handler, really crash, and the handler's committed reports and
// the hosts' ends are checked.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "faultwell/client/tests/report_reader.h"
#include "faultwell/client/wer_registration.h"
#include "faultwell/util/win/registration_protocol_win.h"
#include "gtest/gtest.h"
#include "mini_petrine/base/utf_string_conversions.h"
#include "platform/event.h"
#include "platform/pipe.h"
#include "platform/process.h"
#include "platform/wer.h"

namespace faultwell {
namespace {

// Returns an empty string when the file cannot be opened, so a missing log shows up as a failed
// content check in the caller.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Holds the test's ends of the two pipes. Wait closes both; a test that closes `in` earlier sets
// it to -1 so that Wait cannot close a descriptor number that has since been reused.
struct Host {
  pid_t pid = -1;
  int out = -1;     // its standard output
  int in = -1;      // its standard input
  std::string err;  // file with its standard error
};

class CrashPathsTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // string literal.
    char dir[] = "/tmp/crash_paths_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    database_ = dir_ + "/db";
  }
  void TearDown() override {
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }

  // Forks and executes crash_host with pipes on its standard input and output and a file for its
  // standard error. The entries of `env` are added to the environment the host inherits; an entry
  // for an existing name replaces it.
  Host Start(const std::vector<std::string>& args,
             const std::vector<std::string>& env = {}) {
    Host host;
    int out[2], in[2];
    // Close-on-exec drops the original pipe ends in the host, while the copies made by dup2 stay
    // open. Otherwise the host would inherit the write end of its own input, and closing host.in
    // here would never give it end of file.
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    // The counter gives each host of a test its own file (stderr.1, stderr.2), so messages of
    // different hosts do not mix.
    host.err = dir_ + "/stderr." + std::to_string(++hosts_);
    host.pid = fork();
    if (host.pid == 0) {
      int err = open(host.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err, 2);
      // putenv keeps the pointer it is given, hence the copy. It runs in the child only, so the
      // setting does not reach the test process or hosts started later.
      for (const std::string& e : env) putenv(strdup(e.c_str()));
      std::vector<char*> argv;
      std::string host_path = CRASH_HOST;
      argv.push_back(host_path.data());
      // execv wants writable char pointers. argv points into these copies and into host_path, so
      // both must stay alive and unchanged until the call.
      std::vector<std::string> copy = args;
      for (std::string& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(CRASH_HOST, argv.data());
      // Reached only when execv fails. _exit skips the exit handlers and the stdio buffers
      // inherited from the test process, which plain exit would run and flush a second time.
      _exit(127);
    }
    // The parent gives up the host's ends. If it kept out[1], reads from host.out would never see
    // the end of output.
    close(out[1]);
    close(in[0]);
    host.out = out[0];
    host.in = in[1];
    return host;
  }

  // The next line the host prints, without its line feed ("" at its end).
  // Some lines come only after the host's own minute-long waits; the bound
  // leaves a loaded machine ample time beyond those and still ends well
  // before the test's own timeout, so a host that hangs fails here.
  std::string Line(Host& host) {
    std::string line;
    char c;
    for (;;) {
      pollfd p{host.out, POLLIN, 0};
      if (poll(&p, 1, 240000) <= 0) return line;
      // Reading one byte at a time leaves the text after the line feed in the pipe for the next
      // call. At a timeout or the end of output, whatever has been collected so far is returned,
      // which may be a partial line.
      if (read(host.out, &c, 1) != 1 || c == '\n') return line;
      line.push_back(c);
    }
  }

  // Waits for the host's end; its wait status.
  int Wait(Host& host) {
    // Blocks until the host ends, with host.in still open. A host that waits for its input to
    // close therefore hangs here unless the test closes host.in first.
    int status = 0;
    EXPECT_EQ(waitpid(host.pid, &status, 0), host.pid);
    close(host.out);
    close(host.in);
    return status;
  }

  std::vector<std::string> Reports() { return ReadCommittedReports(database_); }

  std::string dir_;
  std::string database_;
  int hosts_ = 0;
};

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(CrashPathsTest, EveryKindOfCrashIsReportedBeforeTheHostEnds) {
  const struct {
    const char* mode;
    const char* code;
    const char* flags;
  } cases[] = {
      {"ud2", "0xc000001d", "0x0"},
      {"null-write", "0xc0000005", "0x0"},
      {"divide", "0xc0000094", "0x0"},
      {"int3", "0x80000003", "0x0"},
      {"abort", "0x40000015", "0x1"},
      {"heap-corruption", "0xc0000374", "0x1"},
      {"async-crash", "0xc000001d", "0x0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Host host = Start({c.mode, HANDLER, database_});
    EXPECT_EQ(Line(host), "started 1");
    const int status = Wait(host);
    // SIGKILL means the host was ended from outside. When it has to end itself, it exits with
    // status 1, as the failure tests below check.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    const std::vector<std::string> reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    const std::string& r = reports[0];
    // A prefix test on the report's first lines. The thread equals the process id because these
    // hosts crash on their main thread, whose thread id on Linux is the process id.
    EXPECT_EQ(r.rfind("faultwell stand-in report\nkind: crash\nprocess: " +
                          std::to_string(host.pid) +
                          "\nthread: " + std::to_string(host.pid) + "\n",
                      0),
              0u)
        << r;
    EXPECT_TRUE(Has(r, std::string("\nexception-code: ") + c.code + "\n")) << r;
    // The heap-corruption host raises its exception with the noncontinuable flag, which appears
    // here as 0x1.
    EXPECT_TRUE(Has(r, std::string("\nexception-flags: ") + c.flags + "\n"))
        << r;
    // The handler escapes spaces in values: "1.2 beta" is reported as 1.2\x20beta. An equals sign
    // inside a value becomes \x3d, as in the list annotation below.
    EXPECT_TRUE(
        Has(r, "\nannotation: prod=Corvane\nannotation: ver=1.2\\x20beta\n"))
        << r;
    EXPECT_TRUE(Has(r, "\nsimple-annotation: host-key=a\\x20value\n")) << r;
    EXPECT_TRUE(Has(r, "\nlist-annotation: panic_message=boom\\x3d1\\x20now\n"))
        << r;
    // The six bytes of the host's range: 52 41 4e 47 45 is "RANGE" and 01 the byte after it. The
    // match starts after the address, which differs from run to run.
    EXPECT_TRUE(Has(r, " 6 52414e474501\n")) << r;
    // Address 8 is not mapped in the host. The range must be listed as unreadable and must not
    // stop the rest of the report.
    EXPECT_TRUE(Has(r, "\nmemory-range: 0x8 16 unreadable\n")) << r;
    // The cases share one database, so it is emptied for the next round to expect exactly one
    // report again.
    RemoveCommittedReports(database_);
  }
}

TEST_F(CrashPathsTest, ReportCarriesTheAttachments) {
  // The space in the name checks that the path reaches the handler as one argument. The report
  // then lists the bare file name without its directory.
  const std::string attachment = dir_ + "/my notes.txt";
  std::ofstream(attachment) << "notes";
  Host host = Start({"ud2", HANDLER, database_, attachment});
  EXPECT_EQ(Line(host), "started 1");
  const int status = Wait(host);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_EQ(CommittedReportAttachments(database_),
            std::vector<std::string>{"my notes.txt"});
}

TEST_F(CrashPathsTest, TwoThreadsCrashingGiveOneReport) {
  Host host = Start({"two-threads", HANDLER, database_});
  EXPECT_EQ(Line(host), "started 1");
  const int status = Wait(host);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  const std::vector<std::string> reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  // One thread runs ud2 and the other writes to null, and either may get there first. Both codes
  // are accepted, but never two reports.
  EXPECT_TRUE(Has(reports[0], "exception-code: 0xc000001d") ||
              Has(reports[0], "exception-code: 0xc0000005"))
      << reports[0];
}

TEST_F(CrashPathsTest, DumpWithoutCrashLeavesTheHostRunning) {
  Host host = Start({"dump", HANDLER, database_});
  EXPECT_EQ(Line(host), "started 1");
  Line(host);  // pipe
  // "alive" is printed after DumpWithoutCrash has returned, so it proves that the host carried on.
  EXPECT_EQ(Line(host), "alive");
  const int status = Wait(host);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::vector<std::string> reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(
      Has(reports[0], "kind: dump\nprocess: " + std::to_string(host.pid)))
      << reports[0];
  EXPECT_TRUE(
      Has(reports[0], "exception-code: 0x0517a7ed\nexception-flags: 0x0\n"))
      << reports[0];
}

TEST_F(CrashPathsTest, AFailedStartEndsACrashingHostAtOnce) {
  const struct {
    const char* name;
    std::string handler;
    std::vector<std::string> env;
    const char* logged;
  } cases[] = {
      {"missing handler",
       dir_ + "/no_such_handler.exe",
       {},
       "] CreateProcess: "},
      // The exchange fails at the connection or at the reply, as the
      // handler's end falls before or after the client's connect.
      {"handler exits at start",
       HANDLER,
       {"FAULTWELL_STANDIN_MODE=exit-at-start"},
       ":ERROR registration_protocol_win.cc:"},
      {"short reply",
       HANDLER,
       {"FAULTWELL_STANDIN_MODE=short-reply"},
       "] TransactNamedPipe: expected 12, observed 8\n"},
      // The host may open one descriptor after the pipe: no second event.
      {"events cannot be made",
       HANDLER,
       {},
       "] CreateEvent: Too many open files (4)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This case needs the mode that lowers the descriptor limit. If the lowest free descriptor is
    // 7, the limit becomes 9, leaving 7 and 8 for the pipe instance and the first event.
    const bool few = std::string(c.name) == "events cannot be made";
#if defined(SANITIZED_BUILD)
    // The sanitizer runtimes need descriptors of their own in the host.
    if (few) continue;
#endif
    Host host =
        Start({few ? "few-descriptors" : "ud2", c.handler, database_}, c.env);
    // The host crashes right after printing this. With no handler to wait for, it must end itself.
    EXPECT_EQ(Line(host), "started 0");
    const int status = Wait(host);
    // Status 1 and no signal: the host terminated itself and did not die of the illegal
    // instruction.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    const std::string err = ReadFile(host.err);
    EXPECT_TRUE(Has(err, c.logged)) << err;
    EXPECT_TRUE(Has(err, ":ERROR faultwell_client.cc:")) << err;
    EXPECT_TRUE(Has(err, "] crash server failed to launch, self-terminating\n"))
        << err;
    EXPECT_TRUE(Reports().empty());
  }
}

TEST_F(CrashPathsTest, HandlerThatIgnoresTheCrashLeavesTheHostToEndItself) {
#if defined(SANITIZED_BUILD)
  // GTEST_SKIP returns from the test, so the rest is compiled in such a build but not run.
  GTEST_SKIP() << "waits a minute; normal build only";
#endif
  Host host = Start({"ud2", HANDLER, database_},
                    {"FAULTWELL_STANDIN_MODE=ignore-crash"});
  // Registration succeeds in this mode; only the later crash request goes unanswered.
  EXPECT_EQ(Line(host), "started 1");
  const int status = Wait(host);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  // The wording differs from the message after a failed start, so this shows that the host waited
  // for a handler it had connected to.
  EXPECT_TRUE(Has(ReadFile(host.err),
                  "] crash server did not respond, self-terminating\n"));
  EXPECT_TRUE(Reports().empty());
}

TEST_F(CrashPathsTest, DumpThatTheHandlerNeverCompletesGivesUpAfterAMinute) {
#if defined(SANITIZED_BUILD)
  GTEST_SKIP() << "waits a minute; normal build only";
#endif
  Host host = Start({"dump", HANDLER, database_},
                    {"FAULTWELL_STANDIN_MODE=no-dump-complete"});
  EXPECT_EQ(Line(host), "started 1");
  Line(host);  // pipe
  // The line arrives only after the host's wait for the dump has timed out. Line allows 240
  // seconds for each byte, well above that minute.
  EXPECT_EQ(Line(host), "alive");
  const int status = Wait(host);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(
      Has(ReadFile(host.err),
          "] WaitForSingleObject: The wait operation timed out (258)\n"))
      << ReadFile(host.err);
  // Only the completion signal is withheld in this mode, so the report exists although the host
  // gave up waiting.
  EXPECT_EQ(Reports().size(), 1u) << "the handler took the dump";
}

TEST_F(CrashPathsTest, ARundll32HandlerIsFoundThroughItsCommandLine) {
  // Without an application name the program is looked up from the command
  // line (on PATH here); with one, the path is run as it stands, which for a
  // bare name means the current directory.
  const std::string bin = dir_ + "/bin";
  ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
  // All three names lead to the same handler, so the outcome depends only on how the name is
  // looked up. The two spellings of rundll32.exe check that its case is ignored.
  for (const char* name : {"rundll32.exe", "RunDll32.EXE", "handler.exe"}) {
    ASSERT_EQ(symlink(HANDLER, (bin + "/" + name).c_str()), 0);
  }
  const struct {
    const char* handler;
    bool started;
  } cases[] = {
      {"rundll32.exe", true},
      {"RunDll32.EXE", true},
      {"handler.exe", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.handler);
    // PATH is replaced, not extended, and only in the host, so a bare name can be found only in
    // this directory.
    Host host = Start({"dump", c.handler, database_}, {"PATH=" + bin});
    EXPECT_EQ(Line(host), c.started ? "started 1" : "started 0");
    Line(host);  // pipe
    // Printed even when the start failed: a dump request without a handler must return and leave
    // the host running.
    EXPECT_EQ(Line(host), "alive");
    Wait(host);
  }
}

TEST_F(CrashPathsTest, HandlerGetsTheCommandLineArgumentByArgument) {
  const std::string attachment = dir_ + "/my notes.txt";
  std::ofstream(attachment) << "notes";
  const std::string argv_file = dir_ + "/argv";
  Host host = Start({"serve", HANDLER, database_, attachment},
                    {"FAULTWELL_STANDIN_ARGV=" + argv_file});
  EXPECT_EQ(Line(host), "started 1");
  // Drops the five characters of "pipe " and keeps the name.
  const std::string pipe = Line(host).substr(5);
  // The serve host runs until its input closes, so this has to happen before Wait.
  close(host.in);
  host.in = -1;
  const int status = Wait(host);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  std::vector<std::string> args;
  const std::string recorded = ReadFile(argv_file);
  size_t start = 0;
  for (size_t i = 0; i < recorded.size(); ++i) {
    // Each recorded argument ends with a NUL byte, so "a\0b c\0" splits into "a" and "b c". This
    // keeps spaces inside an argument distinct from the gaps between arguments.
    if (recorded[i] == '\0') {
      args.push_back(recorded.substr(start, i - start));
      start = i + 1;
    }
  }
  ASSERT_EQ(args.size(), 8u) << recorded;
  EXPECT_EQ(args[0], HANDLER);
  // The caller's extra arguments come first, then the database, the URL, the annotations in key
  // order and the attachment. The empty path the host passes after the database adds no argument,
  // which leaves eight including the program.
  EXPECT_EQ(args[1], "--no-rate-limit");
  EXPECT_EQ(args[2], "--database=" + database_);
  EXPECT_EQ(args[3], "--url=https://crash.example/crash/report");
  EXPECT_EQ(args[4], "--annotation=prod=Corvane");
  EXPECT_EQ(args[5], "--annotation=ver=1.2 beta");
  EXPECT_EQ(args[6], "--attachment=" + attachment);
  // Only the prefix is compared, because the rest holds values of this particular run.
  EXPECT_EQ(args[7].rfind("--initial-client-data=0x", 0), 0u) << args[7];

  // The handler ends with its last client: the pipe goes with it.
  EXPECT_EQ(
      pipe.rfind("\\\\.\\pipe\\faultwell_" + std::to_string(host.pid) + "_", 0),
      0u)
      << pipe;
  uint32_t error = 0;
  // The handler may take a moment to end after its last client, so this polls for up to 30 seconds
  // (3000 times 10 ms) and stops at the first failed connection. That failure must then be "not
  // found" and nothing else.
  for (int i = 0; i < 3000; ++i) {
    int fd = platform::ConnectToPipe(pipe, &error);
    if (fd < 0) break;
    close(fd);
    usleep(10000);
  }
  EXPECT_EQ(error, platform::kPipeNotFound);
}

TEST_F(CrashPathsTest, AttachedHostCrashesAndForeignRegistrationsAreRefused) {
  // This host only keeps the handler and its pipe alive while others connect to it.
  Host first = Start({"serve", HANDLER, database_});
  EXPECT_EQ(Line(first), "started 1");
  const std::string pipe = Line(first).substr(5);
  const std::u16string pipe16 = base::UTF8ToUTF16(pipe);

  // A registration naming another process is refused; one naming this
  // process gets three events.
  ServerToClientMessage reply;
  // The request carries the first host's process id but is sent by the test process. The handler
  // must notice the mismatch and refuse.
  EXPECT_FALSE(SendToCrashHandlerServer(
      pipe16, MakeRegisterRequest(first.pid, 1, 2, 3), &reply));
  ASSERT_TRUE(SendToCrashHandlerServer(
      pipe16, MakeRegisterRequest(static_cast<uint32_t>(getpid()), 1, 2, 3),
      &reply));
  for (int fd :
       {reply.request_crash_dump_event, reply.request_non_crash_dump_event,
        reply.non_crash_dump_completed_event}) {
    // The reply hands over real descriptors that now belong to this process, so each is checked
    // and then closed.
    EXPECT_TRUE(platform::IsEvent(fd));
    close(fd);
  }

  // The host demands at least three arguments, but this mode uses only the pipe name in the fourth
  // place, so the handler and database are mere fillers.
  Host second = Start({"attach-crash", "-", "-", pipe});
  EXPECT_EQ(Line(second), "attached 1");
  const int status = Wait(second);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  const std::vector<std::string> reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  // The report must name the attached host, although the handler and its database were set up by
  // the first one.
  EXPECT_TRUE(Has(reports[0],
                  "kind: crash\nprocess: " + std::to_string(second.pid) + "\n"))
      << reports[0];
  EXPECT_TRUE(Has(reports[0], "exception-code: 0xc000001d")) << reports[0];

  close(first.in);
  first.in = -1;
  const int first_status = Wait(first);
  // The handler outlived the other client's crash, and the first host, untouched by it, ends
  // normally once its input closes.
  EXPECT_TRUE(WIFEXITED(first_status) && WEXITSTATUS(first_status) == 0)
      << first_status;
}

// The test plays the error-reporting process: it calls the module's callback
// for a host that registered, as the error reporting would after a crash
// that bypassed the host's own handlers.
class WerTest : public CrashPathsTest {
 protected:
  // `block` is an address inside the host, meaningful only to the callback and not to be
  // dereferenced here. `tid` is the host thread that the exception will be blamed on.
  struct Registered {
    Host host;
    uint64_t block = 0;
    uint32_t tid = 0;
  };
  Registered StartRegistered(const char* mode,
                             std::vector<std::string> env = {}) {
    Registered r;
    r.host = Start({mode, HANDLER, database_}, env);
    std::string line;
    // The host prints its tid last, so reaching that line means the block is known too. An empty
    // line means that the host has ended or hung, and the loop stops with the fields still zero.
    while (!(line = Line(r.host)).empty()) {
      if (line.rfind("block ", 0) == 0)
        r.block = strtoull(line.c_str() + 6, nullptr, 16);
      if (line.rfind("tid ", 0) == 0) {
        r.tid = static_cast<uint32_t>(strtoul(line.c_str() + 4, nullptr, 10));
        break;
      }
    }
    EXPECT_NE(r.block, 0u);
    return r;
  }
  // The description of a fatal exception of `r`'s host.
  static platform::WerRuntimeExceptionInformation Information(
      const Registered& r, int process) {
    platform::WerRuntimeExceptionInformation info;
    // Clears everything first, so that fields not set below are zero and not leftover stack
    // content.
    memset(&info, 0, sizeof(info));
    info.dwSize = sizeof(info);
    info.hProcess = static_cast<uint64_t>(process);
    info.hThread = r.tid;
    // An invented exception: the host has not crashed. These values should come back in the
    // report, which shows that it was built from this description.
    info.exceptionRecord.ExceptionCode = 0xC0000409;
    info.exceptionRecord.ExceptionFlags = 1;
    info.exceptionRecord.ExceptionAddress = 0x401234;
    info.context.Rip = 0x401234;
    info.context.ContextFlags = 0x10000F;
    info.bIsFatal = 1;
    return info;
  }
  static int Callback(uint64_t context,
                      platform::WerRuntimeExceptionInformation* info,
                      int32_t* claimed) {
    // The name, size and count hold marker values that the callback must leave alone, whether or
    // not it claims the exception.
    char16_t name[8] = u"same";
    uint32_t size = 77, count = 88;
    const int32_t result = OutOfProcessExceptionEventCallback(
        reinterpret_cast<void*>(context), info, claimed, name, &size, &count);
    EXPECT_EQ(size, 77u);
    EXPECT_EQ(count, 88u);
    EXPECT_EQ(std::u16string(name), u"same");
    return result;
  }
};

TEST_F(WerTest, ClaimedExceptionIsReportedAndItsProcessEnded) {
  Registered r = StartRegistered("wer");
  uint32_t error;
  const int process = platform::OpenProcessById(r.host.pid, &error);
  ASSERT_GE(process, 0);
  platform::WerRuntimeExceptionInformation info = Information(r, process);
  // Neither 0 nor 1, so the checks below fail if the callback leaves it unset.
  int32_t claimed = -1;
  // The return value and the claim run opposite to what one might expect: a claimed exception
  // gives kWerFail with claimed 1, an unclaimed one kWerOk with claimed 0.
  EXPECT_EQ(Callback(r.block, &info, &claimed), platform::kWerFail);
  EXPECT_EQ(claimed, 1);
  const int status = Wait(r.host);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  close(process);
  const std::vector<std::string> reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  // The report's kind is "dump" although the exception is fatal. The thread, code, flags and
  // address are those passed in Information.
  EXPECT_TRUE(
      Has(reports[0], "kind: dump\nprocess: " + std::to_string(r.host.pid) +
                          "\nthread: " + std::to_string(r.tid) +
                          "\nexception-code: 0xc0000409\nexception-flags: 0x1\n"
                          "exception-address: 0x401234\n"))
      << reports[0];
}

TEST_F(WerTest, UnclaimedExceptionsLeaveTheProcessAlone) {
  const struct {
    const char* name;
    const char* mode;
    std::vector<std::string> env;
    // Offset 0 passes the block itself, 4 an address inside it where no block begins, and minus
    // 2^40 an address far below it that cannot be read.
    int64_t context_offset;  // from the block; INT64_MIN for a null context
    uint32_t size;
    int32_t fatal;
  } cases[] = {
      {"null context", "wer", {}, INT64_MIN, 1424, 1},
      {"size ends at bIsFatal", "wer", {}, 0, 1416, 1},
      {"not fatal", "wer", {}, 0, 1424, 0},
      {"unreadable context",
       "wer",
       {},
       -(static_cast<int64_t>(1) << 40),
       1424,
       1},
      {"not a block", "wer", {}, 4, 1424, 1},
      {"never started", "wer-unstarted", {}, 0, 1424, 1},
      {"record cannot be written", "wer-bad-record", {}, 0, 1424, 1},
      {"dump in progress never completes",
       "wer-dumping",
       {"FAULTWELL_STANDIN_MODE=no-dump-complete"},
       0,
       1424,
       1},
      {"handler never completes",
       "wer",
       {"FAULTWELL_STANDIN_MODE=no-dump-complete"},
       0,
       1424,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The mode prepares the host before it prints its block. In wer-dumping, for example, it first
    // waits until the block shows a dump in progress, so the callback is sure to meet one.
    Registered r = StartRegistered(c.mode, c.env);
    uint32_t error;
    const int process = platform::OpenProcessById(r.host.pid, &error);
    ASSERT_GE(process, 0);
    platform::WerRuntimeExceptionInformation info = Information(r, process);
    // The 1416 case is eight bytes shorter than the 1424 the other rows use, and such a
    // description must be turned down.
    info.dwSize = c.size;
    info.bIsFatal = c.fatal;
    const uint64_t context =
        c.context_offset == INT64_MIN
            ? 0
            : r.block + static_cast<uint64_t>(c.context_offset);
    int32_t claimed = -1;
    EXPECT_EQ(Callback(context, &info, &claimed), platform::kWerOk);
    EXPECT_EQ(claimed, 0);
    // Still running: it ends when its input closes.
    EXPECT_EQ(kill(r.host.pid, 0), 0);
    close(r.host.in);
    r.host.in = -1;
    const int status = Wait(r.host);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close(process);
  }
}

}  // namespace
}  // namespace faultwell
