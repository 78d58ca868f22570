// End-to-end tests of libyarrowel.so: each scenario runs in a driver process
// of its own (the recorder is process-wide) with its own registry tree, and
// its standard output and standard error are compared with what the library
// must print.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "absl/strings/strip.h"
#include "absl/types/optional.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tests/e2e/driver_output.h"
#include "tests/e2e/wire.h"
#include "tests/loftmark_backend/loftmark_backend.h"

// Nearly every test takes the same path: RunScenario writes a temporary registry, spawns the
// driver with a scenario name, waits for it to end and parses the captured streams into a
// ScenarioRun, whose results, batches and log lines the test compares. The export test reads the
// library's symbol table with nm instead. The upload tests add a backend inside the test process;
// it has to listen before the driver starts, and its requests are read after the driver has ended.
// The exit code is asserted before the other checks on a run, so a crashed driver is reported with
// its output instead of as a row of missing batches.
extern char** environ;

namespace yarrowel_e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::UnorderedElementsAre;

// The log lines that DelegateLines keeps are chosen by these source names. Errors logged from
// other sources, such as a refused histogram value, are out of its reach and are looked up through
// Texts.
const std::vector<std::string> kDelegateFiles = {"corvane_recorder_delegate.cc",
                                                 "registry_util.cc"};

// The registry value LogSource of one run: absent, only its key, or a value
// file with this content.
struct Registry {
  // Without the key RunScenario never looks at log_source, so a content given together with key =
  // false would have no effect.
  bool key = false;
  // An empty optional leaves the key without a value file. Content is written byte for byte, so a
  // trailing newline in a test's literal really is in the file the library reads.
  absl::optional<std::string> log_source;
};
Registry NoKey() { return Registry{}; }
Registry KeyOnly() { return Registry{true, absl::nullopt}; }
Registry Value(const std::string& content) { return Registry{true, content}; }

// A file that cannot be opened reads as an empty string, because the iterator over a failed stream
// equals the end iterator at once. RunScenario relies on this when the driver could not be started
// and its output files may not exist.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

// What one driver process left behind. The raw texts stay beside their parsed forms because
// failure messages print them and some tests search them directly, for instance to show that a
// token never appears.
struct ScenarioRun {
  // Stays -1 when there was no process to wait for, which makes the exit code assertion stop the
  // test. Otherwise it holds the driver's own status, or 128 plus the signal number if a signal
  // ended it.
  int exit_code = -1;
  std::string out;
  std::string err;
  DriverOutput output;
  std::vector<LogLine> logs;

  // "E text" lines of the exports and the registry bootstrap.
  std::vector<std::string> DelegateLines() const {
    return LinesFrom(logs, kDelegateFiles);
  }
  // Texts of every log line of one severity, from any file.
  std::vector<std::string> Texts(char severity) const {
    // The severity letter is dropped here, so callers compare the bare message. DelegateLines
    // keeps it as a prefix, as in "E Recorder was already initialized", and the two kinds of list
    // cannot be compared with the same literals.
    std::vector<std::string> texts;
    for (const LogLine& line : logs) {
      if (line.severity == severity) texts.push_back(line.text);
    }
    return texts;
  }
  // A label the driver never printed gives "<missing>", which equals no expected value. A scenario
  // that stops halfway therefore fails on the comparison, with the label in the message, rather
  // than by reading past the end of the map.
  std::string Result(const std::string& label) const {
    auto it = output.results.find(label);
    return it == output.results.end() ? "<missing>" : it->second.value;
  }
};

// Lets a test append the run to an assertion with << run, so that a failure shows the exit code
// and both streams. By then the directory that held them is gone, so this is where the evidence
// survives.
std::ostream& operator<<(std::ostream& os, const ScenarioRun& run) {
  return os << "exit " << run.exit_code << "\n--- stdout\n"
            << run.out << "\n--- stderr\n"
            << run.err;
}

// Runs one scenario to its end and returns its outcome by value. Setup errors are recorded with
// ADD_FAILURE, which does not leave the calling test, so the caller's assertion on exit_code is
// what ends it.
ScenarioRun RunScenario(const std::string& scenario,
                        const Registry& registry = NoKey()) {
  const char* tmp = std::getenv("TMPDIR");
  // An unset TMPDIR and an empty one both fall back to /tmp; without the second check an empty
  // value would put the directory directly under the file system root.
  std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") +
                        "/yarrowel_e2e_XXXXXX";
  // mkdtemp replaces the six X characters in place and needs a terminating NUL, so it gets a
  // writable copy with the NUL appended. After the call dir_name holds the path that was really
  // created, and pattern is still the template.
  std::vector<char> dir_name(pattern.begin(), pattern.end());
  dir_name.push_back('\0');
  if (mkdtemp(dir_name.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    return ScenarioRun();
  }
  const fs::path dir(dir_name.data());
  const fs::path root = dir / "registry";
  // The root is created in every case, so NoKey stands for a missing key below an existing root
  // and not for a missing tree.
  fs::create_directories(root);
  if (registry.key) {
    // A registry key is a chain of directories here, one for each part of its path, and a value is
    // a file in the last one, named after the value. These parts must match the key the library
    // asks for, or all registry cases would turn into the missing key case.
    const fs::path key =
        root / "HKEY_LOCAL_MACHINE" / "SOFTWARE" / "Vantor" / "Orrery Games";
    fs::create_directories(key);
    if (registry.log_source.has_value()) {
      // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
      // the file, so its content is on disk before the driver starts.
      std::ofstream(key / "LogSource", std::ios::binary)
          << *registry.log_source;
    }
  }

  // The child's environment: ours, with its own registry root and without
  // the logging variables, so that every message reaches standard error.
  //
  // Under AddressSanitizer the leak check at exit walks every thread's
  // dynamic TLS; this toolchain's sanitizer runtime misreads the blocks of a
  // library loaded with dlopen and crashes in that walk, so the driver runs
  // without its __tls_get_addr interception (the leak check itself stays on).
  std::vector<std::string> env_strings;
  // Starts as our option alone and is extended in the loop below if the test's own environment
  // already has ASAN_OPTIONS, so the driver receives exactly one such variable.
  std::string asan_options = "intercept_tls_get_addr=0";
  for (char** e = environ; *e != nullptr; ++e) {
    absl::string_view entry(*e);
    if (absl::StartsWith(entry, "ORRERY_REGISTRY_ROOT=") ||
        absl::StartsWith(entry, "VANTOR_")) {
      continue;
    }
    if (absl::ConsumePrefix(&entry, "ASAN_OPTIONS=")) {
      // ConsumePrefix has already cut the variable name off entry, leaving the value. Ours goes
      // last because the sanitizer lets a later setting override an earlier one: detect_leaks=1
      // becomes detect_leaks=1:intercept_tls_get_addr=0, which keeps the caller's choices.
      asan_options = absl::StrCat(entry, ":", asan_options);
      continue;
    }
    env_strings.emplace_back(entry);
  }
  env_strings.push_back("ORRERY_REGISTRY_ROOT=" + root.string());
  env_strings.push_back("ASAN_OPTIONS=" + asan_options);
  std::vector<char*> envp;
  // The pointers lead into env_strings, so they may be taken only after the last push_back. A
  // later one could reallocate the vector and move the strings, leaving dangling pointers in envp.
  // The strings must also stay alive until posix_spawn returns.
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  const std::string out_path = (dir / "stdout").string();
  const std::string err_path = (dir / "stderr").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Output goes to files rather than pipes so that the parent can wait first and read afterwards.
  // With a pipe, a driver that prints more than the pipe holds would block on its write while the
  // parent blocks in waitpid.
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Standard input is at its end from the start, so the driver cannot consume or wait for input
  // meant for the test program.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // argv wants pointers to writable characters, which neither the macros' literals nor the const
  // scenario can give, hence the three copies. The driver gets the library's path as its first
  // argument and the scenario name as its second.
  std::string driver = YARROWEL_DRIVER;
  std::string library = YARROWEL_LIBRARY;
  std::string name = scenario;
  char* argv[] = {driver.data(), library.data(), name.data(), nullptr};
  pid_t pid = -1;
  ScenarioRun run;
  // posix_spawn returns an error number instead of setting errno, and zero means success. On
  // failure pid names no child, so waitpid must not be reached.
  if (posix_spawn(&pid, driver.c_str(), &actions, nullptr, argv, envp.data()) !=
      0) {
    ADD_FAILURE() << "cannot start " << driver;
  } else {
    int status = 0;
    // There is no time limit on this wait: a scenario has to end by itself, and one that hangs
    // holds up the whole test program.
    waitpid(pid, &status, 0);
    // A normal exit gives its own status, and a signal follows the shell's convention: an abort,
    // signal 6, gives 134 and a segmentation fault, signal 11, gives 139. A crash thus shows its
    // cause in the printed run.
    run.exit_code =
        WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  // Both files must be read before remove_all deletes the directory. The parsers then work on the
  // strings in run and need nothing from the disk.
  run.out = ReadFile(out_path);
  run.err = ReadFile(err_path);
  fs::remove_all(dir);
  run.output = ParseDriverOutput(run.out);
  run.logs = ParseLogLines(run.err);
  return run;
}

// The bootstrap's lines when the registry gives no recorder, after the
// given read failure.
std::vector<std::string> BootstrapFailure(const std::string& read_status) {
  // Six lines in the order in which they are logged; only the third depends on the case. The
  // adjacent literals at the end form one entry. A log source that is read but then refused takes
  // another path with two lines in that place, so that test writes its list out in full.
  return {
      "E Accessed recorder before initialization, using registry as fallback",
      "I Creating CorvaneRecorder from registry",
      "E Unable to read log source value from registry: " + read_status,
      "E No fallback log source provided.",
      "E Unable to initialize CorvaneRecorder from registry.",
      "E Unable to initialize the fallback CorvaneRecorder from registry. "
      "Using default "
      "CorvaneRecorder with debug transport.",
  };
}

std::vector<std::string> Concat(std::vector<std::string> a,
                                const std::vector<std::string>& b) {
  // The first list arrives by value and is extended and returned, so the caller's own list stays
  // unchanged unless the caller assigns the result to it.
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The one record of `code` as a counter: "<descriptor> x<count>", with "-"
// for a record without descriptor; otherwise how many records there are.
std::string SingleCounter(const Batch& batch, int64_t code) {
  // Any count of records other than one yields a text such as "0 records of 5" or "2 records of
  // 5", which can never equal a counter like "- x4". The mismatch then says what was found, and
  // records[0] is read only when it exists. A descriptor may itself be an event code: "30009 x1"
  // is one count about event 30009.
  const std::vector<const TextNode*> records = batch.RecordsOf(code);
  if (records.size() != 1)
    return absl::StrCat(records.size(), " records of ", code);
  const TextNode& record = *records[0];
  const std::string descriptor =
      record.Has("event_details.event_descriptor")
          ? record.Get("event_details.event_descriptor")
          : "-";
  return absl::StrCat(descriptor, " x",
                      record.Get("event_details.high_frequency_count"));
}

// Takes the value as printed, quotes included: 36 lower-case letters plus two quotes make 38
// characters. The size is tested first, so front and back are never called on an empty string.
bool IsSessionId(const std::string& quoted) {
  if (quoted.size() != 38 || quoted.front() != '"' || quoted.back() != '"')
    return false;
  return std::all_of(quoted.begin() + 1, quoted.end() - 1,
                     [](char c) { return c >= 'a' && c <= 'z'; });
}

// ---- The library itself ----

TEST(YarrowelLibrary, ExportsExactlyTheRecordingApi) {
  // The comparison at the end works in both directions: a function missing from the library fails,
  // and so does any additional symbol it exports. A new export therefore needs an entry here and a
  // new total below.
  const std::set<std::string> api = {
      "initialize_recorder",
      "overwrite_recorder",
      "shutdown_recorder",
      "start_new_session",
      "start_new_session_overwrite_invariants",
      "merge_session_invariants",
      "merge_global_state",
      "get_session_invariants",
      "get_global_state",
      "get_last_batch_debug_string",
      "set_quibbet_cookie",
      "set_experiment_token",
      "set_keyed_experiment_token",
      "clear_experiment_token",
      "clear_keyed_experiment_token",
      "set_oauth_token",
      "add_test_code",
      "add_instant_event",
      "add_instant_event_with_descriptor",
      "add_instant_event_with_metric",
      "add_instant_event_with_serialized_details",
      "add_instant_event_with_descriptor_and_serialized_details",
      "add_instant_event_with_metric_and_serialized_details",
      "add_instant_event_with_package_name",
      "add_instant_event_with_package_details",
      "add_instant_event_with_descriptor_and_package_name",
      "add_instant_event_with_descriptor_and_package_details",
      "add_instant_event_with_metric_and_package_name",
      "add_instant_event_with_metric_and_package_details",
      "increment_high_frequency_event",
      "increment_high_frequency_event_step",
      "increment_high_frequency_descriptor_event",
      "increment_high_frequency_descriptor_event_step",
      "increment_histogram_metric",
      "increment_histogram_metric_with_serialized_details",
      "increment_histogram_metric_with_package_name",
      "increment_histogram_metric_with_package_details",
      "increment_summarized_metric",
      "increment_summarized_metric_with_serialized_details",
      "merge_summarized_metric",
      "start_duration_event",
      "end_duration_event",
      "cancel_duration_event",
      "add_duration_event",
      "add_account",
      "remove_account",
      "set_access_token_for_account",
      "add_instant_event_for_account",
      "increment_high_frequency_event_for_account",
      "increment_high_frequency_descriptor_event_for_account",
      "increment_histogram_metric_for_account",
      "increment_summarized_metric_for_account",
      "merge_summarized_metric_for_account",
      "add_duration_event_for_account",
  };
  // Guards the list above against editing slips. A name entered twice collapses in the set, and a
  // lost comma joins two literals into one name; both would leave 53 entries instead of 54.
  ASSERT_EQ(api.size(), 54u);
  // The options restrict nm to dynamic symbols that the library itself defines, so what it imports
  // from other libraries stays out. The single quotes keep a path with spaces together when popen
  // hands the command to the shell.
  const std::string command =
      absl::StrCat("nm -D --defined-only '", YARROWEL_LIBRARY, "'");
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string listing;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
    listing.append(chunk, n);
  // The pipe is read to its end before it is closed, so nm is never cut off while writing. pclose
  // returns its exit status, which tells a failed nm from a library without exports.
  ASSERT_EQ(pclose(pipe), 0) << listing;

  std::set<std::string> exported;
  for (absl::string_view line :
       absl::StrSplit(listing, '\n', absl::SkipEmpty())) {
    // "<address> <type> <name>[@version]"
    std::vector<std::string> parts =
        absl::StrSplit(line, ' ', absl::SkipEmpty());
    ASSERT_EQ(parts.size(), 3u) << line;
    // A name without a version has no '@', so find returns npos and substr keeps it whole. With a
    // version, add_account@@V1 would become add_account.
    std::string name = parts[2].substr(0, parts[2].find('@'));
    // "T" marks a global symbol in the code section. A leaked variable or a weak C++ symbol has
    // another letter and is reported here by name, and it still goes into the set so that the
    // final comparison shows it too.
    EXPECT_EQ(parts[1], "T") << name << " is not a function";
    exported.insert(name);
  }
  EXPECT_EQ(exported, api);
}

// ---- The process-wide recorder and its fallback ----

TEST(YarrowelFallback, FirstUseWithoutRegistryKeyBuildsThePrintingRecorder) {
  ScenarioRun run = RunScenario("fallback");
  ASSERT_EQ(run.exit_code, 0) << run;
  EXPECT_THAT(run.DelegateLines(),
              ElementsAreArray(Concat(
                  BootstrapFailure("NOT_FOUND: Could not open registry key: 2"),
                  {"E Recorder was already initialized"})))
      << run;
  EXPECT_EQ(run.Result("initialize_recorder"), "false");
  EXPECT_EQ(run.Result("after_shutdown"), "true");

  // The final batch: creation (1), access before initialisation (6), the
  // host's event and shutdown (2) as instants; the refused initialisation
  // (7) and the pending count (5) as counters.
  ASSERT_THAT(run.output.batches, SizeIs(1)) << run;
  const Batch& batch = run.output.batches[0];
  EXPECT_FALSE(batch.experiment_tokens.has_value());
  EXPECT_FALSE(batch.quibbet_cookie.has_value());
  EXPECT_TRUE(IsSessionId(batch.message.Get("session_info.session_id"))) << run;
  std::vector<int64_t> codes = batch.EventCodes();
  // The size has to be right before the code list is split below, since begin() + 4 would
  // otherwise lie beyond the end of a shorter list.
  ASSERT_THAT(codes, SizeIs(6)) << run;
  // The four instants must appear in the order in which they were recorded. The two counters that
  // follow are compared without regard to order.
  EXPECT_THAT(std::vector<int64_t>(codes.begin(), codes.begin() + 4),
              ElementsAre(1, 6, 30005, 2));
  EXPECT_THAT(std::vector<int64_t>(codes.begin() + 4, codes.end()),
              UnorderedElementsAre(7, 5));
  EXPECT_EQ(SingleCounter(batch, 7), "- x1");
  EXPECT_EQ(SingleCounter(batch, 5), "- x4");
  EXPECT_TRUE(batch.RecordsOf(30005)[0]->Has(
      "client_timing_info.instant_timing.client_time_usec"));
}

TEST(YarrowelFallback, RegistryErrorsAreLoggedAndTheDebugRecorderIsUsed) {
  struct Case {
    const char* name;
    Registry registry;
    std::string status;
  };
  // The third and fourth cases show that the query's size limit acts before the type check. A
  // three-letter string gets through the query and is refused for its type, while a longer string
  // and the eight-byte qword, written as 16 hexadecimal digits, already fail in the query with the
  // same code.
  const Case cases[] = {
      {"key without value", KeyOnly(),
       "INVALID_ARGUMENT: Error querying registry value: 2"},
      {"short string", Value("sz:abc"),
       "FAILED_PRECONDITION: Registry value type was not DWORD: 1"},
      {"long string", Value("sz:abcd\n"),
       "INVALID_ARGUMENT: Error querying registry value: 234"},
      {"qword", Value("qword:00000000000005ee"),
       "INVALID_ARGUMENT: Error querying registry value: 234"},
      {"malformed value file", Value("dword:12"),
       "INVALID_ARGUMENT: Error querying registry value: 1015"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fallback is built on first use and then stays for the life of the process, so the cases
    // cannot share a driver. An ASSERT that fails here ends the whole test, not just its case; the
    // trace tells which one it was.
    ScenarioRun run = RunScenario("first_use", c.registry);
    ASSERT_EQ(run.exit_code, 0) << run;
    EXPECT_THAT(run.DelegateLines(),
                ElementsAreArray(BootstrapFailure(c.status)))
        << run;
  }
}

TEST(YarrowelFallback, RegistryLogSourceThatCreateRecorderRefuses) {
  // Hexadecimal 2a is 2 * 16 + 10 = 42. The value is read successfully, newline and all, so the
  // log has the line with the number first and the refusal after it, and only then the same three
  // closing lines as a failed read.
  ScenarioRun run = RunScenario("first_use", Value("dword:0000002a\n"));
  ASSERT_EQ(run.exit_code, 0) << run;
  EXPECT_THAT(
      run.DelegateLines(),
      ElementsAre(
          "E Accessed recorder before initialization, using registry as "
          "fallback",
          "I Creating CorvaneRecorder from registry",
          "I Log source value read from registry: 42",
          "E Unable to initialize recorder with log source value read from "
          "registry: INVALID_ARGUMENT: Invalid log source value: 42",
          "E No fallback log source provided.",
          "E Unable to initialize CorvaneRecorder from registry.",
          "E Unable to initialize the fallback CorvaneRecorder from registry. "
          "Using default CorvaneRecorder with debug transport."))
      << run;
}

TEST(YarrowelFallback, RegistryLogSourceBuildsTheRecorder) {
  // The digits are hexadecimal: 6 * 256 + 7 * 16 + 1 = 1649. The opening line about the missing
  // initialization remains an error even though the registry then supplies the recorder.
  ScenarioRun run = RunScenario("first_use", Value("dword:00000671"));  // 1649
  ASSERT_EQ(run.exit_code, 0) << run;
  EXPECT_THAT(run.DelegateLines(),
              ElementsAre("E Accessed recorder before initialization, using "
                          "registry as fallback",
                          "I Creating CorvaneRecorder from registry",
                          "I Log source value read from registry: 1649",
                          "I Successfully initialized recorder using log "
                          "source value read from "
                          "registry: 1649",
                          "I Successfully initialized the fallback "
                          "CorvaneRecorder from registry."))
      << run;
}

// The four refused calls must leave no recorder behind, or the valid one would be told that one
// already exists. The absence of bootstrap lines shows that a refused initialization does not
// build the fallback either. Six calls give seven log lines, because the null pointer with a
// length is reported twice: once as refused and once as unparsable.
TEST(YarrowelInitialize, ValidInvalidAndSecondCalls) {
  ScenarioRun run = RunScenario("initialize");
  ASSERT_EQ(run.exit_code, 0) << run;
  EXPECT_EQ(run.Result("invalid_log_source"), "false");
  EXPECT_EQ(run.Result("garbage_client_info"), "false");
  EXPECT_EQ(run.Result("negative_length"), "false");
  EXPECT_EQ(run.Result("null_with_length"), "false");
  EXPECT_EQ(run.Result("valid"), "true");
  EXPECT_EQ(run.Result("second"), "false");
  EXPECT_EQ(run.Result("done"), "true");
  EXPECT_THAT(
      run.DelegateLines(),
      ElementsAre(
          "E Unable to initialize recorder: INVALID_ARGUMENT: Invalid log "
          "source value: 42",
          "E Unable to parse serialized CorvaneClientInfo message",
          "E Unable to parse serialized CorvaneClientInfo message",
          "E Refusing a serialized message of 4 bytes at a null pointer",
          "E Unable to parse serialized CorvaneClientInfo message",
          "I Successfully initialized recorder using log source value: 2003",
          "E Recorder was already initialized"))
      << run;
}

TEST(YarrowelInitialize, NullClientInformationWithZeroLengthIsTheEmptyMessage) {
  ScenarioRun run = RunScenario("initialize_empty");
  ASSERT_EQ(run.exit_code, 0) << run;
  // Zero bytes are a valid encoding of a message with no fields set, so the pointer does not
  // matter at length zero. The same null pointer with a length of 4 is refused in the test above.
  EXPECT_EQ(run.Result("null_empty"), "true");
  EXPECT_THAT(
      run.DelegateLines(),
      ElementsAre(
          "I Successfully initialized recorder using log source value: 1518"));
}

TEST(YarrowelInitialize, OverwriteWithNullAllowsInitialization) {
  ScenarioRun run = RunScenario("overwrite");
  ASSERT_EQ(run.exit_code, 0) << run;
  EXPECT_EQ(run.Result("overwrite_null"), "true");
  // The bootstrap lines show that the process already had its fallback recorder. Initialization
  // could not succeed after that unless overwriting with null had emptied the place, and the
  // refusal of the next call shows that it is filled again.
  EXPECT_EQ(run.Result("initialize_after_overwrite"), "true");
  EXPECT_EQ(run.Result("initialize_again"), "false");
  EXPECT_THAT(
      run.DelegateLines(),
      ElementsAreArray(Concat(
          BootstrapFailure("NOT_FOUND: Could not open registry key: 2"),
          {"I Successfully initialized recorder using log source value: 1649",
           "E Recorder was already initialized"})))
      << run;
}

// ---- Serialized arguments ----

TEST(YarrowelArguments, MalformedSerializedArguments) {
  ScenarioRun run = RunScenario("malformed");
  ASSERT_EQ(run.exit_code, 0) << run;
  for (const char* label :
       {"merge_global_state", "merge_global_state_negative",
        "merge_session_invariants", "merge_summarized_metric",
        "merge_summarized_metric_null", "add_instant_event_for_account",
        "increment_high_frequency_descriptor_event_for_account",
        "increment_histogram_metric_for_account",
        "increment_summarized_metric_for_account",
        "merge_summarized_metric_for_account",
        "merge_summarized_metric_incomplete_sketch",
        "start_new_session_overwrite_invariants"}) {
    EXPECT_EQ(run.Result(label), "false") << label;
  }
  const std::string details_error =
      "E Unable to parse serialized RecordDetails message";
  // Nothing before the first export that reaches the recorder builds it.
  std::vector<std::string> expected = {
      "E Unable to parse serialized GlobalState message",
      "E Unable to parse serialized GlobalState message",
      "E Unable to parse serialized SessionInvariants message",
      details_error,
      "E Refusing a serialized message of 8 bytes at a null pointer",
      details_error,
      details_error,
      details_error,
      details_error,
      details_error,
      details_error,
      details_error,
  };
  // These lines must come after the parse errors above. An argument is parsed before the recorder
  // is asked for, so a call that fails on its argument must not start the bootstrap. The null
  // merge gives two lines, so the eleven calls refused before this point account for twelve.
  expected = Concat(
      expected, BootstrapFailure("NOT_FOUND: Could not open registry key: 2"));
  expected.push_back(
      "E Refusing a serialized message of 3 bytes at a null pointer");
  expected.push_back("E Unable to parse serialized SessionInvariants message");
  EXPECT_THAT(run.DelegateLines(), ElementsAreArray(expected)) << run;

  // The serialized_details forms recorded their events without details; the
  // refused session invariants still started a new session.
  ASSERT_THAT(run.output.batches, SizeIs(2)) << run;
  const Batch& first = run.output.batches[0];
  EXPECT_THAT(first.EventCodes(),
              ElementsAre(1, 6, 30010, 30011, 30012, 10008, 30400))
      << run;
  // Unparsable details cost an event its details but not its other arguments. The plain form is
  // left with no event_details at all, the descriptor form with its descriptor alone and the
  // metric form with its metric value alone, which the exact lists of names below confirm.
  EXPECT_FALSE(first.RecordsOf(30010)[0]->Has("event_details")) << run;
  EXPECT_THAT(first.RecordsOf(30011)[0]->Find("event_details")->Names(),
              ElementsAre("event_descriptor"));
  EXPECT_EQ(first.RecordsOf(30011)[0]->Get("event_details.event_descriptor"),
            "5");
  EXPECT_THAT(first.RecordsOf(30012)[0]->Find("event_details")->Names(),
              ElementsAre("metric_value"));
  EXPECT_EQ(first.RecordsOf(10008)[0]->Get(
                "event_details.histogram_buckets.range_start"),
            "7");
  EXPECT_FALSE(first.RecordsOf(10008)[0]->Has("event_details.package_details"));
  EXPECT_EQ(
      first.RecordsOf(30400)[0]->Get("event_details.statistics.num_values"),
      "1");
  const Batch& second = run.output.batches[1];
  EXPECT_NE(first.message.Get("session_info.session_id"),
            second.message.Get("session_info.session_id"));
  EXPECT_THAT(second.EventCodes(), ElementsAre(2)) << run;
}

TEST(YarrowelArguments, InstantEventsCarryTheirValuesAndPackageDetails) {
  ScenarioRun run = RunScenario("instants");
  ASSERT_EQ(run.exit_code, 0) << run;
  EXPECT_THAT(run.DelegateLines(),
              ElementsAreArray(BootstrapFailure(
                  "NOT_FOUND: Could not open registry key: 2")));
  ASSERT_THAT(run.output.batches, SizeIs(1)) << run;
  const Batch& batch = run.output.batches[0];
  // Returns the details of the single record with this code. A wrong count is recorded as a
  // failure and an empty node is returned, so the loop below goes on to the remaining codes. The
  // empty node is static because the reference outlives the call.
  auto details = [&](int64_t code) -> const TextNode& {
    static const TextNode kNone;
    std::vector<const TextNode*> records = batch.RecordsOf(code);
    if (records.size() != 1) {
      ADD_FAILURE() << "code " << code << " has " << records.size()
                    << " records";
      return kNone;
    }
    const TextNode* node = records[0]->Find("event_details");
    return node != nullptr ? *node : kNone;
  };
  struct Expected {
    int64_t code;
    // Scalars are written as the library prints them: strings keep their quotes and numbers have
    // none. An empty list means that the event must carry no details, for which absent and empty
    // event_details are both accepted.
    std::vector<std::pair<std::string, std::string>> fields;  // path, scalar
  };
  const Expected expected[] = {
      {30001, {}},
      {30002, {{"event_descriptor", "5"}}},
      {30003, {{"metric_value", "-9"}}},
      {30004, {{"event_descriptor", "7"}}},
      {30005, {{"event_descriptor", "7"}}},  // the host's details win
      {30006, {{"metric_value", "11"}}},
      {30007, {{"package_details.package_name", "\"\""}}},
      {30008,
       {{"package_details.package_name", "\"com.example.game\""},
        {"package_details.version_string", "\"1.2.3\""},
        {"package_details.version_code", "123"}}},
      {30009,
       {{"event_descriptor", "3"},
        {"package_details.package_name", "\"com.example.game\""}}},
      {30010,
       {{"event_descriptor", "4"},
        {"package_details.package_name", "\"p\""},
        {"package_details.version_string", "\"\""},
        {"package_details.version_code", "-1"}}},
      {30011,
       {{"metric_value", "12"}, {"package_details.package_name", "\"q\""}}},
      {30012,
       {{"metric_value", "13"},
        {"package_details.package_name", "\"r\""},
        {"package_details.version_string", "\"9\""},
        {"package_details.version_code", "0"}}},
      {30013, {{"high_frequency_count", "2"}}},
      {30014, {{"high_frequency_count", "0"}}},
      {30015, {{"event_descriptor", "2"}, {"high_frequency_count", "5"}}},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.code);
    const TextNode& node = details(e.code);
    std::set<std::string> top_level;
    for (const auto& field : e.fields) {
      EXPECT_EQ(node.Get(field.first), field.second) << field.first;
      // Cuts a path at its first dot, so package_details.version_code counts as package_details; a
      // path without a dot stays whole. Comparing the resulting set with the node's names makes an
      // unexpected field fail, which the value checks alone would not notice.
      top_level.insert(field.first.substr(0, field.first.find('.')));
    }
    std::vector<std::string> names = node.Names();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), top_level);
    if (node.Has("package_details")) {
      // Only the fields the export sets; architecture and platform stay absent.
      std::set<std::string> package;
      for (const auto& field : e.fields) {
        // The prefix with its dot is 16 characters long, so substr(16) turns
        // package_details.version_code into version_code, the name as it appears inside the nested
        // message.
        if (absl::StartsWith(field.first, "package_details.")) {
          package.insert(field.first.substr(16));
        }
      }
      std::vector<std::string> package_names =
          node.Find("package_details")->Names();
      EXPECT_EQ(
          std::set<std::string>(package_names.begin(), package_names.end()),
          package);
    }
  }
}

// ---- Tokens, cookie, getters ----

TEST(YarrowelOptions, TokensAndCookieArePrintedWithTheBatch) {
  ScenarioRun run = RunScenario("tokens");
  ASSERT_EQ(run.exit_code, 0) << run;
  EXPECT_THAT(
      run.DelegateLines(),
      ElementsAreArray(Concat(
          BootstrapFailure("NOT_FOUND: Could not open registry key: 2"),
          {"E set_keyed_experiment_token: refusing a token of negative length "
           "-1",
           "E set_keyed_experiment_token: refusing a token of 3 bytes at a "
           "null "
           "pointer",
           "E set_experiment_token: refusing a token of negative length -4",
           "E set_experiment_token: refusing a token of 2 bytes at a null "
           "pointer"})))
      << run;
  // The first token change exported what was queued, without tokens.
  ASSERT_THAT(run.output.batches, SizeIs(3)) << run;
  EXPECT_FALSE(run.output.batches[0].experiment_tokens.has_value());
  EXPECT_THAT(run.output.batches[0].EventCodes(), ElementsAre(1, 6, 30005));
  const Batch& last = run.output.batches[1];
  ASSERT_TRUE(last.experiment_tokens.has_value()) << run;
  // The batch prints its tokens on one line, separated by a comma and a space. They are compared
  // without order, so a change in which of the two comes first does not break the test.
  std::vector<std::string> tokens =
      absl::StrSplit(*last.experiment_tokens, ", ");
  // The length 5 is needed because this token contains a NUL byte: built from the literal alone,
  // the string would end after "be". It shows that tokens are carried by length and not as C
  // strings.
  EXPECT_THAT(tokens, UnorderedElementsAre("alpha", std::string("be\0ta", 5)));
  EXPECT_EQ(last.quibbet_cookie, absl::optional<std::string>("cookie-1"));
  EXPECT_FALSE(last.extra_experiment_ids.has_value());
  EXPECT_THAT(last.EventCodes(), ElementsAre(30006));
  // Clearing the unkeyed token exported what was queued under both; only
  // the keyed one is left.
  const Batch& after_clear = run.output.batches[2];
  EXPECT_EQ(after_clear.experiment_tokens,
            absl::optional<std::string>(std::string("be\0ta", 5)));
  EXPECT_EQ(after_clear.quibbet_cookie,
            absl::optional<std::string>("cookie-1"));
  // Looks at the first code alone, because this is the last batch and records made while shutting
  // down may follow the event.
  EXPECT_EQ(after_clear.EventCodes()[0], 30007);
  // No secret reaches the output: the access token goes to no transport
  // here and test codes are never printed.
  EXPECT_THAT(run.out, Not(HasSubstr("oauth-secret")));
  EXPECT_THAT(run.err, Not(HasSubstr("oauth-secret")));
}

TEST(YarrowelOptions, EmptyCookieIsPrinted) {
  ScenarioRun run = RunScenario("empty_cookie");
  ASSERT_EQ(run.exit_code, 0) << run;
  ASSERT_THAT(run.output.batches, SizeIs(1)) << run;
  // A cookie that was set to nothing is different from one never set, which leaves the optional
  // without a value as in the fallback test. The raw text is checked as well, to pin down that the
  // line is printed with nothing after the space.
  EXPECT_EQ(run.output.batches[0].quibbet_cookie,
            absl::optional<std::string>(""));
  EXPECT_THAT(run.out, HasSubstr("Quibbet cookie: \nExporting:\n"));
}

TEST(YarrowelGetters, ShortExactAndNullBuffers) {
  ScenarioRun run = RunScenario("getters");
  ASSERT_EQ(run.exit_code, 0) << run;
  EXPECT_EQ(run.Result("invariants_size_fresh"), "0");
  EXPECT_EQ(run.Result("global_state_size_fresh"), "0");
  EXPECT_EQ(run.Result("merge_session_invariants"), "true");
  EXPECT_EQ(run.Result("merge_global_state"), "true");

  const std::string sent_invariants = run.Result("sent_invariants");
  const std::string sent_state = run.Result("sent_global_state");
  // The driver prints bytes as two hexadecimal digits each, so half the length of the text is the
  // message's size in bytes.
  const std::string inv_size = std::to_string(sent_invariants.size() / 2);
  const std::string state_size = std::to_string(sent_state.size() / 2);
  // What a buffer looks like when nothing was written to it: it is filled with the byte aa and is
  // four bytes longer than the message, which adds eight digits. A 10-byte message would give 28
  // times the letter a. The exact copy must leave the same four bytes alone, so a write past the
  // message shows up.
  const std::string untouched_inv(sent_invariants.size() + 8, 'a');
  const std::string untouched_state(sent_state.size() + 8, 'a');
  EXPECT_EQ(run.Result("invariants_size"), inv_size);
  // A buffer that is too small gets the required size as its answer and not a single byte of the
  // message, so a host never sees a truncated message. Asking first and copying afterwards is how
  // a host finds the size to allocate.
  EXPECT_EQ(run.Result("invariants_short"), inv_size);
  EXPECT_EQ(run.Result("invariants_short_bytes"), untouched_inv);
  EXPECT_EQ(run.Result("invariants_negative"), inv_size);
  EXPECT_EQ(run.Result("invariants_exact"), inv_size);
  EXPECT_EQ(run.Result("invariants_exact_bytes"), sent_invariants + "aaaaaaaa");
  EXPECT_EQ(run.Result("global_state_size"), state_size);
  EXPECT_EQ(run.Result("global_state_short_bytes"), untouched_state);
  EXPECT_EQ(run.Result("global_state_exact"), state_size);
  EXPECT_EQ(run.Result("global_state_exact_bytes"), sent_state + "aaaaaaaa");

  const int64_t inv = std::stoll(inv_size);
  const int64_t state = std::stoll(state_size);
  std::vector<std::string> expected =
      BootstrapFailure("NOT_FOUND: Could not open registry key: 2");
  // Two lines for the size queries on a fresh recorder, then four for each getter: null buffer,
  // one byte short, negative size and the copy. They are informational because a null buffer is
  // the ordinary way to ask for the size. The two getters word the null case differently, so the
  // texts cannot be shared.
  expected.insert(
      expected.end(),
      {
          "I Buffer cannot be null, required buffer of size 0",
          "I Global state buffer has a size of 0, but the buffer itself is "
          "null",
          absl::StrCat("I Buffer cannot be null, required buffer of size ",
                       inv),
          absl::StrCat("I Insufficient buffer size of ", inv - 1,
                       ", required buffer of size ", inv),
          absl::StrCat(
              "I Insufficient buffer size of -1, required buffer of size ",
              inv),
          "I Copying invariant buffer",
          absl::StrCat("I Global state buffer has a size of ", state,
                       ", but the buffer itself is null"),
          absl::StrCat("I Insufficient buffer size of ", state - 1,
                       ", required buffer of size ", state),
          absl::StrCat(
              "I Insufficient buffer size of -1, required buffer of size ",
              state),
          "I Copying global state buffer",
      });
  EXPECT_THAT(run.DelegateLines(), ElementsAreArray(expected)) << run;

  EXPECT_EQ(run.Result("debug_string_0"), "78787878");  // "xxxx" untouched
  EXPECT_EQ(run.Result("debug_string_1"), "00787878");  // a single NUL
  EXPECT_EQ(run.Result("debug_string_negative"), "00787878");
}

TEST(YarrowelGetters, CopiesStayWholeWhileTheMessageChanges) {
  ScenarioRun run = RunScenario("getters_under_change");
  ASSERT_EQ(run.exit_code, 0) << run;
  // Without this check the test could pass emptily: no bad copies would also be the outcome if no
  // copy had ever been made.
  EXPECT_EQ(run.Result("copies_seen"), "true");
  EXPECT_EQ(run.Result("bad_copies"), "0") << run.out;
}

// ---- Sessions ----

TEST(YarrowelSessions, NewSessionsExportFirstAndKeepOrReplaceInvariants) {
  ScenarioRun run = RunScenario("sessions");
  ASSERT_EQ(run.exit_code, 0) << run;
  for (const char* label :
       {"merge_1", "merge_2", "overwrite", "global_1", "global_2"}) {
    EXPECT_EQ(run.Result(label), "true") << label;
  }
  ASSERT_THAT(run.output.batches, SizeIs(4)) << run;
  std::set<std::string> ids;
  for (const Batch& batch : run.output.batches) {
    const std::string id = batch.message.Get("session_info.session_id");
    EXPECT_TRUE(IsSessionId(id)) << id;
    ids.insert(id);
    EXPECT_TRUE(batch.message.Has("session_info.client_start_time_usec"));
  }
  // Four different identifiers in four batches: no session identifier is used again after a new
  // session starts.
  EXPECT_THAT(ids, SizeIs(4));
  const auto& b = run.output.batches;
  EXPECT_FALSE(
      b[0].message.Has("session_invariants"));  // empty ones are not sent
  EXPECT_THAT(b[0].EventCodes(), ElementsAre(1, 6, 30005));
  // The second merge's static flags replaced the first one's.
  for (int i : {1, 2}) {
    SCOPED_TRACE(i);
    const TextNode* invariants = b[i].message.Find("session_invariants");
    ASSERT_NE(invariants, nullptr) << run;
    EXPECT_EQ(invariants->Get("corvane_windows_id"), "\"machine-1\"");
    std::vector<std::string> flags;
    for (const TextNode* flag :
         invariants->Find("static_flags")->All("enabled_static_flag_names")) {
      flags.push_back(flag->scalar);
    }
    EXPECT_THAT(flags, ElementsAre("\"flag_d\"", "\"flag_e\""));
  }
  EXPECT_THAT(b[1].EventCodes(), ElementsAre(30006));
  EXPECT_THAT(b[2].EventCodes(), ElementsAre(30007));
  // Overwriting drops the old invariants instead of merging into them. If it merged, the new
  // identifier would appear but the static flags of the earlier sessions would still be there.
  EXPECT_EQ(b[3].message.Get("session_invariants.corvane_windows_id"),
            "\"machine-2\"");
  EXPECT_FALSE(b[3].message.Has("session_invariants.static_flags"));
  EXPECT_THAT(b[3].EventCodes()[0], 30008);
  // The second global state's live games replaced the first one's.
  const TextNode* state = b[3].message.Find("global_state");
  ASSERT_NE(state, nullptr) << run;
  std::vector<const TextNode*> games =
      state->Find("live_games_state")->All("live_games");
  ASSERT_THAT(games, SizeIs(1));
  EXPECT_EQ(games[0]->Get("package_name"), "\"com.example.four\"");
  EXPECT_EQ(state->Get("emulator_refresh_rate"), "120");
  // The third batch left before any global state had been merged, so state given later does not
  // find its way back into an earlier session.
  EXPECT_FALSE(b[2].message.Has("global_state"));
}

// ---- Histograms, summaries, durations ----

TEST(YarrowelMetrics, HistogramsAndTheirRefusals) {
  ScenarioRun run = RunScenario("histograms");
  ASSERT_EQ(run.exit_code, 0) << run;
  const std::vector<std::string> errors = run.Texts('E');
  EXPECT_THAT(
      errors,
      Contains(
          "Failed to increment histogram metric: 10008. No histogram found "
          "for that evnet code"));
  EXPECT_THAT(
      errors,
      Contains(
          "Failed to increment histogram metric: 12345. No histogram found "
          "for that evnet code"));
  ASSERT_THAT(run.output.batches, SizeIs(1)) << run;
  const Batch& batch = run.output.batches[0];
  // Flattens the buckets of a code over all its records into texts of the form start-end:count, so
  // that one list comparison covers ranges, counts and order. "34-36:2" means that two increments
  // fell into the same bucket and were added up there.
  auto buckets = [&](int64_t code) {
    std::vector<std::string> out;
    for (const TextNode* record : batch.RecordsOf(code)) {
      for (const TextNode* bucket :
           record->Find("event_details")->All("histogram_buckets")) {
        out.push_back(absl::StrCat(bucket->Get("range_start"), "-",
                                   bucket->Get("range_end"), ":",
                                   bucket->Get("count")));
      }
    }
    return out;
  };
  EXPECT_THAT(buckets(10008), ElementsAre("34-36:2", "150-200:1")) << run;
  EXPECT_THAT(buckets(10001), ElementsAre("98-100:1"));
  EXPECT_THAT(buckets(10005), ElementsAre("16000-17057:1"));
  // The upper end is the largest signed 64-bit integer, so the last bucket of this histogram has
  // no practical limit.
  EXPECT_THAT(buckets(10006), ElementsAre("150000-9223372036854775807:1"));
  EXPECT_THAT(batch.RecordsOf(12345), IsEmpty());
  EXPECT_EQ(batch.RecordsOf(10001)[0]->Get(
                "event_details.package_details.package_name"),
            "\"com.example.game\"");
  EXPECT_EQ(batch.RecordsOf(10005)[0]->Get(
                "event_details.package_details.version_code"),
            "20");
  EXPECT_EQ(batch.RecordsOf(10006)[0]->Get(
                "event_details.package_details.package_name"),
            "\"com.example.other\"");
}

TEST(YarrowelMetrics, SummariesAndMerges) {
  ScenarioRun run = RunScenario("summaries");
  ASSERT_EQ(run.exit_code, 0) << run;
  EXPECT_EQ(run.Result("merge_missing_mean"), "false");
  EXPECT_EQ(run.Result("merge_missing_statistics"), "false");
  EXPECT_EQ(run.Result("merge_valid"), "true");
  const std::vector<std::string> errors = run.Texts('E');
  EXPECT_THAT(errors,
              Contains("Statistics for merging missing required mean field"));
  EXPECT_THAT(
      errors,
      Contains("RecordDetails for merging missing required statistics field"));
  ASSERT_THAT(run.output.batches, SizeIs(1)) << run;
  const Batch& batch = run.output.batches[0];
  ASSERT_THAT(batch.RecordsOf(30400), SizeIs(1)) << run;
  const TextNode* statistics =
      batch.RecordsOf(30400)[0]->Find("event_details")->Find("statistics");
  ASSERT_NE(statistics, nullptr);
  EXPECT_EQ(statistics->Get("num_values"), "3");
  EXPECT_EQ(statistics->Get("mean"), "20");
  // This is the sum of squared deviations from the mean, not divided by the count. Three values
  // such as 10, 20 and 30 have the mean 20 and give 100 + 0 + 100 = 200, where a variance would be
  // smaller.
  EXPECT_EQ(statistics->Get("scaled_variance"), "200");
  EXPECT_EQ(statistics->Get("kll_sketch.type"), "KLL_QUANTILES");
  EXPECT_EQ(batch.RecordsOf(30401)[0]->Get(
                "event_details.package_details.package_name"),
            "\"com.example.game\"");
  EXPECT_THAT(batch.RecordsOf(30402), IsEmpty());
  ASSERT_THAT(batch.RecordsOf(30403), SizeIs(1)) << run;
  EXPECT_EQ(
      batch.RecordsOf(30403)[0]->Get("event_details.statistics.num_values"),
      "1");
  EXPECT_EQ(batch.RecordsOf(30403)[0]->Get("event_details.statistics.mean"),
            "42");
}

TEST(YarrowelMetrics, DurationEvents) {
  ScenarioRun run = RunScenario("durations");
  ASSERT_EQ(run.exit_code, 0) << run;
  // The starts are numbered 0 to 3 in one sequence shared by different event codes. An identifier
  // works once: ending or cancelling it a second time is false, just like ending one that was
  // never given out.
  const std::pair<const char*, const char*> results[] = {
      {"start_a", "0"},          {"start_b", "1"},
      {"end_a", "true"},         {"end_a_again", "false"},
      {"cancel_b", "true"},      {"cancel_b_again", "false"},
      {"end_unknown", "false"},  {"start_histogram", "2"},
      {"end_histogram", "true"}, {"start_open", "3"},
  };
  for (const auto& r : results)
    EXPECT_EQ(run.Result(r.first), r.second) << r.first;
  ASSERT_THAT(run.output.batches, SizeIs(1)) << run;
  const Batch& batch = run.output.batches[0];
  // Ended: one duration record; cancelled: none; a histogram code: a count.
  ASSERT_THAT(batch.RecordsOf(30005), SizeIs(1)) << run;
  EXPECT_TRUE(
      batch.RecordsOf(30005)[0]->Has("client_timing_info.elapsed_timing"));
  EXPECT_THAT(batch.RecordsOf(30006), IsEmpty());
  ASSERT_THAT(batch.RecordsOf(10008), SizeIs(1));
  EXPECT_TRUE(
      batch.RecordsOf(10008)[0]->Has("event_details.histogram_buckets"));
  // A duration added whole starts now and lasts exactly what was given.
  ASSERT_THAT(batch.RecordsOf(30007), SizeIs(1)) << run;
  const TextNode* timing =
      batch.RecordsOf(30007)[0]->Find("client_timing_info");
  EXPECT_EQ(
      std::stoll(timing->Get("elapsed_timing.end_client_time_usec")) -
          std::stoll(timing->Get("elapsed_timing.start_client_time_usec")),
      250000);
  // A negative duration never becomes a record spanning negative time.
  for (const TextNode* record : batch.RecordsOf(30008)) {
    const TextNode* t = record->Find("client_timing_info");
    EXPECT_GE(std::stoll(t->Get("elapsed_timing.end_client_time_usec")),
              std::stoll(t->Get("elapsed_timing.start_client_time_usec")));
  }
  // The one still open at shutdown is reported under code 4.
  EXPECT_EQ(SingleCounter(batch, 4), "30009 x1") << run;
}

// ---- Accounts ----

TEST(YarrowelAccounts, AccountQueuesAndTheirErrors) {
  ScenarioRun run = RunScenario("accounts");
  ASSERT_EQ(run.exit_code, 0) << run;
  // Accounts are numbered from 0 in the order in which they are added. The identifiers 99 and 42
  // were never given out, and 0 stops working once it is removed, which the second removal and the
  // late instant event check.
  const std::pair<const char*, const char*> results[] = {
      {"add_account_0", "0"},
      {"add_account_1", "1"},
      {"instant", "true"},
      {"high_frequency", "true"},
      {"descriptor", "true"},
      {"histogram", "true"},
      {"summarized", "true"},
      {"duration", "true"},
      {"unknown_instant", "false"},
      {"unknown_histogram", "false"},
      {"refused_histogram", "false"},
      {"access_token", "false"},
      {"access_token_unknown", "false"},
      {"remove_0", "true"},
      {"remove_0_again", "false"},
      {"remove_42", "false"},
      {"instant_removed", "false"},
      {"remove_1", "true"},
  };
  for (const auto& r : results)
    EXPECT_EQ(run.Result(r.first), r.second) << r.first;
  const std::vector<std::string> errors = run.Texts('E');
  // These messages come from the recorder itself, outside the sources DelegateLines keeps, so they
  // are looked up one by one with no demand on their order. Removing account 0 twice and removing
  // the unknown 42 fail with different texts: the first misses a metrics queue, the second a
  // transport.
  for (const char* text : {
           "Failed to add instant event: 30005 for account with ID: 99. "
           "Account ID not found.",
           "Failed to increment histogram metric: 10008 for account with ID: "
           "99. Account not "
           "found.",
           "Failed to increment histogram metric: 12345 for account with ID: "
           "0. No histogram "
           "found for that evnet code",
           "Failed to set access token for account with ID: 0. Transport is "
           "not a "
           "LoftmarkTransport.",
           "Failed to set access token for account with ID: 99. Account ID not "
           "found.",
           "Failed to remove account with ID: 0. Metrics Queue with account ID "
           "not found.",
           "Failed to remove account with ID: 42. Transport with account ID "
           "not found.",
       }) {
    EXPECT_THAT(errors, Contains(text)) << run;
  }
  // An export of account 1 fails, yet remove_1 above is true: a failed export is logged and does
  // not keep the account from being removed.
  EXPECT_THAT(
      errors,
      Contains(AllOf(HasSubstr("Failed to batch events."),
                     HasSubstr("Error when exporting metrics queue for account "
                               "with ID: 1"))))
      << run;
  EXPECT_THAT(run.Texts('I'), Contains("Removed account with ID: 0"));
  EXPECT_THAT(run.err, Not(HasSubstr("account-secret")));

  // Removing account 0 printed its batch at once; the final batch holds
  // only the primary queue.
  ASSERT_THAT(run.output.batches, SizeIs(2)) << run;
  // One batch had been printed by the time this result appeared, so the removal itself exported
  // the queue. Had the batch waited for shutdown, the number would be 0 while the batches looked
  // the same.
  EXPECT_EQ(run.output.results["remove_0"].batches_before, 1u);
  const Batch& account = run.output.batches[0];
  std::vector<int64_t> codes = account.EventCodes();
  EXPECT_THAT(codes,
              UnorderedElementsAre(30005, 30008, 30006, 30007, 10008, 30400))
      << run;
  EXPECT_EQ(SingleCounter(account, 30006), "- x3");
  EXPECT_EQ(SingleCounter(account, 30007), "4 x2");
  const Batch& primary = run.output.batches[1];
  EXPECT_EQ(account.message.Get("session_info.session_id"),
            primary.message.Get("session_info.session_id"));
  std::vector<int64_t> primary_codes = primary.EventCodes();
  EXPECT_THAT(
      std::vector<int64_t>(primary_codes.begin(), primary_codes.begin() + 4),
      ElementsAre(1, 6, 30009, 2));
  // An event recorded for an account belongs to that account's queue alone and must not show up in
  // the primary one as well.
  EXPECT_THAT(primary.RecordsOf(30005), IsEmpty());
}

// ---- The exception barrier ----

TEST(YarrowelExceptions,
     AFailedAllocationInsideAnExportIsLoggedAndTheHostGoesOn) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizer runtimes reserve far more address space than any limit
  // leaves room for, and their allocators end the process on a failed
  // allocation instead of throwing.
  GTEST_SKIP() << "needs the plain allocator and an address-space limit";
#endif
  // An exception that escaped from the export would end the driver by abort, seen here as exit
  // code 134. Exit code 0 together with the survived result shows that it was stopped inside the
  // library.
  ScenarioRun run = RunScenario("exception_barrier");
  ASSERT_EQ(run.exit_code, 0) << run;
  EXPECT_EQ(run.Result("survived"), "true");
  EXPECT_THAT(run.DelegateLines(),
              ElementsAreArray(Concat(
                  BootstrapFailure("NOT_FOUND: Could not open registry key: 2"),
                  {"E set_experiment_token: unexpected exception: "
                   "std::bad_alloc"})))
      << run;
  // The token never took effect, and nothing recorded before or after the
  // failed change is lost: it all leaves with the final batch.
  ASSERT_THAT(run.output.batches, SizeIs(1)) << run;
  // The single batch is evidence too: a token change that succeeds exports the queue first, as the
  // token test shows, and would have split these records over two batches.
  const Batch& last = run.output.batches.back();
  EXPECT_FALSE(last.experiment_tokens.has_value()) << run;
  EXPECT_THAT(last.RecordsOf(1), SizeIs(1)) << run;
  EXPECT_THAT(last.RecordsOf(30005), SizeIs(1)) << run;
  EXPECT_THAT(last.RecordsOf(30006), SizeIs(1)) << run;
  EXPECT_THAT(last.RecordsOf(2), SizeIs(1)) << run;
}

// ---- Limits and threads ----

TEST(YarrowelLimits, ThirtyRecordsPerCodeAndTheDropIsReported) {
  ScenarioRun run = RunScenario("rate_limit");
  ASSERT_EQ(run.exit_code, 0) << run;
  ASSERT_THAT(run.output.batches, SizeIs(2)) << run;
  EXPECT_THAT(run.output.batches[0].RecordsOf(30005), SizeIs(30));
  // The dropped event is itself counted under code 3, with the event's code as descriptor: one
  // event beyond the 30 kept gives "30005 x1". The report travels in the batch after the one that
  // reached the limit.
  EXPECT_EQ(SingleCounter(run.output.batches[1], 3), "30005 x1") << run;
}

TEST(YarrowelThreads, ManyThreadsRecordAtOnceAndNothingIsLost) {
  ScenarioRun run = RunScenario("threads");
  ASSERT_EQ(run.exit_code, 0) << run;
  // The racing first calls built exactly one recorder.
  EXPECT_THAT(run.DelegateLines(),
              ElementsAreArray(BootstrapFailure(
                  "NOT_FOUND: Could not open registry key: 2")));
  ASSERT_THAT(run.output.batches, SizeIs(1)) << run;
  const Batch& batch = run.output.batches[0];
  // The totals split evenly over 16 threads: 1000 increments each make 16000 here, and 10 values
  // each make the 160 in the statistics below. One lost update would leave a smaller number.
  EXPECT_EQ(SingleCounter(batch, 30005), "- x16000");
  std::set<std::string> descriptors;
  for (const TextNode* record : batch.RecordsOf(30006)) {
    descriptors.insert(record->Get("event_details.event_descriptor"));
    EXPECT_EQ(record->Get("event_details.high_frequency_count"), "50");
  }
  EXPECT_THAT(descriptors, SizeIs(16));
  // Each thread has a code of its own, 30100 to 30115. Its 20 events stay under the limit of 30
  // records per code, so a missing record here means a loss and not the rate limit.
  for (int t = 0; t < 16; ++t)
    EXPECT_THAT(batch.RecordsOf(30100 + t), SizeIs(20)) << t;
  ASSERT_THAT(batch.RecordsOf(30400), SizeIs(1));
  EXPECT_EQ(
      batch.RecordsOf(30400)[0]->Get("event_details.statistics.num_values"),
      "160");
  EXPECT_THAT(batch.RecordsOf(6), SizeIs(1));
  EXPECT_THAT(batch.RecordsOf(1), SizeIs(1));
}

// ---- Uploads to the logging backend ----
//
// The library posts to the build's LOFTMARK_ENDPOINT_HOST; a test build
// points it at a loopback port of its own, where these tests run the
// logging backend (and never at an outside host: then they skip).

std::unique_ptr<loftmark_backend::Backend> StartEndpointBackend() {
  // Returns null for an outside host, for an unreadable port and when the backend cannot start;
  // START_BACKEND tells these apart. The prefix is tested first, so substr(10) starts right after
  // "localhost:", and "localhost:8443" gives 8443. The port cannot be chosen freely because the
  // library has the endpoint built in.
  const std::string host = LOFTMARK_ENDPOINT_HOST;
  int port = 0;
  if (!absl::StartsWith(host, "localhost:") ||
      !absl::SimpleAtoi(host.substr(10), &port)) {
    return nullptr;
  }
  loftmark_backend::Options options;
  options.port = port;
  return loftmark_backend::Backend::Start(options);
}

// A macro and not a function, because GTEST_SKIP and ASSERT_NE return from the function they stand
// in: from a helper they would leave just the helper, and the test would run on. The skip comes
// before the null check, so a build that posts to an outside host is skipped instead of failing.
// The backend is a local of the test and lives until its end.
#define START_BACKEND(backend)                                                 \
  std::unique_ptr<loftmark_backend::Backend> backend = StartEndpointBackend(); \
  if (!absl::StartsWith(LOFTMARK_ENDPOINT_HOST, "localhost:")) {               \
    GTEST_SKIP() << "the build posts to " << LOFTMARK_ENDPOINT_HOST;           \
  }                                                                            \
  ASSERT_NE(backend, nullptr) << "cannot listen on " << LOFTMARK_ENDPOINT_HOST

std::vector<int64_t> CodesOf(const orrery_corvane::CorvaneRecordBatch& batch) {
  std::vector<int64_t> codes;
  for (const auto& record : batch.records())
    codes.push_back(record.event_code());
  return codes;
}

TEST(YarrowelUpload, EventsReachTheBackendWithTokensCookieAndCodes) {
  START_BACKEND(backend);
  ScenarioRun run = RunScenario("upload");
  ASSERT_EQ(run.exit_code, 0) << run;
  EXPECT_THAT(run.out, HasSubstr("= initialize true")) << run;
  // The driver has exited by now, so the list is complete and no request can still be on its way.
  std::vector<loftmark_backend::Received> received = backend->Requests();
  ASSERT_GE(received.size(), 1u) << run;
  // The creation event went out alone when the experiment token changed.
  for (const auto& r : received) {
    EXPECT_EQ(r.problem, "") << r.problem;
    EXPECT_EQ(r.answered, 200);
    EXPECT_EQ(r.request.log_source(), 1518);
    EXPECT_EQ(r.request.client_info().client_type(), 26);
    // The host's client description, byte for byte.
    yarrowel_e2e::Wire info;
    // Spells out the expected encoding field by field, bytes in field 1 and the integer 3 in field
    // 2, instead of filling in the message class. Comparing encodings also catches a field that
    // was added or lost on the way.
    info.Bytes(1, "build-e2e").Int(2, 3);
    EXPECT_EQ(r.request.client_info().corvane_client_info().SerializeAsString(),
              info.str());
  }
  // Tokens and cookie are checked on the last request alone, since an earlier one could leave
  // before they had all been set.
  const loftmark_backend::Received& last = received.back();
  EXPECT_EQ(last.Authorization(), "Bearer host-token");
  EXPECT_EQ(last.request.quibbet_cookie(), "e2e-cookie");
  ASSERT_EQ(last.request.log_event_size(), 1);
  const auto& event = last.request.log_event(0);
  EXPECT_THAT(event.experiment_ids().encrypted_blob(),
              ElementsAre("exp-token"));
  EXPECT_THAT(event.test_code(), ElementsAre(77));
  std::vector<int64_t> codes;
  for (const auto& r : received) {
    for (const auto& batch : r.batches) {
      for (int64_t code : CodesOf(batch)) codes.push_back(code);
    }
  }
  // The codes are gathered over all requests and compared as a superset, so the test does not
  // depend on how the library divides events between requests or on further codes it adds.
  EXPECT_THAT(codes, ::testing::IsSupersetOf({1, 30005, 2}));
  // The token reaches only the header: never the output.
  EXPECT_THAT(run.out + run.err, Not(HasSubstr("host-token")));
}

TEST(YarrowelUpload, RefusedTokenAtShutdownIsRetriedWithoutIt) {
  START_BACKEND(backend);
  // Must be queued before the driver starts, so that its first request meets the refusal. The
  // answer is used up by that request, and the next one gets 200.
  backend->Enqueue(loftmark_backend::Answer::Status(401));
  ScenarioRun run = RunScenario("upload_refused_token");
  ASSERT_EQ(run.exit_code, 0) << run;
  std::vector<loftmark_backend::Received> received = backend->Requests();
  ASSERT_EQ(received.size(), 2u) << run;
  EXPECT_EQ(received[0].answered, 401);
  EXPECT_EQ(received[0].Authorization(), "Bearer refused-token");
  EXPECT_EQ(received[1].answered, 200);
  // No value means that the header is absent altogether, not that it was sent empty.
  EXPECT_EQ(received[1].Authorization(), std::nullopt);
  // The refused event goes again, followed by the retry's own batch.
  ASSERT_EQ(received[1].batches.size(), 2u);
  // Comparing the encodings shows that the refused event is sent again unchanged, not rebuilt with
  // new times or other contents.
  EXPECT_EQ(received[1].request.log_event(0).SerializeAsString(),
            received[0].request.log_event(0).SerializeAsString());
  EXPECT_THAT(CodesOf(received[1].batches[0]), ::testing::Contains(30005));
  EXPECT_THAT(CodesOf(received[1].batches[1]), ElementsAre(8));
}

TEST(YarrowelUpload, SessionExportsHeldByTheGateLeaveWithTheFinalOne) {
  START_BACKEND(backend);
  // The first answer asks for a wait far longer than the scenario runs, so the gate is still
  // closed when the second session exports. The final export goes out in spite of it and takes the
  // held batch along, which makes two requests and not three.
  backend->Enqueue(loftmark_backend::Answer::Wait(3600 * 1000));
  ScenarioRun run = RunScenario("upload_gate");
  ASSERT_EQ(run.exit_code, 0) << run;
  std::vector<loftmark_backend::Received> received = backend->Requests();
  ASSERT_EQ(received.size(), 2u) << run;
  EXPECT_THAT(CodesOf(received[0].batches[0]), ::testing::Contains(30005));
  // The second session's export was held, then sent with the final batch.
  ASSERT_EQ(received[1].batches.size(), 2u);
  EXPECT_THAT(CodesOf(received[1].batches[0]), ::testing::Contains(30006));
  EXPECT_THAT(CodesOf(received[1].batches[1]), ::testing::Contains(2));
}

TEST(YarrowelUpload, AnAccountsQueueGoesWithItsOwnToken) {
  START_BACKEND(backend);
  ScenarioRun run = RunScenario("upload_account");
  ASSERT_EQ(run.exit_code, 0) << run;
  EXPECT_THAT(run.out, HasSubstr("= removed true")) << run;
  // The loop asserts nothing when no batch matches, so this flag is what makes a missing upload
  // fail. The batch is recognised by holding event 30005 and nothing else, which makes no
  // assumption about the order in which the queues are sent.
  bool seen = false;
  for (const auto& r : backend->Requests()) {
    for (const auto& batch : r.batches) {
      if (CodesOf(batch) == std::vector<int64_t>{30005}) {
        EXPECT_EQ(r.Authorization(), "Bearer account-token");
        seen = true;
      }
    }
  }
  EXPECT_TRUE(seen) << run;
}

}  // namespace
}  // namespace yarrowel_e2e
