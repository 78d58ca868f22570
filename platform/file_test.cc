/*
 * Runs the file layer against a real file system, with one throwaway directory under /tmp for each
 * test. The fixture makes that directory before a test and deletes it afterwards; in between, Path
 * builds names inside it and Make fills files through the layer itself. A failing call is checked
 * twice, by its return value and then by GetLastError, and nothing may come between the two
 * because another call could replace the thread's number. Several tests walk a table of cases in
 * order against the same directory, so earlier rows can leave files that later checks use.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include "gtest/gtest.h"
#include "platform/error_text.h"

namespace platform {
namespace {

class FileTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/platform_file_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    // The tests leave subdirectories, links and a FIFO behind, hence a recursive removal. rm
    // deletes a symbolic link without following it. The quotes hold because the generated name has
    // no quote in it.
    const std::string command = "rm -rf '" + root_ + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }
  std::string Path(const std::string& name) { return root_ + "/" + name; }
  // An existing file of that name is emptied first. A failed ASSERT here returns from Make only,
  // so the calling test goes on and fails at its own checks.
  void Make(const std::string& name, const std::string& bytes) {
    const NativeFile file =
        CreateFile(Path(name), kGenericWrite, kCreateAlways, 0);
    ASSERT_NE(file, kInvalidFile);
    uint32_t written;
    ASSERT_TRUE(WriteFile(file, bytes.data(), bytes.size(), &written));
    ASSERT_EQ(written, bytes.size());
    ASSERT_TRUE(CloseFile(file));
  }

  std::string root_;
};

TEST_F(FileTest, DispositionsAndTheirErrors) {
  Make("exists", "x");
  const struct {
    const char* name;
    uint32_t disposition;
    uint32_t error;  // 0: opens
  } kCases[] = {
      {"exists", kCreateNew, kErrorFileExists},
      {"new1", kCreateNew, 0},
      {"exists", kOpenExisting, 0},
      {"missing", kOpenExisting, kErrorFileNotFound},
      {"dir/missing", kOpenAlways, kErrorFileNotFound},
      {"exists", kOpenAlways, 0},
      {"new2", kCreateAlways, 0},
      {"exists", 0, kErrorInvalidParameter},
      {"exists", 5, kErrorInvalidParameter},
  };
  for (const auto& c : kCases) {
    // Clears the number an earlier row left, so a call that fails without setting one cannot pass
    // on a stale match.
    SetLastError(0);
    const NativeFile file = CreateFile(
        Path(c.name), kGenericRead | kGenericWrite, c.disposition, 0);
    if (c.error == 0) {
      EXPECT_NE(file, kInvalidFile) << c.name << " " << c.disposition;
      EXPECT_TRUE(CloseFile(file));
    } else {
      EXPECT_EQ(file, kInvalidFile) << c.name << " " << c.disposition;
      EXPECT_EQ(GetLastError(), c.error) << c.name << " " << c.disposition;
    }
  }
  struct stat st;
  ASSERT_EQ(stat(Path("new1").c_str(), &st), 0);
  // A umask can only take bits away: a file created 0666 would show 0644 under the common umask
  // 022 and fail here.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Descriptors are not inherited by programs the process starts.
  const NativeFile file =
      CreateFile(Path("exists"), kGenericRead, kOpenExisting, 0);
  EXPECT_TRUE(fcntl(file, F_GETFD) & FD_CLOEXEC);
  CloseFile(file);
}

TEST_F(FileTest, DirectoriesOpenOnlyWithBackupSemantics) {
  EXPECT_EQ(CreateFile(root_, kGenericRead, kOpenExisting, 0), kInvalidFile);
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  const NativeFile dir =
      CreateFile(root_, kGenericRead, kOpenExisting, kFlagBackupSemantics);
  ASSERT_NE(dir, kInvalidFile);
  uint64_t filetime = 0;
  EXPECT_TRUE(GetFileLastWriteTime(dir, &filetime));
  // This is the FILETIME of 1 January 1970: 11644473600 seconds after 1601, times 10000000. A Unix
  // time merely scaled to 100-ns units, without that offset, would stay below it.
  EXPECT_GT(filetime, 116444736000000000ull);
  CloseFile(dir);
}

TEST_F(FileTest, OpeningAFifoDoesNotWaitForAWriter) {
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  const NativeFile file =
      CreateFile(Path("fifo"), kGenericRead, kOpenExisting, 0);
  ASSERT_NE(file, kInvalidFile);
  char byte;
  // Starts at 1 so that the 0 expected below must come from ReadFile. With no writer on the FIFO,
  // the read reports the end of data instead of waiting.
  uint32_t count = 1;
  EXPECT_TRUE(ReadFile(file, &byte, 1, &count));
  EXPECT_EQ(count, 0u);
  CloseFile(file);
}

TEST_F(FileTest, SeekTruncateReadWrite) {
  Make("f", "0123456789");
  const NativeFile file =
      CreateFile(Path("f"), kGenericRead | kGenericWrite, kOpenExisting, 0);
  int64_t position = -1;
  ASSERT_TRUE(SeekFile(file, 0, kFileEnd, &position));
  EXPECT_EQ(position, 10);
  ASSERT_TRUE(SeekFile(file, 4, kFileBegin, &position));
  // Cuts the file to "0123" and leaves the position at 4. Going back 2 gives position 2, so a
  // request for 16 bytes returns just the "23" that remains.
  ASSERT_TRUE(SetEndOfFile(file));
  ASSERT_TRUE(SeekFile(file, -2, kFileCurrent, &position));
  EXPECT_EQ(position, 2);
  char buffer[16];
  uint32_t count;
  ASSERT_TRUE(ReadFile(file, buffer, sizeof(buffer), &count));
  EXPECT_EQ(std::string(buffer, count), "23");
  // The read left the position at 4, so this would land at -96. The next call tries 3, the first
  // value past the known origins 0 to 2.
  EXPECT_FALSE(SeekFile(file, -100, kFileCurrent, &position));
  EXPECT_EQ(GetLastError(), kErrorNegativeSeek);
  EXPECT_FALSE(SeekFile(file, 0, 3, &position));
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  CloseFile(file);
  // Closing twice gives a reliable error only while nothing opens a file in between, since the
  // system hands out freed descriptor numbers again.
  EXPECT_FALSE(CloseFile(file));
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
}

TEST_F(FileTest, LocksConflictAcrossHandlesAndProcesses) {
  Make("l", "");
  // Two separate opens give two lock owners even within one process. A duplicated descriptor would
  // share the first one's lock and never conflict with it.
  const NativeFile a =
      CreateFile(Path("l"), kGenericRead | kGenericWrite, kOpenExisting, 0);
  const NativeFile b =
      CreateFile(Path("l"), kGenericRead | kGenericWrite, kOpenExisting, 0);
  ASSERT_TRUE(LockFile(a, true, false));
  // Must fail immediately: a waiting request would hang the test, as this same thread holds the
  // lock it would wait for.
  EXPECT_FALSE(LockFile(b, false, true));
  EXPECT_EQ(GetLastError(), kErrorLockViolation);
  // The lock belongs to the handle, so another process sees it too.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child opens the file anew because its inherited copy of `a` shares the parent's lock and
    // would not be refused.
    const NativeFile c = CreateFile(Path("l"), kGenericRead, kOpenExisting, 0);
    const bool refused =
        !LockFile(c, false, true) && GetLastError() == kErrorLockViolation;
    // The verdict travels as the exit status, since a failed expectation in the child would not
    // reach the parent's results. _exit also skips the exit handlers and buffered output copied
    // from the parent.
    _exit(refused ? 0 : 1);
  }
  int status;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The child's exit closed its copy of `a` but did not drop the lock, which lasts until it is
  // released or the last copy is closed.
  ASSERT_TRUE(UnlockFile(a));
  EXPECT_TRUE(LockFile(b, false, true));
  EXPECT_TRUE(LockFile(a, false, true));  // shared with shared
  CloseFile(a);
  CloseFile(b);
}

TEST_F(FileTest, AttributesAndLinks) {
  Make("file", "12345");
  ASSERT_TRUE(CreateDirectory(Path("dir")));
  // Link targets are resolved from the directory holding the link, so these short names stay
  // inside the test's own directory.
  ASSERT_EQ(symlink("dir", Path("dir_link").c_str()), 0);
  ASSERT_EQ(symlink("file", Path("file_link").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", Path("dangling").c_str()), 0);
  // Each row is checked through both GetFileAttributes and FindFirstFile, which have to agree. The
  // dangling link has no directory bit because there is no target to supply one.
  const struct {
    const char* name;
    uint32_t attributes;
  } kCases[] = {
      {"file", kAttributeNormal},
      {"dir", kAttributeDirectory},
      {"dir_link", kAttributeDirectory | kAttributeReparsePoint},
      {"file_link", kAttributeReparsePoint},
      {"dangling", kAttributeReparsePoint},
      {"missing", kInvalidFileAttributes},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(GetFileAttributes(Path(c.name)), c.attributes) << c.name;
    FindData data;
    const SearchHandle search = FindFirstFile(Path(c.name), &data);
    if (c.attributes == kInvalidFileAttributes) {
      EXPECT_EQ(search, nullptr);
      EXPECT_EQ(GetLastError(), kErrorFileNotFound);
      continue;
    }
    ASSERT_NE(search, nullptr) << c.name;
    EXPECT_EQ(data.name, c.name);
    EXPECT_EQ(data.attributes, c.attributes) << c.name;
    EXPECT_EQ(data.reparse_tag, (c.attributes & kAttributeReparsePoint)
                                    ? kReparseTagSymlink
                                    : 0u);
    FindData next;
    EXPECT_FALSE(FindNextFile(search, &next));
    EXPECT_EQ(GetLastError(), kErrorNoMoreFiles);
    EXPECT_TRUE(FindClose(search));
  }
  uint64_t size = 0;
  EXPECT_TRUE(GetFileSizeByPath(Path("file_link"), &size));
  // The target holds "12345". The link's own size would be 4, the length of the text "file", so 5
  // proves that the link was followed.
  EXPECT_EQ(size, 5u);
  struct stat st;
  ASSERT_EQ(stat(Path("dir").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(FileTest, ListingADirectory) {
  Make("a", "");
  ASSERT_TRUE(CreateDirectory(Path("sub")));
  // The system's listing order is not fixed, so the names are compared as a set.
  std::set<std::string> names;
  FindData data;
  const SearchHandle search = FindFirstFile(root_ + "/*", &data);
  ASSERT_NE(search, nullptr);
  // FindFirstFile has already delivered an entry, so it is stored before the search advances; a
  // plain while loop would lose it.
  do {
    names.insert(data.name);
  } while (FindNextFile(search, &data));
  EXPECT_EQ(GetLastError(), kErrorNoMoreFiles);
  EXPECT_TRUE(FindClose(search));
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "a", "sub"}));
  // With a "*" pattern the part before it must be a directory: a missing one gives 3 rather than
  // 2, and a regular file gives 267.
  EXPECT_EQ(FindFirstFile(Path("missing/*"), &data), nullptr);
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);
  EXPECT_EQ(FindFirstFile(Path("a/*"), &data), nullptr);
  EXPECT_EQ(GetLastError(), kErrorDirectory);
}

TEST_F(FileTest, RemovalErrors) {
  Make("file", "");
  ASSERT_TRUE(CreateDirectory(Path("dir")));
  Make("dir/inner", "");
  ASSERT_EQ(symlink("dir", Path("dir_link").c_str()), 0);
  // Every row is meant to fail and so leave the tree as it was, which lets the rows share it. The
  // function pointers let one loop drive three different calls.
  const struct {
    const char* what;
    bool (*remove)(const std::string&);
    const char* name;
    uint32_t error;
  } kCases[] = {
      {"create existing", CreateDirectory, "dir", kErrorAlreadyExists},
      {"create below missing", CreateDirectory, "no/dir", kErrorPathNotFound},
      {"delete a directory", DeleteFile, "dir", kErrorAccessDenied},
      {"delete missing", DeleteFile, "missing", kErrorFileNotFound},
      {"remove non-empty", RemoveDirectory, "dir", kErrorDirNotEmpty},
      {"remove a file", RemoveDirectory, "file", kErrorDirectory},
  };
  for (const auto& c : kCases) {
    SetLastError(0);
    EXPECT_FALSE(c.remove(Path(c.name))) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  EXPECT_TRUE(RemoveDirectory(Path("dir_link")));  // the link only
  EXPECT_EQ(GetFileAttributes(Path("dir")), kAttributeDirectory);
  // Once its only entry is gone the same directory can be removed, so the earlier refusal came
  // from its contents.
  EXPECT_TRUE(DeleteFile(Path("dir/inner")));
  EXPECT_TRUE(RemoveDirectory(Path("dir")));
}

}  // namespace
}  // namespace platform
