/*
 * Exercises ReadDword against a directory tree that plays the registry, and
 * CreateRecorderFromRegistry against a scripted registry and factory. The tree tests create a
 * fresh root, point the reader at it through an environment variable, and write one value file per
 * case. The bootstrap tests feed a fixed read result and a factory that accepts a single log
 * source, then compare the recorder's presence, the factory calls, the registry paths read and the
 * exact log lines. A final test checks that the factory is released by the call even when it is
 * never invoked.
 */
#include "logging/delegate/registry_util.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "base/logging/log.h"
#include "base/testing/log_capture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "logging/corvane_recorder_factories.h"

namespace corvane {
namespace logging {
namespace delegate {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// "<I|E> <message>" of each line that registry_util.cc logged.
std::vector<std::string> RegistryUtilLines(
    const base_testing::ScopedLogCapture& capture) {
  // Building a real recorder may log from other sources too, so lines are kept by file name and
  // the expected lists can be exact. Severity is reduced to two letters: whatever is not INFO
  // becomes "E".
  std::vector<std::string> lines;
  for (const base_testing::LoggedLine& line : capture.Lines()) {
    if (line.file != "registry_util.cc") continue;
    lines.push_back(absl::StrCat(
        line.severity == absl::LogSeverity::kInfo ? "I " : "E ", line.text));
  }
  return lines;
}

// ---- The reader over the registry tree ----

class RegistryTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/registry_util_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    setenv("ORRERY_REGISTRY_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ORRERY_REGISTRY_ROOT");
    fs::remove_all(root_);
  }
  // Each key component is a directory below the hive's directory, and a value is a file inside the
  // last one. This must spell the same path as the backslash-separated key that the test passes to
  // ReadDword.
  fs::path Key() const {
    return root_ / "HKEY_LOCAL_MACHINE" / "SOFTWARE" / "Vantor" /
           "Orrery Games";
  }

  fs::path root_;
};

// The length check comes before the type check, which the string cases pin down: "abc" plus its
// terminator fills exactly 4 bytes and fails on type 1 (REG_SZ), while "abcd" needs 5 and fails
// with 234. The qword holds the same number as the dword but takes 8 bytes, so it also gives 234.
// The dword digits are hexadecimal: 0x64f = 6*256 + 4*16 + 15 = 1615, and the trailing newline is
// tolerated.
TEST_F(RegistryTreeTest, ReadDwordMapsEachOutcome) {
  struct Case {
    const char* name;
    bool key;
    const char* content;  // null: no value file
    absl::StatusOr<uint32_t> expected;
  };
  const Case cases[] = {
      {"no key", false, nullptr,
       absl::NotFoundError("Could not open registry key: 2")},
      {"no value", true, nullptr,
       absl::InvalidArgumentError("Error querying registry value: 2")},
      {"dword", true, "dword:0000064f\n", uint32_t{1615}},
      {"short string", true, "sz:abc",
       absl::FailedPreconditionError("Registry value type was not DWORD: 1")},
      {"long string", true, "sz:abcd",
       absl::InvalidArgumentError("Error querying registry value: 234")},
      {"qword", true, "qword:000000000000064f",
       absl::InvalidArgumentError("Error querying registry value: 234")},
      {"malformed", true, "dword:zz",
       absl::InvalidArgumentError("Error querying registry value: 1015")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the key and value left by the previous case; otherwise "no value" could find an old
    // file.
    fs::remove_all(root_ / "HKEY_LOCAL_MACHINE");
    if (c.key) fs::create_directories(Key());
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before ReadDword opens the file.
    if (c.content != nullptr) std::ofstream(Key() / "LogSource") << c.content;
    absl::StatusOr<uint32_t> value = MachineRegistryUtil().ReadDword(
        {platform::RegistryHive::kLocalMachine,
         "SOFTWARE\\Vantor\\Orrery Games", "LogSource"});
    // Compares code and message together. The value is looked at only when both sides are OK,
    // since dereferencing a failed StatusOr would abort the whole test run.
    EXPECT_EQ(value.status(), c.expected.status());
    if (c.expected.ok() && value.ok()) {
      EXPECT_EQ(*value, *c.expected);
    }
  }
}

// ---- The bootstrap ----

class FakeRegistry : public RegistryUtil {
 public:
  explicit FakeRegistry(absl::StatusOr<uint32_t> value)
      : value_(std::move(value)) {}
  absl::StatusOr<uint32_t> ReadDword(const RegistryValuePath& path) override {
    // Keeps every read in order, so a test can check both the path and the number of reads. The
    // root key is not part of the entry.
    paths_.push_back(path.key_path + "|" + path.value_name);
    return value_;
  }
  std::vector<std::string> paths_;

 private:
  absl::StatusOr<uint32_t> value_;
};

// A factory that refuses every log source but `accepted`, remembering what
// it was asked for.
RecorderFactory FactoryAccepting(int32_t accepted,
                                 std::vector<int32_t>* calls) {
  // The lambda holds the raw `calls` pointer, so the vector must outlive the factory. The refusal
  // text carries the log source, which lets the expected log lines show which attempt failed.
  return [accepted, calls](int32_t log_source,
                           orrery_ravelin::CorvaneClientInfo client_info)
             -> absl::StatusOr<std::unique_ptr<CorvaneRecorder>> {
    calls->push_back(log_source);
    EXPECT_EQ(client_info.ByteSizeLong(), 0u);  // always the empty description
    if (log_source != accepted) {
      return absl::InvalidArgumentError("refused " +
                                        std::to_string(log_source));
    }
    // The accepted log source is not handed on: the result only has to be a real, non-null
    // recorder.
    return CreateDefaultRecorder();
  };
}

// One run of the bootstrap: the first three values after the name are its inputs, the rest what it
// must produce. `factory_calls` and `lines` are compared in order and in full.
struct BootstrapCase {
  const char* name;
  absl::StatusOr<uint32_t> registry_value;
  std::optional<int32_t> fallback;
  int32_t accepted;
  bool built;
  std::vector<int32_t> factory_calls;
  std::vector<std::string> lines;
};

// The cases walk the decision chain. With 42 in the registry and fallback 2003, the factory is
// asked for 42, refuses, and is asked again for 2003, giving calls {42, 2003}. A failed read skips
// the first attempt, so only the fallback 1518 reaches the factory; without a fallback the factory
// is not called at all.
TEST(CreateRecorderFromRegistryTest, EveryPath) {
  const std::string read_error =
      "Unable to read log source value from registry: NOT_FOUND: "
      "Could not open registry key: 2";
  const BootstrapCase cases[] = {
      {"registry value accepted",
       uint32_t{1649},
       std::nullopt,
       1649,
       true,
       {1649},
       {"I Creating CorvaneRecorder from registry",
        "I Log source value read from registry: 1649",
        "I Successfully initialized recorder using log source value read from "
        "registry: 1649"}},
      {"registry value refused, fallback accepted",
       uint32_t{42},
       2003,
       2003,
       true,
       {42, 2003},
       {"I Creating CorvaneRecorder from registry",
        "I Log source value read from registry: 42",
        "E Unable to initialize recorder with log source value read from "
        "registry: "
        "INVALID_ARGUMENT: refused 42",
        "I Using fallback log source: 2003",
        "I Successfully initialized recorder using fallback log source value: "
        "2003"}},
      {"read failed, fallback refused",
       absl::NotFoundError("Could not open registry key: 2"),
       1518,
       2003,
       false,
       {1518},
       {"I Creating CorvaneRecorder from registry", "E " + read_error,
        "I Using fallback log source: 1518",
        "E Unable to initialize recorder with fallback log source: "
        "INVALID_ARGUMENT: refused "
        "1518",
        "E Unable to initialize CorvaneRecorder from registry."}},
      {"read failed, no fallback",
       absl::NotFoundError("Could not open registry key: 2"),
       std::nullopt,
       2003,
       false,
       {},
       {"I Creating CorvaneRecorder from registry", "E " + read_error,
        "E No fallback log source provided.",
        "E Unable to initialize CorvaneRecorder from registry."}},
  };
  for (const BootstrapCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Must exist before the bootstrap runs to catch its first line, and is made anew per case so
    // that lines do not carry over.
    base_testing::ScopedLogCapture collector;
    FakeRegistry registry(c.registry_value);
    std::vector<int32_t> calls;
    std::unique_ptr<CorvaneRecorder> recorder = CreateRecorderFromRegistry(
        c.fallback, registry, FactoryAccepting(c.accepted, &calls));
    EXPECT_EQ(recorder != nullptr, c.built);
    EXPECT_THAT(calls, ElementsAreArray(c.factory_calls));
    // Exactly one element: the registry is read once, even when the fallback is used.
    EXPECT_THAT(registry.paths_,
                ElementsAre("SOFTWARE\\Vantor\\Orrery Games|LogSource"));
    EXPECT_THAT(RegistryUtilLines(collector), ElementsAreArray(c.lines));
    if (recorder != nullptr) recorder->Shutdown();
  }
}

// The shared pointer's use count serves as a probe for the factory's lifetime: 2 while the lambda
// holds its copy, 1 once the lambda has been destroyed. The failed read and absent fallback keep
// the factory from being called, so its release cannot depend on an invocation.
TEST(CreateRecorderFromRegistryTest, ConsumesTheFactory) {
  auto captured = std::make_shared<int>(0);
  FakeRegistry registry(absl::NotFoundError("Could not open registry key: 2"));
  RecorderFactory factory = [captured](int32_t,
                                       orrery_ravelin::CorvaneClientInfo)
      -> absl::StatusOr<std::unique_ptr<CorvaneRecorder>> {
    return absl::InternalError("unused");
  };
  EXPECT_EQ(captured.use_count(), 2);
  EXPECT_EQ(
      CreateRecorderFromRegistry(std::nullopt, registry, std::move(factory)),
      nullptr);
  EXPECT_EQ(captured.use_count(), 1);
}

}  // namespace
}  // namespace delegate
}  // namespace logging
}  // namespace corvane
