// End-to-end tests of libkestrine.so: each scenario runs in a driver process
// of its own (the crash handler object is process-wide) with its own
// XDG_DATA_HOME, against the real stand-in crash handler, and what it
// prints, the files it leaves and the handler's command line are compared
// with what the library must do.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

// Runs the driver as a child process and checks what it leaves behind. The fixture gives each test
// a fresh folder; Environment builds the child's variables from environ and points them into that
// folder, Spawn ties the child's streams to files, and Driver waits for the end and has Parse turn
// the two texts into a DriverRun. Tests then compare results, log lines, files and the handler's
// recorded arguments. Runs within one test share the data folder, so a later process finds the
// database an earlier one made; a test that needs a running process calls Spawn itself and polls
// the output file.
extern char** environ;

namespace kestrine_e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;

// A file that cannot be opened reads as empty text and raises no error. The polling loops and
// HandlerArgv depend on this when the file does not exist yet.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

// One log line of the crash kit: "[pid:tid:date,time:SEVERITY file:line] text".
struct LogLine {
  std::string severity;
  std::string file;
  // May hold several lines joined by newlines, because Parse adds continuation lines to it.
  std::string text;
};

struct DriverRun {
  int exit_code = -1;  // -1: ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
  // "= label value" lines in order.
  std::vector<std::pair<std::string, std::string>> results;
  std::vector<LogLine> logs;

  // The value of the first result with that label; "<missing>" without one.
  std::string Get(const std::string& label) const {
    // "<missing>" differs from the empty text of a label printed without a value, so a test can
    // tell a step that was never reached from one that returned nothing.
    for (const auto& [l, v] : results) {
      if (l == label) return v;
    }
    return "<missing>";
  }
  std::vector<std::string> All(const std::string& label) const {
    // Labels repeat, for example once for each annotation, and the order printed is kept, so a
    // test can also check sorting.
    std::vector<std::string> values;
    for (const auto& [l, v] : results) {
      if (l == label) values.push_back(v);
    }
    return values;
  }
  // "SEVERITY text" of every log line, in order.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const LogLine& line : logs)
      lines.push_back(line.severity + " " + line.text);
    return lines;
  }
  // Leaves the severity out of the text, unlike the overload without an argument, so expected
  // strings differ between the two.
  std::vector<std::string> Lines(const std::string& severity) const {
    std::vector<std::string> lines;
    for (const LogLine& line : logs) {
      if (line.severity == severity) lines.push_back(line.text);
    }
    return lines;
  }
};

// "[pid:tid:YYYYMMDD,HHMMSS.mmm:SEVERITY file:line] text"; lines can be
// long (a 16 KiB panic message), so this reads them by hand.
bool ParseLogLine(const std::string& line, LogLine* out) {
  if (line.empty() || line[0] != '[') return false;
  // The first "] " ends the head, so the message itself may contain brackets.
  const size_t close = line.find("] ");
  if (close == std::string::npos) return false;
  // The head leaves out both brackets. With "[12:13:D,T:INFO a.cc:7] hi" it is "12:13:D,T:INFO
  // a.cc:7": the space is at 14, the last colon before it at 9 and the last colon of all at 19.
  // That gives the severity "INFO" (from 10, length 4), the file "a.cc" (from 15, length 4) and
  // the text "hi".
  const std::string head =
      line.substr(1, close - 1);  // pid:tid:date,time:SEV file:line
  const size_t space = head.find(' ');
  if (space == std::string::npos) return false;
  const size_t severity_start = head.rfind(':', space);
  const size_t line_colon = head.rfind(':');
  // A real head has three colons before the space and one after it, before the line number. Other
  // bracketed text fails this and is then treated as part of the message before it.
  if (severity_start == std::string::npos || line_colon == std::string::npos ||
      line_colon < space ||
      std::count(head.begin(), head.begin() + space, ':') != 3) {
    return false;
  }
  // The result is written only after all checks, so a line that is refused leaves it untouched.
  out->severity = head.substr(severity_start + 1, space - severity_start - 1);
  out->file = head.substr(space + 1, line_colon - space - 1);
  out->text = line.substr(close + 2);
  return true;
}

// Expects out and err to be filled already and appends to results and logs, so it should run once
// for each DriverRun.
void Parse(DriverRun* run) {
  std::istringstream out(run->out);
  for (std::string line; std::getline(out, line);) {
    // rfind with position 0 tests only the start of the line. Lines without the prefix are
    // skipped.
    if (line.rfind("= ", 0) != 0) continue;
    // The search starts after the prefix, so the label ends at the first space and may not contain
    // one, while the value may. "= before_dump_status" has no further space and gets an empty
    // value.
    const size_t space = line.find(' ', 2);
    if (space == std::string::npos) {
      run->results.emplace_back(line.substr(2), "");
    } else {
      run->results.emplace_back(line.substr(2, space - 2),
                                line.substr(space + 1));
    }
  }
  std::istringstream err(run->err);
  // Points to the newest entry of logs. push_back may move the entries, so the pointer is set
  // again after every one and is not used across it.
  LogLine* last = nullptr;
  for (std::string line; std::getline(err, line);) {
    LogLine parsed;
    if (ParseLogLine(line, &parsed)) {
      run->logs.push_back(std::move(parsed));
      last = &run->logs.back();
    } else if (last != nullptr && line.rfind("Kestrine: ", 0) != 0) {
      // A message of several lines (the report listing).
      last->text += "\n" + line;
    }
  }
}

class KestrineE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters inside this string, so root_ can be taken from it only
    // after the call.
    std::string pattern =
        (fs::temp_directory_path() / "kestrine-e2e-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    data_home_ = root_ / "data";
    fs::create_directory(data_home_);
    // Only the path is chosen here. The handler creates the file when it starts, so a test without
    // a handler start finds no arguments.
    argv_file_ = root_ / "handler-argv";
  }
  void TearDown() override {
    // With an error code remove_all does not throw, so a failed clean-up cannot hide the test's
    // own result.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path Product(const std::string& product) const {
    return data_home_ / "Vantor" / product;
  }
  fs::path Database(const std::string& product) const {
    return Product(product) / "Kestrine" / "Faultwell";
  }

  // The handler's arguments as it recorded them.
  std::vector<std::string> HandlerArgv() const {
    // Each argument ends with a NUL, so spaces inside one do not matter. "a\0bc\0" gives "a" from
    // bytes 0 to 1, then start becomes 2 and "bc" follows. Text after the last NUL would be left
    // out.
    std::vector<std::string> args;
    const std::string text = ReadFile(argv_file_);
    size_t start = 0;
    for (size_t nul = text.find('\0'); nul != std::string::npos;
         nul = text.find('\0', start)) {
      args.push_back(text.substr(start, nul - start));
      start = nul + 1;
    }
    return args;
  }

  std::vector<std::string> Environment(
      const std::vector<std::string>& extra) const {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.rfind("XDG_DATA_HOME=", 0) == 0 ||
          entry.rfind("FAULTWELL_STANDIN_", 0) == 0) {
        continue;
      }
      env.push_back(entry);
    }
    // data_home_ is read on each call, so a test that changes it moves the children it starts
    // afterwards and leaves the running ones alone.
    env.push_back("XDG_DATA_HOME=" + data_home_.string());
    env.push_back("FAULTWELL_STANDIN_ARGV=" + argv_file_.string());
    for (const std::string& e : extra) env.push_back(e);
    return env;
  }

  // Runs one scenario to its end.
  DriverRun Driver(const std::string& scenario,
                   const std::vector<std::string>& args = {},
                   const std::vector<std::string>& env = {},
                   const std::string& library = KESTRINE_LIBRARY,
                   const std::string& input = "") {
    // The names are the same for each run, so a second run in a test overwrites the first one's
    // streams. The earlier DriverRun keeps its own copies. Files also take any amount of output
    // while the test waits, where an unread pipe could fill and block the child.
    const fs::path out_path = root_ / "out";
    const fs::path err_path = root_ / "err";
    // The input is written in a scope of its own, so the stream is flushed and closed before the
    // child opens the file.
    const fs::path in_path = root_ / "in";
    { std::ofstream(in_path) << input; }
    std::vector<std::string> argv = {KESTRINE_DRIVER, library, scenario};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid =
        Spawn(argv, Environment(env), in_path, out_path, err_path);
    DriverRun run;
    int status = 0;
    waitpid(pid, &status, 0);
    // A process killed by a signal keeps exit_code at -1, so a test that asserts 0 also catches
    // crashes.
    if (WIFEXITED(status)) {
      run.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      run.signal = WTERMSIG(status);
    }
    run.out = ReadFile(out_path);
    run.err = ReadFile(err_path);
    Parse(&run);
    return run;
  }

  static pid_t Spawn(const std::vector<std::string>& args,
                     const std::vector<std::string>& env, const fs::path& in,
                     const fs::path& out, const fs::path& err) {
    // The actions run in the child before the program starts and open the files as descriptors 0,
    // 1 and 2. The output files are emptied first and readable by the owner only.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The arrays borrow the text of args and env, which outlive the call, and both must end with a
    // null pointer. The casts are there because the interface takes pointers to non-const
    // characters.
    std::vector<char*> argv;
    for (const std::string& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env)
      envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    // The program must be given as a path, because posix_spawn does not search PATH.
    EXPECT_EQ(
        posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()),
        0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  fs::path root_;
  fs::path data_home_;
  fs::path argv_file_;
};

mode_t Mode(const fs::path& path) {
  struct stat st;
  // A file that is missing gives 0, which matches none of the modes the tests expect. The mask
  // leaves only the permission bits.
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// The report files of a dump_status listing, in listed order.
std::vector<fs::path> ReportFiles(const DriverRun& run) {
  std::vector<fs::path> files;
  for (const LogLine& line : run.logs) {
    // The listing spans many lines that Parse joined into one message, so the text is split again
    // here to find the "Dump: " lines. The path starts after those six characters.
    std::istringstream text(line.text);
    for (std::string l; std::getline(text, l);) {
      if (l.rfind("Dump: ", 0) == 0) files.emplace_back(l.substr(6));
    }
  }
  return files;
}

// Compares the library's dynamic symbol table with the list of exports. An export that is missing
// fails the test, and so does one too many, so a symbol that leaks out of the library is noticed.
TEST(KestrineLibraryTest, ExportsExactlyTheApi) {
  const std::string command =
      std::string("nm -D --defined-only '") + KESTRINE_LIBRARY + "'";
  FILE* nm = popen(command.c_str(), "r");
  ASSERT_NE(nm, nullptr);
  std::set<std::string> exported;
  char line[1024];
  while (fgets(line, sizeof(line), nm) != nullptr) {
    std::istringstream fields(line);
    std::string address, type, name;
    fields >> address >> type >> name;
    // A line with two fields puts the name where the type is read, so it is moved over.
    if (name.empty()) name = type;  // lines without an address
    exported.insert(name);
  }
  // The list is trusted only if nm itself ended well.
  ASSERT_EQ(pclose(nm), 0);
  EXPECT_THAT(
      exported,
      ::testing::UnorderedElementsAre(
          "register_crash_handler", "register_crash_handler_with_version",
          "attach_existing_crash_handler_with_version", "register_wer_module",
          "get_ipc_pipe_name", "get_ipc_pipename", "update_annotation",
          "update_stack_traces", "set_gpu_description",
          "send_simulated_crash_report", "get_client_id", "get_annotations",
          "add_memory_range", "remove_memory_range", "redirect_stderr",
          "dump_status", "trigger_ud2_crash", "trigger_debugbreak", "DllMain",
          "OutOfProcessExceptionEventCallback",
          "OutOfProcessExceptionEventSignatureCallback",
          "OutOfProcessExceptionEventDebuggerLaunchCallback"));
}

TEST_F(KestrineE2eTest, BeforeRegistrationEverythingRefusesSilently) {
  DriverRun run = Driver("before_registration");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.Get("add_memory_range"), "false");
  EXPECT_EQ(run.Get("remove_memory_range"), "false");
  EXPECT_EQ(run.Get("register_wer_module"), "false");
  EXPECT_EQ(run.Get("annotations.count"), "0");
  EXPECT_EQ(run.Get("annotations.arrays"),
            "set");  // two zero-length arrays, freed by the host
  EXPECT_EQ(run.Get("client_id"), "");
  EXPECT_EQ(run.Get("pipe_name"), "");
  // With a size of 0 there is no room even for a NUL, so the buffer keeps its text.
  EXPECT_EQ(run.Get("pipe_name_size_0"), "abc");
  EXPECT_EQ(run.Get("dump_status"), "false");
  // The start values of the driver: the refused call wrote to none of the three.
  EXPECT_EQ(run.Get("dump_status.counts"), "-1 -1 -1");
  EXPECT_EQ(run.Get("DllMain"), "1");
  // The record as shipped: its own writable 56-byte section.
  EXPECT_EQ(run.Get("record.section_size"), "56");
  EXPECT_EQ(run.Get("record.section_writable"), "true");
  // The second number is the size the record states about itself and must agree with the size of
  // its section above.
  EXPECT_EQ(run.Get("record.head"), "0x4657656c 56 1");
  EXPECT_EQ(run.Get("record.bag"), "false");
  EXPECT_EQ(run.Get("record.dictionary"), "false");
  EXPECT_EQ(run.Get("record.list"), "false");
  // Nothing is written before a registration turns the log on.
  EXPECT_EQ(run.err, "");
  EXPECT_FALSE(fs::exists(data_home_ / "Vantor"));
}

TEST_F(KestrineE2eTest, RegistrationStartsTheHandlerWithItsCommandLine) {
  // The space in the name shows that the path reaches the handler as a single argument. Neither
  // file is created, so the registration does not depend on them.
  const fs::path a1 = root_ / "attach one.txt";
  const fs::path a2 = root_ / "two.log";
  DriverRun run =
      Driver("register", {FAULTWELL_HANDLER, a1.string(), a2.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.Get("register"), "true") << run.err;

  const fs::path database = Database("Racer");
  std::vector<std::string> argv = HandlerArgv();
  // The handler itself, three fixed options, four annotations, two attachments and the client
  // data: 1 + 3 + 4 + 2 + 1 = 11. The assertion stops the test before the fixed indexes below
  // could run past the end.
  ASSERT_THAT(argv, SizeIs(11)) << ::testing::PrintToString(argv);
  EXPECT_EQ(argv[0], FAULTWELL_HANDLER);
  EXPECT_EQ(argv[1], "--no-rate-limit");
  EXPECT_EQ(argv[2], "--database=" + database.string());
  EXPECT_EQ(argv[3], "--url=https://crash.orrery.invalid/crash/report");
  // Sorted by key; the registration's own "prod" and "ver" win; a repeated
  // key keeps its later value; the pair with the bad key is gone.
  EXPECT_EQ(argv[4], "--annotation=alpha=4");
  EXPECT_EQ(argv[5], "--annotation=beta=3");
  EXPECT_EQ(argv[6], "--annotation=prod=RacerId");
  EXPECT_EQ(argv[7], "--annotation=ver=2.4.1");
  EXPECT_EQ(argv[8], "--attachment=" + a1.string());
  EXPECT_EQ(argv[9], "--attachment=" + a2.string());
  // Eight hexadecimal numbers: seven followed by a comma and one more.
  EXPECT_THAT(
      argv[10],
      MatchesRegex("--initial-client-data=(0x[0-9a-f]+,){7}0x[0-9a-f]+"));

  // The bad pair's warning comes before the log is on: a first
  // registration's own lines stay unseen.
  EXPECT_THAT(run.Lines("WARNING"), IsEmpty());
  EXPECT_THAT(run.All("annotations"),
              ElementsAre("alpha=4", "beta=3", "prod=RacerId", "ver=2.4.1"));

  // Folders, owner-only.
  for (const fs::path& dir : {data_home_ / "Vantor", Product("Racer"),
                              Product("Racer") / "Kestrine", database}) {
    EXPECT_EQ(Mode(dir), 0700u) << dir;
  }
  // The settings file: magic, version 1, uploads enabled, a client id.
  const std::string settings = ReadFile(database / "settings.dat");
  ASSERT_EQ(settings.size(), 40u);
  // The length is given because the text contains zero bytes and would otherwise end at the first
  // one. The version and the flag are 4-byte numbers with the low byte first.
  EXPECT_EQ(settings.substr(0, 12),
            std::string("\x73\x64\x57\x46\x01\0\0\0\x01\0\0\0", 12));
  // The 16 bytes of the client id must not all be zero, which would mean that none was created.
  EXPECT_NE(settings.substr(24, 16), std::string(16, '\0'));
  EXPECT_THAT(
      run.Get("client_id"),
      MatchesRegex(
          "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"));
  // The driver prints each backslash as \x5c, so the pattern describes the name
  // "\\.\pipe\faultwell_", a number, an underscore and 16 capital letters.
  EXPECT_THAT(
      run.Get("pipe_name"),
      MatchesRegex(R"(\\x5c\\x5c\.\\x5cpipe\\x5cfaultwell_[0-9]+_[A-Z]{16})"));
  EXPECT_EQ(run.Get("dump_status"), "true");
  EXPECT_EQ(run.Get("dump_status.counts"), "0 0 0");
  EXPECT_EQ(run.Get("register_wer_module"), "true");

  // What the registration logs, once the log is on.
  const std::vector<std::string> lines = run.Lines();
  EXPECT_THAT(lines, Contains("INFO InitCrashHandler Created instance"));
  EXPECT_THAT(lines, Contains("INFO Initializing crash reporting DB at \"" +
                              database.string() + "\"."));
  EXPECT_THAT(lines, Contains(StartsWith("INFO get_client_id guid is: ")));
  EXPECT_THAT(lines,
              Contains("INFO *** Completed (uploaded or skipped) reports"));
  EXPECT_THAT(
      lines,
      Contains("INFO register_wer_module: calling WER registration with path: "
               "/opt/host/libkestrine.so."));
  // The first registration's own line comes before the log is on.
  EXPECT_THAT(run.err,
              Not(HasSubstr("register_crash_handler Starting handler")));

  // A second process sees the same client id.
  DriverRun again = Driver("status", {FAULTWELL_HANDLER});
  EXPECT_EQ(again.Get("client_id"), run.Get("client_id"));
}

TEST_F(KestrineE2eTest,
       RegistrationWithVersionFindsTheHandlerBesideTheLibrary) {
  // The library is given no handler path in this scenario, so both files are copied into one
  // folder, the handler under the name the library looks for. Loading the copy makes that folder
  // the library's own.
  const fs::path dir = root_ / "install";
  fs::create_directory(dir);
  fs::copy_file(KESTRINE_LIBRARY, dir / "libkestrine.so");
  fs::copy_file(FAULTWELL_HANDLER, dir / "faultwell_handler.exe");
  DriverRun run = Driver("register_with_version", {"", ""}, {},
                         (dir / "libkestrine.so").string());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.Get("register"), "true") << run.err;
  EXPECT_THAT(run.All("annotations"), ElementsAre("prod=Corvane", "ver=debug"));
  EXPECT_EQ(run.Get("dump_status"), "true");  // null pointers are skipped
  std::vector<std::string> argv = HandlerArgv();
  // Stops here if no handler ran, since argv[0] is read next.
  ASSERT_FALSE(argv.empty());
  EXPECT_EQ(fs::path(argv[0]), dir / "faultwell_handler.exe");
  // An empty product puts the database under "Unknown", although the annotation above carries a
  // different default.
  EXPECT_TRUE(fs::is_directory(Database("Unknown")));
}

TEST_F(KestrineE2eTest, FailedStartKeepsTheObjectAndACrashEndsTheHost) {
  {
    DriverRun run =
        Driver("failed_start", {(root_ / "no-such-handler").string(), "use"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.Get("register"), "false");
    EXPECT_THAT(run.Lines("ERROR"),
                Contains("Can't find crash handler " +
                         (root_ / "no-such-handler").string()));
    EXPECT_THAT(run.Lines("ERROR"),
                Contains("Failed to start crash handler process."));
    // The failed object stays and serves the other exports.
    EXPECT_THAT(run.All("annotations"), Contains("k=v"));
    EXPECT_EQ(run.Get("dump_status.counts"), "0 0 0");
  }
  {
    // Here the handler exists but is told to end at its start, so the failure comes after the
    // process was created and not from a missing file.
    DriverRun run = Driver("failed_start", {FAULTWELL_HANDLER, "crash"},
                           {"FAULTWELL_STANDIN_MODE=exit-at-start"});
    EXPECT_EQ(run.Get("register"), "false");
    // The driver would print this line if the crash export had returned.
    EXPECT_EQ(run.Get("survived"), "<missing>");
    // The crash path gives up at once on a failed start: exit code
    // 0xFFFF7001, of which a Linux process keeps the low byte.
    EXPECT_EQ(run.exit_code, 1) << run.err;
  }
}

TEST_F(KestrineE2eTest, NullArgumentsAreRefusedWithTheirExport) {
  DriverRun run = Driver("null_arguments", {FAULTWELL_HANDLER});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.Get("register_null_path"), "false");
  EXPECT_EQ(run.Get("register_null_entries"), "true");
  // Only the complete pair is left, next to the two annotations the registration adds itself. An
  // incomplete pair does not make the registration fail.
  EXPECT_THAT(run.All("annotations"), ElementsAre("c=3", "prod=Id", "ver=1"));
  EXPECT_EQ(run.Get("register_wer_null"), "false");
  EXPECT_EQ(run.Get("register_wer_bad_utf8"), "false");
  // Without a place for the values nothing can be returned: the count is 0 and the other pointer
  // is set to null.
  EXPECT_EQ(run.Get("get_annotations_null_values"), "0");
  EXPECT_EQ(run.Get("keys_out_nulled"), "true");
  const std::vector<std::string> errors = run.Lines("ERROR");
  EXPECT_THAT(errors,
              Contains("register_crash_handler: handler path is null."));
  EXPECT_THAT(errors, Contains("register_wer_module: dll path is null."));
  EXPECT_THAT(errors, Contains("register_wer_module: Invalid dll path"));
  const std::vector<std::string> warnings = run.Lines("WARNING");
  EXPECT_THAT(warnings, Contains("Invalid key string."));
  EXPECT_THAT(warnings, Contains("Invalid value string."));
  EXPECT_THAT(warnings, Contains("Invalid attachment string."));
}

TEST_F(KestrineE2eTest, ReregistrationLeavesOneObject) {
  DriverRun run = Driver("reregister", {FAULTWELL_HANDLER});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.Get("register1"), "true");
  EXPECT_EQ(run.Get("register2"), "true");
  EXPECT_THAT(run.Lines("WARNING"),
              Contains("InitCrashHandler: Crash handler already initialized, "
                       "will reinitialize."));
  // Only the second object's annotations; the record no longer leads into
  // the destroyed first object.
  EXPECT_THAT(run.All("annotations"),
              ElementsAre("prod=Id2", "second=2", "ver=2"));
  EXPECT_EQ(run.Get("record.bag"), "false");
  EXPECT_EQ(run.Get("record.dictionary"), "false");
  EXPECT_EQ(run.Get("remove_range_first"), "false");
}

TEST_F(KestrineE2eTest, AnnotationsReachTheRecord) {
  DriverRun run = Driver("annotations", {FAULTWELL_HANDLER});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.Get("fresh.list"), "false");
  // The panic message and the stack trace are missing on purpose: they are kept in the list and
  // not returned by the export. "exception_info" is here only because the scenario also set it as
  // an ordinary key.
  EXPECT_THAT(run.All("annotations"),
              ElementsAre("exception_info=dictionary",
                          "key=", "long=" + std::string(255, 'L'), "prod=Id",
                          "ver=debug"));
  EXPECT_EQ(run.Get("record.dictionary"), "true");
  // Slot order, not key order: "key" keeps the first slot although its value was emptied later.
  EXPECT_THAT(run.All("record.dict"),
              ElementsAre("key=", "long=" + std::string(255, 'L'),
                          "exception_info=dictionary"));
  EXPECT_EQ(run.Get("record.tail_at_40"), "true");
  // The stack trace comes first although it was set after the panic message, so new entries go to
  // the front. Its size is 7 + 1 + 7 = 15 bytes, and the panic message shows its stored 16384
  // bytes but only 32 of them as text.
  EXPECT_THAT(run.All("record.list_entry"),
              ElementsAre("exception_info 15 1 frame\\x200\\x0aframe\\x201",
                          "panic_message 16384 1 " + std::string(32, 'p')));
  const std::vector<std::string> warnings = run.Lines("WARNING");
  EXPECT_THAT(
      warnings,
      Contains("The long annotation value(300 bytes) is too large to store in "
               "annotation, will be truncated."));
  EXPECT_THAT(
      warnings,
      Contains(
          "The panic message annotation(20000 bytes) is too large to store "
          "in annotation, will be truncated."));
  const std::vector<std::string> infos = run.Lines("INFO");
  EXPECT_THAT(infos, Contains("update_annotation: key = value"));
  // The call is logged although the empty key is not stored, and so is the one with two nulls on
  // the next line.
  EXPECT_THAT(infos, Contains("update_annotation:  = ignored"));
  EXPECT_THAT(infos, Contains("update_annotation:  = "));
  // The trace contains a newline, so the log message takes two lines that Parse has joined again.
  EXPECT_THAT(infos, Contains("update_stack_traces: updated annotation:frame "
                              "0\nframe 1. --Length = 15"));
}

TEST_F(KestrineE2eTest, GpuDescriptionWithoutAdapters) {
  DriverRun run = Driver("gpu", {FAULTWELL_HANDLER});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // This machine lists no adapters: only the host's text is kept, and a
  // null description empties it.
  EXPECT_THAT(run.All("annotations"),
              ElementsAre("gpu_tobbin_desc=", "prod=Id", "ver=1"));
}

TEST_F(KestrineE2eTest, TheBagHoldsSixtyFourRanges) {
  DriverRun run = Driver("ranges", {FAULTWELL_HANDLER});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.Get("added"), "64");
  EXPECT_EQ(run.Get("add_65th"), "false");
  EXPECT_EQ(run.Get("remove_10th"), "true");
  EXPECT_EQ(run.Get("remove_10th_again"), "false");
  EXPECT_EQ(run.Get("remove_wrong_size"), "false");
  EXPECT_EQ(run.Get("add_65th_again"), "true");
  EXPECT_EQ(run.Get("record.bag_used"), "64");
  // The match is exact: three calls fail, the 65th insertion, the repeated removal and the one
  // with the wrong size, and each logs two lines.
  EXPECT_THAT(run.Lines("ERROR"),
              ElementsAre("no space available to insert range",
                          "Failed to insert memory region, bag is likely full.",
                          "did not find range to remove",
                          "Failed to remove memory region, range not found.",
                          "did not find range to remove",
                          "Failed to remove memory region, range not found."));
}

TEST_F(KestrineE2eTest, LongPipeNameIsCutToTheBuffer) {
  DriverRun run = Driver("long_pipe_name");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.Get("attach"), "false");
  // The 261-byte buffer less its NUL.
  EXPECT_EQ(run.Get("pipe_name_length"), "260");
  EXPECT_EQ(run.Get("pipe_name_small"), "/tmp/nn");
  EXPECT_EQ(run.Get("client_id_small"), "");
  const std::vector<std::string> errors = run.Lines("ERROR");
  // The expected size counts the NUL, 300 + 1. The other number is the size of the caller's
  // buffer, 261 here and 8 below.
  EXPECT_THAT(errors,
              Contains("Truncating string: bufsize expected=301 got=261"));
  EXPECT_THAT(errors,
              Contains("Truncating string: bufsize expected=301 got=8"));
  EXPECT_THAT(errors, Contains("Failed attaching to existing crash handler."));
  // No database on this road: the id cannot be read, and the text is empty.
  EXPECT_THAT(errors, Contains("Can't get client ID"));
}

TEST_F(KestrineE2eTest, AttachJoinsARunningHandler) {
  // A host that started the handler, kept alive until this test lets go.
  const fs::path out = root_ / "serve-out";
  const fs::path err = root_ / "serve-err";
  // The server's standard input is this pipe, opened by its /dev/fd name. It blocks on reading a
  // line, so its handler stays up for as long as the test needs it.
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  const fs::path in = "/dev/fd/" + std::to_string(input[0]);
  std::vector<std::string> argv = {KESTRINE_DRIVER, KESTRINE_LIBRARY, "serve",
                                   FAULTWELL_HANDLER};
  const pid_t server = Spawn(argv, Environment({}), in, out, err);
  close(input[0]);
  std::string pipe_name;
  while (pipe_name.empty()) {
    const std::string text = ReadFile(out);
    const size_t at = text.find("= pipe_name ");
    // The file is read while the server writes it, so the name is taken only when the end of its
    // line is there. The prefix "= pipe_name " is 12 characters long.
    if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
      pipe_name = text.substr(at + 12, text.find('\n', at) - at - 12);
    } else if (waitpid(server, nullptr, WNOHANG) != 0) {
      FAIL() << "the serving host ended: " << ReadFile(err);
    } else {
      usleep(10000);
    }
  }

  // Another process, with no database of its own.
  data_home_ = root_ / "other-data";
  fs::create_directory(data_home_);
  DriverRun run = Driver("attach", {pipe_name, "Joiner"});
  // Written only after the attaching process has ended, because the handler must be up until then.
  // The newline is needed: the server inherited the write end as well, so closing it here would
  // not give the server an end of input.
  ASSERT_EQ(write(input[1], "\n", 1), 1);
  close(input[1]);
  waitpid(server, nullptr, 0);

  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.Get("attach"), "true") << run.err;
  EXPECT_EQ(run.Get("pipe_name"), pipe_name);
  // The product given when attaching does not become the "prod" annotation, while the version does
  // become "ver".
  EXPECT_THAT(run.All("annotations"), ElementsAre("prod=Corvane", "ver=3.1"));
  EXPECT_EQ(run.Get("dump_status"), "false");
  EXPECT_THAT(run.Lines("ERROR"),
              Contains("dump_status: failed FAILED_PRECONDITION: Faultwell "
                       "database is missing"));
  EXPECT_THAT(
      run.Lines("INFO"),
      Contains("AttachExistingHandler is called. Pipe name: " + pipe_name));
}

TEST_F(KestrineE2eTest, CrashRoundTripCarriesAnnotationsAndRanges) {
  // The crashing process cannot report on itself, so a second one with the same data folder reads
  // what the handler stored. Any word but "simulated" selects the real crash.
  DriverRun crash = Driver("crash", {FAULTWELL_HANDLER, "real"});
  EXPECT_EQ(crash.Get("register"), "true") << crash.err;
  EXPECT_EQ(crash.Get("add_range"), "true");
  EXPECT_EQ(crash.Get("survived"), "<missing>");
  EXPECT_THAT(crash.Lines("INFO"), Contains("trigger_ud2_crash: calling UD2"));

  DriverRun status = Driver("status", {FAULTWELL_HANDLER});
  ASSERT_EQ(status.exit_code, 0) << status.err;
  EXPECT_EQ(status.Get("dump_status"), "true");
  // The order is pending, uploaded, not uploaded, so the one report is still waiting.
  EXPECT_EQ(status.Get("dump_status.counts"), "1 0 0");
  const std::vector<fs::path> files = ReportFiles(status);
  ASSERT_THAT(files, SizeIs(1)) << status.err;
  const std::string report = ReadFile(files[0]);
  EXPECT_THAT(report, HasSubstr("kind: crash\n"));
  EXPECT_THAT(report, HasSubstr("exception-code: 0xc000001d\n"));
  // The report names the source of each annotation: the ones from the handler's command line stand
  // here, those from the record's dictionary follow as "simple-annotation" and those from its list
  // as "list-annotation".
  EXPECT_THAT(report, HasSubstr("annotation: build=nightly\n"));
  EXPECT_THAT(report, HasSubstr("annotation: prod=RacerId\n"));
  EXPECT_THAT(report, HasSubstr("simple-annotation: level=desert\n"));
  EXPECT_THAT(
      report,
      HasSubstr("simple-annotation: gpu_tobbin_desc=Test\\x20GPU\\x201\n"));
  EXPECT_THAT(
      report,
      HasSubstr("list-annotation: panic_message=engine\\x20overheated\n"));
  EXPECT_THAT(
      report,
      HasSubstr("list-annotation: exception_info=frame\\x200:\\x20main\n"));
  // The range is 8 bytes long and its bytes are the ASCII codes of "KESTRINE": 4b is K, 45 is E
  // and so on. The pattern must match the whole report, so the text around the line is allowed for
  // with newlines included.
  EXPECT_THAT(
      report,
      MatchesRegex(
          "(.|\n)*memory-range: 0x[0-9a-f]+ 8 4b45535452494e45\n(.|\n)*"));
  // The raw text is searched because the listing is one message of many lines.
  const std::string listing = status.err;
  EXPECT_THAT(listing, HasSubstr("Uploaded: false\n"));
  // Time zero together with 0 attempts says that no upload was tried.
  EXPECT_THAT(listing,
              HasSubstr("Last upload attempt: 1970-01-01T00:00:00+00:00\n"));
  EXPECT_THAT(listing, HasSubstr("Upload attempts: 0\n"));
}

TEST_F(KestrineE2eTest, SimulatedReportIsPendingAndTheHostGoesOn) {
  DriverRun run = Driver("crash", {FAULTWELL_HANDLER, "simulated"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.Get("simulated"), "true");
  // The same process sees the report, so the dump is already stored when the export has returned.
  EXPECT_EQ(run.Get("dump_status.counts"), "1 0 0");
  EXPECT_THAT(run.Lines("INFO"),
              Contains("send_simulated_crash_report: triggering crash dump"));
  const std::vector<fs::path> files = ReportFiles(run);
  ASSERT_THAT(files, SizeIs(1));
  // The handler marks a dump taken on request differently from a crash, so the two can be told
  // apart later.
  EXPECT_THAT(ReadFile(files[0]), HasSubstr("kind: dump\n"));
}

TEST_F(KestrineE2eTest, DumpStatusOfMissingAndDamagedDatabases) {
  {
    // This product was never registered. Reading the status must not create its database, which
    // the "create=0" in the log confirms.
    DriverRun run = Driver("status_only", {"Fresh"});
    EXPECT_EQ(run.Get("dump_status"), "false");
    EXPECT_THAT(run.Lines("ERROR"),
                Contains("dump_status: failed FAILED_PRECONDITION: Faultwell "
                         "database is missing"));
    EXPECT_THAT(run.Lines("ERROR"),
                Contains("Could not initialize crash reporting DB, create=0"));
    EXPECT_EQ(run.Get("client_id"), "");
  }
  {
    // A database whose metadata file is garbage.
    DriverRun made =
        Driver("register", {FAULTWELL_HANDLER, "/dev/null", "/dev/null"});
    ASSERT_EQ(made.Get("register"), "true") << made.err;
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before the next run starts. Unreadable metadata should count as no reports, not as a
    // failure.
    std::ofstream(Database("Racer") / "metadata",
                  std::ios::binary | std::ios::trunc)
        << "this is not a metadata file";
    DriverRun run = Driver("status_only", {"Racer"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.Get("dump_status"), "true") << run.err;
    EXPECT_EQ(run.Get("dump_status.counts"), "0 0 0");
  }
}

TEST_F(KestrineE2eTest, DatabaseWaitsForAMetadataLockHeldElsewhere) {
  DriverRun made =
      Driver("register", {FAULTWELL_HANDLER, "/dev/null", "/dev/null"});
  ASSERT_EQ(made.Get("register"), "true") << made.err;
  // Another process's exclusive lock on the metadata file, as the handler
  // holds it while it writes a report.
  const fs::path metadata = Database("Racer") / "metadata";
  // The close-on-exec flag matters here: a child that inherited the descriptor would share the
  // lock, and closing it in the test would not release it.
  const int fd = open(metadata.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The braces zero the remaining fields. A start and length of 0 cover the whole file however it
  // grows, and this kind of lock requires the process id to be 0.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // The lock belongs to the open file, not to the process, so it lasts until that is closed. The
  // call does not wait; it fails if someone else holds the lock.
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);

  const fs::path out = root_ / "locked-out";
  const fs::path err = root_ / "locked-err";
  { std::ofstream(root_ / "empty-in"); }
  // Spawn is used directly because Driver would wait for the end of a process that cannot end
  // while the lock is held.
  const pid_t pid =
      Spawn({KESTRINE_DRIVER, KESTRINE_LIBRARY, "status_only", "Racer"},
            Environment({}), root_ / "empty-in", out, err);
  // Waits until the driver is about to open the database. If it ends before that, the assertion
  // stops the test and the loop with it.
  while (ReadFile(out).find("= before_dump_status\n") == std::string::npos) {
    ASSERT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << ReadFile(err);
    usleep(10000);
  }
  // It cannot finish while the lock is held.
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0);
  // Closing the only descriptor of this open file releases the lock and lets the driver go on.
  close(fd);
  int status = 0;
  waitpid(pid, &status, 0);
  // Built by hand because the process was not started by Driver. exit_code is not filled in, so
  // the check below uses the wait status.
  DriverRun run;
  run.out = ReadFile(out);
  run.err = ReadFile(err);
  Parse(&run);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << run.err;
  EXPECT_EQ(run.Get("dump_status"), "true") << run.err;
  EXPECT_EQ(run.Get("dump_status.counts"), "0 0 0");
  // The wait must end with the existing settings being read, not with a new id.
  EXPECT_EQ(run.Get("client_id"), made.Get("client_id"));
}

TEST_F(KestrineE2eTest, RedirectedStandardErrorGoesToAnOwnerOnlyFile) {
  struct Case {
    // Used to name a failing case, since one of the products is not printable text.
    const char* name;
    std::string product;
    fs::path file;
  };
  // An empty product puts the file directly in the common folder, while a product that is not
  // valid text is replaced by "Unknown".
  const Case cases[] = {
      {"product", "Racer", Product("Racer") / "err.log"},
      {"empty product", "", data_home_ / "Vantor" / "err.log"},
      {"product not UTF-8", "\xff", Product("Unknown") / "err.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriverRun run = Driver("redirect_stderr", {c.product, "err.log"});
    ASSERT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.Get("redirect"), "true");
    EXPECT_EQ(run.Get("redirect_null_name"), "false");
    EXPECT_EQ(run.Get("redirect_bad_name"), "false");
    // The exact match also shows that the two refused calls after this text added nothing to the
    // file and did not move the stream elsewhere.
    EXPECT_EQ(ReadFile(c.file), "to the file\n");
    EXPECT_EQ(Mode(c.file), 0600u);
    // After the redirection nothing may arrive at the standard error the driver was started with.
    EXPECT_EQ(run.err, "");
    fs::remove(c.file);
  }
}

TEST_F(KestrineE2eTest, ErrorReportingCallbacksLeaveWhatIsNotTheirs) {
  DriverRun run = Driver("callbacks");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  for (const char* row :
       {"null_context", "size_1416", "not_fatal", "unreadable_block"}) {
    // The second number is the driver's claim variable, set to 7 before each call, so the callback
    // has actively written 0 to it.
    EXPECT_EQ(run.Get(row), "0x00000000 0") << row;
  }
  EXPECT_EQ(run.Get("signature"), "0x80004005");
  EXPECT_EQ(run.Get("debugger_launch"), "0x80004005");
}

TEST_F(KestrineE2eTest, ConcurrentExportsAndReregistration) {
  DriverRun run = Driver("concurrent", {FAULTWELL_HANDLER});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.Get("register"), "true");
  // Each of the three registrations made while the threads were running has to succeed.
  EXPECT_EQ(run.Get("registrations"), "3");
  EXPECT_EQ(run.Get("dump_status"), "true");
  // A library built with that tool reports data races on standard error, so a race fails the test
  // even if the results look right.
  EXPECT_THAT(run.err, Not(HasSubstr("ThreadSanitizer")));
  // Parse keeps lines with this prefix out of the log messages, so the raw text has to be
  // searched.
  EXPECT_THAT(run.err, Not(HasSubstr("Kestrine: exception")));
}

}  // namespace
}  // namespace kestrine_e2e
