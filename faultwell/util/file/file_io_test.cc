/*
 * Exercises the file routines against real files, pipes and locks, checking both the results and
 * the exact log lines. The tests share a fixture with a temporary directory, and LogCapture
 * collects the messages logged while it is in scope, so where it is declared decides which calls
 * are covered. Handles are also used as plain descriptors, which lets the tests pass pipe ends to
 * the read routines and call write() directly. Lock behaviour is checked between two handles in
 * one process and between a parent and a forked child.
 */
#include "faultwell/util/file/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "faultwell/test/test_support.h"
#include "gtest/gtest.h"
#include "mini_petrine/base/logging.h"

namespace faultwell {
namespace {

using test::LogCapture;
using test::ReadBytes;
using test::WriteBytes;

// googletest builds a new fixture for each test, so short names such as "f" and "l" can be reused
// without clashing.
class FileIOTest : public testing::Test {
 protected:
  base::FilePath Path(const char* name) { return dir_.Child(name); }
  std::string Utf8(const char* name) { return dir_.Utf8(name); }

  test::ScopedTempDir dir_;
};

TEST_F(FileIOTest, WriteModesSelectTheDisposition) {
  // The old content begins with the bytes being written, so "newold" afterwards shows that the
  // file was overwritten from offset 0 and kept its tail. Truncation would leave "new", and
  // appending would leave "newoldnew".
  const struct {
    FileWriteMode mode;
    bool exists;
    bool opens;
    const char* content_after;  // after writing "new"
  } kCases[] = {
      {FileWriteMode::kOpenExisting, true, true, "newold"},
      {FileWriteMode::kOpenExisting, false, false, nullptr},
      {FileWriteMode::kOpenOrCreate, true, true, "newold"},
      {FileWriteMode::kOpenOrCreate, false, true, "new"},
      {FileWriteMode::kCreateOrTruncate, true, true, "new"},
      {FileWriteMode::kCreateOrTruncate, false, true, "new"},
      {FileWriteMode::kCreateNew, true, false, nullptr},
      {FileWriteMode::kCreateNew, false, true, "new"},
  };
  int index = 0;
  for (const auto& c : kCases) {
    // A separate name per case keeps a file made by one case from deciding whether the next one
    // finds its file there.
    const std::string name = "f" + std::to_string(index++);
    if (c.exists) WriteBytes(dir_.Utf8(name), "newold");
    LogCapture log;
    const FileHandle file = LoggingOpenFileForWrite(
        dir_.Child(name), c.mode, FilePermissions::kOwnerOnly);
    ASSERT_EQ(file != kInvalidFileHandle, c.opens) << name;
    if (!c.opens) {
      const auto messages = log.Messages();
      ASSERT_EQ(messages.size(), 1u);
      // rfind with position 0 can match only at the start, so this is a prefix test. The system
      // text after the colon differs between the missing file and the existing one and is left
      // open.
      EXPECT_EQ(messages[0].rfind("CreateFile " + dir_.Utf8(name) + ": ", 0),
                0u)
          << messages[0];
      continue;
    }
    EXPECT_TRUE(log.Messages().empty());
    ASSERT_TRUE(LoggingWriteFile(file, "new", 3));
    CheckedCloseFile(file);
    EXPECT_EQ(ReadBytes(dir_.Utf8(name)), c.content_after) << name;
  }
}

TEST_F(FileIOTest, CreatedFilesAreOwnerOnly) {
  // Asks for kWorldReadable on purpose: the mode checked below must be 0600 whatever permissions
  // are passed.
  const FileHandle file = LoggingOpenFileForReadAndWrite(
      Path("p"), FileWriteMode::kCreateNew, FilePermissions::kWorldReadable);
  ASSERT_NE(file, kInvalidFileHandle);
  CheckedCloseFile(file);
  struct stat st;
  ASSERT_EQ(stat(Utf8("p").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FileIOTest, OpenFailuresNameThePathAndTheError) {
  const std::string missing = Utf8("missing");
  const struct {
    const char* name;
    std::function<FileHandle()> open;
    std::string message;  // empty: silent
  } kCases[] = {
      {"read", [&] { return LoggingOpenFileForRead(Path("missing")); },
       "CreateFile " + missing + ": No such file or directory (2)"},
      {"read and write",
       [&] {
         return LoggingOpenFileForReadAndWrite(Path("missing"),
                                               FileWriteMode::kOpenExisting,
                                               FilePermissions::kOwnerOnly);
       },
       "CreateFile " + missing + ": No such file or directory (2)"},
      {"mode outside the enum",
       [&] {
         // 4 lies just past the last mode, kCreateNew = 3. Disposition turns it into 0, which the
         // system refuses as an invalid argument before the missing file matters.
         return LoggingOpenFileForWrite(Path("missing"),
                                        static_cast<FileWriteMode>(4),
                                        FilePermissions::kOwnerOnly);
       },
       "CreateFile " + missing + ": Invalid argument (87)"},
      {"silent",
       [&] {
         return OpenFileForReadAndWrite(Path("missing"),
                                        FileWriteMode::kOpenExisting,
                                        FilePermissions::kOwnerOnly);
       },
       ""},
      {"directory", [&] { return LoggingOpenFileForRead(dir_.path()); },
       "CreateFile " + dir_.Utf8() + ": Permission denied (5)"},
  };
  for (const auto& c : kCases) {
    LogCapture log;
    EXPECT_EQ(c.open(), kInvalidFileHandle) << c.name;
    const auto messages = log.Messages();
    if (c.message.empty()) {
      EXPECT_TRUE(messages.empty()) << c.name;
    } else {
      ASSERT_EQ(messages.size(), 1u) << c.name;
      EXPECT_EQ(messages[0], c.message);
    }
  }
  // None of the refused opens may have created the file as a side effect.
  EXPECT_FALSE(test::PathExists(missing));
}

TEST_F(FileIOTest, SeekAndTruncate) {
  WriteBytes(Utf8("f"), std::string(100, 'x'));
  const FileHandle file = LoggingOpenFileForReadAndWrite(
      Path("f"), FileWriteMode::kOpenExisting, FilePermissions::kOwnerOnly);
  ASSERT_NE(file, kInvalidFileHandle);
  EXPECT_EQ(LoggingSeekFile(file, 50, 0), 50);
  // Relative to the 50 set above, so 50 + 10 = 60; the next line reaches the same place from the
  // end, 100 - 40 = 60.
  EXPECT_EQ(LoggingSeekFile(file, 10, 1), 60);
  EXPECT_EQ(LoggingSeekFile(file, -40, 2), 60);
  EXPECT_EQ(LoggingSeekFile(file, 0, 2), 100);
  // Moves away from both ends before truncating. Had the cut been made at the current position, 50
  // bytes would remain.
  EXPECT_EQ(LoggingSeekFile(file, 50, 0), 50);
  ASSERT_TRUE(LoggingTruncateFile(file));
  // A move of 0 from the current position just reports it: truncating has left the handle at the
  // start.
  EXPECT_EQ(LoggingSeekFile(file, 0, 1), 0);
  CheckedCloseFile(file);
  EXPECT_EQ(ReadBytes(Utf8("f")), "");

  WriteBytes(Utf8("forty"), std::string(40, 'y'));
  const FileHandle forty = LoggingOpenFileForRead(Path("forty"));
  EXPECT_EQ(LoggingSeekFile(forty, 0, 2), 40);
  char byte;
  EXPECT_EQ(ReadFile(forty, &byte, 1), 0);  // at the end
  LogCapture log;
  // A position before the start is refused, and the result is -1 with a message naming the system
  // call.
  EXPECT_EQ(LoggingSeekFile(forty, -1, 0), -1);
  const auto messages = log.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("SetFilePointerEx: ", 0), 0u) << messages[0];
  CheckedCloseFile(forty);
}

TEST_F(FileIOTest, ReadsStopAtTheEndOfData) {
  // The same file is read both ways. A short file is a success with a smaller count for
  // ReadFileUpTo, but a logged failure for LoggingReadFully. The 40/40 row shows that reaching the
  // end exactly is not short.
  const struct {
    size_t file_size;
    size_t request;
    FileOperationResult up_to;
    bool fully;
  } kCases[] = {
      {60, 40, 40, true}, {20, 40, 20, false}, {0, 40, 0, false},
      {40, 40, 40, true}, {10, 16, 10, false},
  };
  for (const auto& c : kCases) {
    WriteBytes(Utf8("r"), std::string(c.file_size, 'r'));
    std::vector<char> buffer(c.request);
    FileHandle file = LoggingOpenFileForRead(Path("r"));
    EXPECT_EQ(ReadFileUpTo(file, buffer.data(), c.request), c.up_to);
    CheckedCloseFile(file);
    // Opened again so that the second read starts at offset 0 and not where the first one stopped.
    file = LoggingOpenFileForRead(Path("r"));
    LogCapture log;
    EXPECT_EQ(LoggingReadFully(file, buffer.data(), c.request), c.fully);
    const auto messages = log.Messages();
    CheckedCloseFile(file);
    if (c.fully) {
      EXPECT_TRUE(messages.empty());
    } else {
      ASSERT_EQ(messages.size(), 1u);
      // The observed count equals the file size, because a row that fails has asked for more than
      // the file holds.
      EXPECT_EQ(messages[0], "ReadExactly: expected " +
                                 std::to_string(c.request) + ", observed " +
                                 std::to_string(c.file_size));
    }
  }
}

TEST_F(FileIOTest, ReadFailuresAreMinusOneAndLoggedOnlyWhereAsked) {
  // Opened for writing alone, so the reads below are refused by the system although the file has
  // data.
  const FileHandle file = LoggingOpenFileForWrite(
      Path("w"), FileWriteMode::kCreateNew, FilePermissions::kOwnerOnly);
  ASSERT_TRUE(LoggingWriteFile(file, "abc", 3));
  char buffer[8];
  {
    LogCapture log;
    // Fails on the first read and gives -1, not 0, so a caller can tell failure from an empty
    // file.
    EXPECT_EQ(ReadFileUpTo(file, buffer, sizeof(buffer)), -1);
    EXPECT_EQ(ReadFile(file, buffer, sizeof(buffer)), -1);
    EXPECT_TRUE(log.Messages().empty());
  }
  LogCapture log;
  EXPECT_EQ(LoggingReadFileUpTo(file, buffer, sizeof(buffer)), -1);
  EXPECT_EQ(log.Messages(),
            std::vector<std::string>{"ReadFile: Bad file descriptor (6)"});
  CheckedCloseFile(file);
}

TEST_F(FileIOTest, APipeWhoseWriterIsGoneEndsTheData) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "hello", 5), 5);
  // Closed before reading. With the writer still open, the read after the 5 bytes would wait for
  // more data instead of seeing the end.
  close(fds[1]);
  char buffer[16];
  // The loop asks for 16 bytes, gets 5, asks for the other 11 and gets 0, which ends it with a
  // total of 5.
  EXPECT_EQ(ReadFileUpTo(fds[0], buffer, sizeof(buffer)), 5);
  EXPECT_EQ(ReadFile(fds[0], buffer, sizeof(buffer)), 0);
  close(fds[0]);
}

TEST_F(FileIOTest, WriteFailureIsLoggedWithTheSystemError) {
  WriteBytes(Utf8("ro"), "x");
  const FileHandle file = LoggingOpenFileForRead(Path("ro"));
  LogCapture log;
  EXPECT_FALSE(LoggingWriteFile(file, "abc", 3));
  EXPECT_EQ(log.Messages(),
            std::vector<std::string>{"WriteFile: Bad file descriptor (6)"});
  CheckedCloseFile(file);
  // The refused write must leave the content as it was.
  EXPECT_EQ(ReadBytes(Utf8("ro")), "x");
}

TEST_F(FileIOTest, LocksBelongToTheHandle) {
  WriteBytes(Utf8("l"), "");
  auto open = [&] {
    return LoggingOpenFileForReadAndWrite(
        Path("l"), FileWriteMode::kOpenExisting, FilePermissions::kOwnerOnly);
  };
  // Two opens of one file give two separate lock owners, even inside a single process.
  const FileHandle a = open();
  const FileHandle b = open();
  LogCapture log;
  ASSERT_EQ(
      LoggingLockFile(a, FileLocking::kShared, FileLockingBlocking::kBlocking),
      FileLockingResult::kSuccess);
  EXPECT_EQ(LoggingLockFile(b, FileLocking::kShared,
                            FileLockingBlocking::kNonBlocking),
            FileLockingResult::kSuccess);
  ASSERT_TRUE(LoggingUnlockFile(b));
  // b has given up its own shared lock, so what stands in the way is the one a still holds.
  EXPECT_EQ(LoggingLockFile(b, FileLocking::kExclusive,
                            FileLockingBlocking::kNonBlocking),
            FileLockingResult::kWouldBlock);
  ASSERT_TRUE(LoggingUnlockFile(a));
  EXPECT_EQ(LoggingLockFile(b, FileLocking::kExclusive,
                            FileLockingBlocking::kNonBlocking),
            FileLockingResult::kSuccess);
  // The roles are now reversed: b's exclusive lock keeps out even a shared request.
  EXPECT_EQ(LoggingLockFile(a, FileLocking::kShared,
                            FileLockingBlocking::kNonBlocking),
            FileLockingResult::kWouldBlock);
  EXPECT_TRUE(log.Messages().empty());  // kWouldBlock is silent
  CheckedCloseFile(b);                  // closing releases the lock
  EXPECT_EQ(LoggingLockFile(a, FileLocking::kExclusive,
                            FileLockingBlocking::kNonBlocking),
            FileLockingResult::kSuccess);
  CheckedCloseFile(a);
}

TEST_F(FileIOTest, ABlockingLockWaitsForAnotherProcess) {
  WriteBytes(Utf8("l"), "");
  test::ForkedChild child([&](test::ForkedChild& self) {
    // Opened inside the child, after the fork, so parent and child do not share a handle and their
    // locks can conflict.
    const FileHandle file = LoggingOpenFileForReadAndWrite(
        Path("l"), FileWriteMode::kOpenExisting, FilePermissions::kOwnerOnly);
    const bool locked = LoggingLockFile(file, FileLocking::kExclusive,
                                        FileLockingBlocking::kBlocking) ==
                        FileLockingResult::kSuccess;
    // Tells the parent how locking went before it tries its own lock; without this the parent
    // might get there first.
    self.Ready(locked ? 'L' : 'E');
    self.WaitUntilReleased();
    // Written under the lock: the parent must see it once its lock is in.
    (void)!write(file, "child", 5);
    return locked ? 0 : 1;
  });
  ASSERT_EQ(child.WaitUntilReady(), 'L');
  const FileHandle file = LoggingOpenFileForReadAndWrite(
      Path("l"), FileWriteMode::kOpenExisting, FilePermissions::kOwnerOnly);
  // A non-blocking try proves that the child still holds its lock; otherwise the blocking call
  // below might succeed without waiting.
  EXPECT_EQ(LoggingLockFile(file, FileLocking::kShared,
                            FileLockingBlocking::kNonBlocking),
            FileLockingResult::kWouldBlock);
  child.Release();
  // The child never unlocks explicitly. Its lock goes when its handle is closed at process exit,
  // which comes after the write, so this call returns with the data in place.
  EXPECT_EQ(LoggingLockFile(file, FileLocking::kShared,
                            FileLockingBlocking::kBlocking),
            FileLockingResult::kSuccess);
  char buffer[8];
  EXPECT_EQ(ReadFileUpTo(file, buffer, sizeof(buffer)), 5);
  EXPECT_EQ(child.Wait(), 0);
  CheckedCloseFile(file);
}

TEST_F(FileIOTest, FailuresOnABadHandle) {
  LogCapture log;
  EXPECT_EQ(LoggingLockFile(kInvalidFileHandle, FileLocking::kShared,
                            FileLockingBlocking::kBlocking),
            FileLockingResult::kError);
  EXPECT_FALSE(LoggingUnlockFile(kInvalidFileHandle));
  // Truncating seeks first, so its message names SetFilePointerEx and SetEndOfFile is never
  // reached.
  EXPECT_FALSE(LoggingTruncateFile(kInvalidFileHandle));
  EXPECT_FALSE(LoggingCloseFile(kInvalidFileHandle));
  EXPECT_EQ(log.Messages(), (std::vector<std::string>{
                                "LockFileEx: Bad file descriptor (6)",
                                "UnlockFileEx: Bad file descriptor (6)",
                                "SetFilePointerEx: Bad file descriptor (6)",
                                "CloseHandle: Bad file descriptor (6)"}));
}

using FileIODeathTest = FileIOTest;

TEST_F(FileIODeathTest, ProgrammingErrorsEndTheProcess) {
  // In this style the child runs the test binary afresh up to the death statement, instead of
  // continuing from a fork of the current process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // EXPECT_DEATH matches its pattern against the child's stderr, so the log must go there.
  logging::SetLogDestination(logging::kLogToStderr);
  // The pattern spans two lines: the close logs its own failure first, then the CHECK ends the
  // process.
  EXPECT_DEATH(CheckedCloseFile(kInvalidFileHandle),
               R"(CloseHandle: Bad file descriptor \(6\)
.*Check failed: LoggingCloseFile\(file\)\. )");
  WriteBytes(Utf8("f"), "x");
  const FileHandle file = LoggingOpenFileForRead(Path("f"));
  // 3 is the first whence beyond the three accepted values.
  EXPECT_DEATH(LoggingSeekFile(file, 0, 3), R"(\] NOTREACHED hit\. )");
  CheckedCloseFile(file);
}

}  // namespace
}  // namespace faultwell
