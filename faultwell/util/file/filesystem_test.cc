/*
 * Runs the filesystem routines against real files, directories and symbolic links made with POSIX
 * calls in a temporary directory. SetUp builds the same small tree for each fixture test, and the
 * tests compare results as well as captured log lines, including the text and number of the system
 * error. The time conversion is checked apart, on fixed values. The removal test depends on its
 * own order, as later steps use the tree that earlier ones left.
 */
#include "faultwell/util/file/filesystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "faultwell/test/test_support.h"
#include "gtest/gtest.h"

namespace faultwell {
namespace {

using test::LogCapture;
using test::WriteBytes;

// A directory with a file, a subdirectory and links to both.
class FilesystemTest : public testing::Test {
 protected:
  void SetUp() override {
    // The sizes 7 and 5, and 11 added later, have distinct sums, so a wrong total hints at which
    // files were counted.
    WriteBytes(dir_.Utf8("file"), std::string(7, 'f'));
    ASSERT_EQ(mkdir(dir_.Utf8("sub").c_str(), 0700), 0);
    WriteBytes(dir_.Utf8("sub/inner"), std::string(5, 'i'));
    ASSERT_EQ(symlink("file", dir_.Utf8("file_link").c_str()), 0);
    ASSERT_EQ(symlink("sub", dir_.Utf8("dir_link").c_str()), 0);
  }

  base::FilePath Path(const std::string& name) { return dir_.Child(name); }

  test::ScopedTempDir dir_;
};

TEST_F(FilesystemTest, KindsOfEntries) {
  const struct {
    const char* name;
    bool directory;
    bool directory_or_link;
    bool regular;
    bool link;
  } kCases[] = {
      {"file", false, false, true, false},
      {"sub", true, true, false, false},
      {"file_link", false, false, false, true},
      {"dir_link", false, true, false, true},
  };
  LogCapture log;
  for (const auto& c : kCases) {
    EXPECT_EQ(IsDirectory(Path(c.name), false), c.directory) << c.name;
    EXPECT_EQ(IsDirectory(Path(c.name), true), c.directory_or_link) << c.name;
    EXPECT_EQ(IsRegularFile(Path(c.name)), c.regular) << c.name;
    EXPECT_EQ(IsSymbolicLink(Path(c.name)), c.link) << c.name;
  }
  // Answering false for an entry that exists is not a failure and logs nothing.
  EXPECT_TRUE(log.Messages().empty());
}

TEST_F(FilesystemTest, MissingPathsAreLoggedAndFalse) {
  const std::string missing = dir_.Utf8("missing");
  const std::string text = ": No such file or directory (2)";
  LogCapture log;
  EXPECT_FALSE(IsRegularFile(Path("missing")));
  EXPECT_FALSE(IsDirectory(Path("missing"), true));
  EXPECT_EQ(GetFileSize(Path("missing")), 0u);
  EXPECT_FALSE(IsSymbolicLink(Path("missing")));
  // Three lines come from the attribute query, as GetFileSize stops at IsRegularFile and never
  // reaches its own size call; IsSymbolicLink searches instead and so names another function.
  EXPECT_EQ(log.Messages(),
            (std::vector<std::string>{"GetFileAttributes " + missing + text,
                                      "GetFileAttributes " + missing + text,
                                      "GetFileAttributes " + missing + text,
                                      "FindFirstFileEx " + missing + text}));
}

TEST_F(FilesystemTest, SizesCountRegularFilesOnly) {
  EXPECT_EQ(GetFileSize(Path("file")), 7u);
  EXPECT_EQ(GetFileSize(Path("sub")), 0u);
  EXPECT_EQ(GetFileSize(Path("file_link")), 0u);
  ASSERT_EQ(mkdir(dir_.Utf8("sub/deeper").c_str(), 0700), 0);
  WriteBytes(dir_.Utf8("sub/deeper/x"), std::string(11, 'x'));
  // The link into "sub" is not followed, so nothing counts twice.
  EXPECT_EQ(DirectorySize(dir_.path()), 7u + 5u + 11u);
  EXPECT_EQ(DirectorySize(Path("sub")), 5u + 11u);
  // The starting directory may not be a link either.
  EXPECT_EQ(DirectorySize(Path("dir_link")), 0u);
  EXPECT_EQ(DirectorySize(Path("file")), 0u);
}

TEST_F(FilesystemTest, ModificationTimeOfTheEntryItself) {
  // utimensat takes the access time first, then the modification time. Only the second has 500 ns,
  // so reading the wrong one would show, and 500 ns is exactly five FILETIME units.
  const struct timespec y2k[2] = {{946684800, 0}, {946684800, 500}};
  ASSERT_EQ(utimensat(AT_FDCWD, dir_.Utf8("file").c_str(), y2k, 0), 0);
  const struct timespec later[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, dir_.Utf8("sub").c_str(), later, 0), 0);
  // Without AT_SYMLINK_NOFOLLOW this would change the time of file and spoil its case below.
  ASSERT_EQ(utimensat(AT_FDCWD, dir_.Utf8("file_link").c_str(), later,
                      AT_SYMLINK_NOFOLLOW),
            0);
  const struct {
    const char* name;
    time_t seconds;
    long nanoseconds;
  } kCases[] = {
      {"file", 946684800, 500},
      {"sub", 1000000000, 0},
      {"file_link", 1000000000, 0},  // the link, not its target
  };
  for (const auto& c : kCases) {
    timespec mtime = {};
    ASSERT_TRUE(FileModificationTime(Path(c.name), &mtime)) << c.name;
    EXPECT_EQ(mtime.tv_sec, c.seconds) << c.name;
    EXPECT_EQ(mtime.tv_nsec, c.nanoseconds) << c.name;
  }
  LogCapture log;
  timespec mtime;
  EXPECT_FALSE(FileModificationTime(Path("missing"), &mtime));
  const auto messages = log.Messages();
  ASSERT_FALSE(messages.empty());
  // Only the last line is compared, because the IsDirectory call inside logs a GetFileAttributes
  // line first.
  EXPECT_EQ(messages.back(), "CreateFile " + dir_.Utf8("missing") +
                                 ": No such file or directory (2)");
}

TEST(FiletimeTest, ConvertsFrom1601) {
  // The rows are the 1970 epoch, a whole second, one unit past it, and the last unit of that
  // second: 9999999 units of 100 ns are 999999900 ns.
  const struct {
    uint64_t filetime;
    time_t seconds;
    long nanoseconds;
  } kCases[] = {
      {116444736000000000ull, 0, 0},
      {125911584000000000ull, 946684800, 0},
      {125911584000000001ull, 946684800, 100},
      {125911584009999999ull, 946684800, 999999900},
  };
  for (const auto& c : kCases) {
    const timespec ts = FiletimeToTimespec(c.filetime);
    EXPECT_EQ(ts.tv_sec, c.seconds) << c.filetime;
    EXPECT_EQ(ts.tv_nsec, c.nanoseconds) << c.filetime;
  }
}

TEST_F(FilesystemTest, Removal) {
  LogCapture log;
  // A link to a directory goes as the link; the directory stays.
  EXPECT_TRUE(LoggingRemoveFile(Path("dir_link")));
  EXPECT_FALSE(test::PathExists(dir_.Utf8("dir_link")));
  EXPECT_TRUE(test::PathExists(dir_.Utf8("sub/inner")));
  EXPECT_TRUE(LoggingRemoveFile(Path("file_link")));
  EXPECT_TRUE(test::PathExists(dir_.Utf8("file")));
  EXPECT_TRUE(log.Messages().empty());

  // sub still holds inner, so it cannot go as a directory, nor as a file. file is not a link, so
  // its message comes from RemoveDirectory and carries a system error.
  const struct {
    const char* name;
    std::function<bool(const base::FilePath&)> remove;
    std::string message;
  } kFailures[] = {
      {"sub", LoggingRemoveFile, ": Permission denied (5)"},
      {"sub", LoggingRemoveDirectory, ": Directory not empty (145)"},
      {"missing", LoggingRemoveFile, ": No such file or directory (2)"},
      {"file", LoggingRemoveDirectory, ": Not a directory (267)"},
  };
  for (const auto& c : kFailures) {
    LogCapture failure;
    EXPECT_FALSE(c.remove(Path(c.name))) << c.name;
    const auto messages = failure.Messages();
    ASSERT_FALSE(messages.empty()) << c.name;
    // Everything up to the first space is the name of the failing call, which differs between rows
    // and is cut off before comparing.
    const std::string expected_tail = dir_.Utf8(c.name) + c.message;
    EXPECT_EQ(messages.back().substr(messages.back().find(' ') + 1),
              expected_tail);
  }
  {
    LogCapture failure;
    EXPECT_FALSE(LoggingRemoveFile(Path("sub")));
    EXPECT_EQ(failure.Messages().back(),
              "DeleteFile " + dir_.Utf8("sub") + ": Permission denied (5)");
  }
  // The first removal above took dir_link away, so it is made again.
  ASSERT_EQ(symlink("sub", dir_.Utf8("dir_link").c_str()), 0);
  {
    LogCapture failure;
    EXPECT_FALSE(LoggingRemoveDirectory(Path("dir_link")));
    // The refusal comes before any removal is tried, so the message has no system error.
    EXPECT_EQ(
        failure.Messages(),
        std::vector<std::string>{"Not a directory " + dir_.Utf8("dir_link")});
  }
  EXPECT_TRUE(LoggingRemoveFile(Path("sub/inner")));
  EXPECT_TRUE(LoggingRemoveDirectory(Path("sub")));
  EXPECT_FALSE(test::PathExists(dir_.Utf8("sub")));
}

}  // namespace
}  // namespace faultwell
