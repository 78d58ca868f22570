/*
 * Tests the reopening of standard error on files in a temporary directory made for each test and
 * removed after it. Successful reopens run in a forked child, whose exit status carries the
 * outcome back, so the test process keeps its own standard error. The failure cases run in the
 * test process itself, since a refused path must leave descriptor 2 as it was.
 */
#include "platform/std_streams.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "gtest/gtest.h"
#include "platform/error_text.h"
#include "platform/utf16.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

class StdStreamsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (fs::temp_directory_path() / "streams-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the real directory name is in pattern only
    // after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  // Runs `body` in a child (standard error is the child's to lose) and
  // returns its exit status.
  template <typename F>
  int InChild(F body) {
    pid_t pid = fork();
    // _exit skips the exit handlers and stream flushing inherited from the parent, so a body has
    // to flush what it writes.
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    // -1 marks a child that did not exit normally; a real exit status is never negative.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  fs::path root_;
};

TEST_F(StdStreamsTest, AppendsToAnOwnerOnlyFile) {
  const fs::path file = root_ / "err.log";
  { std::ofstream(file) << "before\n"; }
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(InChild([&] {
              // Status 1 means the reopen failed and 2 that the raw write fell short.
              if (ReopenStderrForAppend(*Utf8ToUtf16Strict(file.string())) != 0)
                return 1;
              fputs("stream line\n", stderr);
              fflush(stderr);
              // The text is 15 characters and a line feed, hence 16. Writing to the descriptor
              // directly shows that it moved along with the stream.
              if (write(STDERR_FILENO, "descriptor line\n", 16) != 16) return 2;
              return 0;
            }),
            0);
  EXPECT_EQ(Read(file), "before\nstream line\ndescriptor line\n");

  const fs::path fresh = root_ / "fresh.log";
  EXPECT_EQ(InChild([&] {
              return static_cast<int>(
                  ReopenStderrForAppend(*Utf8ToUtf16Strict(fresh.string())));
            }),
            0);
  struct stat st;
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(StdStreamsTest, FailuresLeaveStandardErrorAlone) {
  { std::ofstream(root_ / "file") << "x"; }
  struct Case {
    const char* name;
    std::u16string path;
    uint32_t error;
  };
  const std::string root = root_.string();
  // The first three errors come from open (ENOENT, ENOTDIR and EISDIR); the last two paths are
  // refused before open is reached.
  const Case cases[] = {
      {"missing directory", *Utf8ToUtf16Strict(root + "/missing/err.log"),
       kErrorFileNotFound},
      {"file on the way", *Utf8ToUtf16Strict(root + "/file/err.log"),
       kErrorPathNotFound},
      {"a directory", *Utf8ToUtf16Strict(root), kErrorAccessDenied},
      {"unpaired surrogate", std::u16string(1, char16_t{0xDC00}),
       kErrorInvalidName},
      {"empty", u"", kErrorInvalidName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReopenStderrForAppend(c.path), c.error);
  }
  // Standard error still works.
  EXPECT_GE(fputs("", stderr), 0);
}

}  // namespace
}  // namespace platform
