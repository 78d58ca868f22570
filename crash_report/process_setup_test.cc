// The exported API linked in (not loaded): the paths a host cannot steer
// from outside, such as the task allocator running out.
#include "crash_report/process_setup.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "crash_report/testing/log_capture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "kestrine.h"
#include "platform/task_memory.h"

namespace crash_reporter {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class ProcessSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (fs::temp_directory_path() / "process-setup-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    setenv("XDG_DATA_HOME", root_.c_str(), 1);
  }
  void TearDown() override {
    platform::FailTaskMemAllocAfterForTesting(-1);
    DestroyCrashHandlerAtExit();
    unsetenv("XDG_DATA_HOME");
    fs::remove_all(root_);
  }
  fs::path root_;
};

TEST_F(ProcessSetupTest, ExhaustedTaskAllocatorHandsOutNothing) {
  LogCapture capture;
  // An attach to a pipe nobody serves still makes the object, with its
  // two start-up annotations.
  ASSERT_FALSE(attach_existing_crash_handler_with_version(
      "/tmp/nobody-serves-this", "P", "1"));
  update_annotation("extra", "value");
  // Three annotations: two arrays, then a key and a value each; every one of
  // those allocations fails once in turn.
  for (int fail_at = 0; fail_at < 8; ++fail_at) {
    SCOPED_TRACE(fail_at);
    platform::FailTaskMemAllocAfterForTesting(fail_at);
    char** keys = reinterpret_cast<char**>(1);
    char** values = reinterpret_cast<char**>(1);
    EXPECT_EQ(get_annotations(&keys, &values), 0u);
    EXPECT_EQ(keys, nullptr);
    EXPECT_EQ(values, nullptr);
  }
  platform::FailTaskMemAllocAfterForTesting(-1);
  char** keys = nullptr;
  char** values = nullptr;
  ASSERT_EQ(get_annotations(&keys, &values), 3u);
  for (int i = 0; i < 3; ++i) {
    free(keys[i]);
    free(values[i]);
  }
  free(keys);
  free(values);
  EXPECT_THAT(capture.Take(), HasSubstr("] get_annotations: out of memory.\n"));
}

TEST_F(ProcessSetupTest, LocalAppDataPathFallsBackToTheTemporaryFolder) {
  unsetenv("XDG_DATA_HOME");
  const char* home = getenv("HOME");
  const std::string saved_home = home == nullptr ? "" : home;
  unsetenv("HOME");
  setenv("TMPDIR", root_.c_str(), 1);
  LogCapture capture;
  const std::u16string path = LocalAppDataPath(u"Racer");
  setenv("HOME", saved_home.c_str(), 1);
  unsetenv("TMPDIR");
  EXPECT_EQ(fs::path(std::string(path.begin(), path.end())),
            root_ / "Vantor" / "Racer");
  EXPECT_TRUE(fs::is_directory(root_ / "Vantor" / "Racer"));
  EXPECT_THAT(capture.Take(),
              HasSubstr("] LocalAppDataPath: can't get %LocalAppData% "
                        "-2147467259, falling back to temp dir\n"));
}

TEST_F(ProcessSetupTest, CreateDirectoryReportsWhatBlocksIt) {
  std::ofstream(root_ / "file") << "x";
  LogCapture capture;
  const std::string blocked = (root_ / "file").string();
  EXPECT_FALSE(
      CreateDirectoryW(std::u16string(blocked.begin(), blocked.end())));
  const std::string existing = root_.string();
  EXPECT_TRUE(
      CreateDirectoryW(std::u16string(existing.begin(), existing.end())));
  EXPECT_THAT(capture.Take(),
              HasSubstr("] Error creating directory " + blocked + ": 267\n"));
}

}  // namespace
}  // namespace crash_reporter
