/*
 * Exercises process creation, handles, memory access and termination against real processes: the
 * helper program named by PROCESS_CHILD, the test process itself, and a forked child. The fixture
 * gives each test a new directory and a report path, which the tests pass to the helper as its
 * first argument. A test starts the helper, waits for it to end, and may then parse the report,
 * which is complete only after that wait. Command-line splitting is checked separately from a
 * table.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace platform {
namespace {

struct SplitCase {
  const char16_t* line;
  std::vector<std::u16string> args;
};

TEST(SplitCommandLineTest, WindowsParserRules) {
  // Worked case: seven backslashes before a quote are 2*3+1, so they give three backslashes and a
  // literal quote, and the next quote closes the argument. An empty line still yields one
  // argument, the empty program name.
  const SplitCase cases[] = {
      {u"prog", {u"prog"}},
      {u"prog a b", {u"prog", u"a", u"b"}},
      {u"prog  a\t\tb ", {u"prog", u"a", u"b"}},
      {u"\"C:\\Program Files\\h.exe\" x", {u"C:\\Program Files\\h.exe", u"x"}},
      // The program name takes backslashes literally, even before a quote.
      {u"\"C:\\dir\\\" x", {u"C:\\dir\\", u"x"}},
      {u"prog \"a b\"", {u"prog", u"a b"}},
      {u"prog \"\"", {u"prog", u""}},
      {u"prog a\\\\b", {u"prog", u"a\\\\b"}},
      {u"prog \"a\\\\\"", {u"prog", u"a\\"}},
      {u"prog \\\"a", {u"prog", u"\"a"}},
      {u"prog \"\\\\\\\\\\\\\\\"\"", {u"prog", u"\\\\\\\""}},
      {u"prog \"--annotation=k=v w\"", {u"prog", u"--annotation=k=v w"}},
      {u"prog a\"b c\"d", {u"prog", u"ab cd"}},
      {u"prog \"a\"\"b\"", {u"prog", u"a\"b"}},
      {u"prog a\rb", {u"prog", u"a\rb"}},
      {u"", {u""}},
  };
  for (const SplitCase& c : cases) {
    // The message narrows each UTF-16 unit to a char, which loses nothing because the table is
    // ASCII.
    EXPECT_EQ(SplitCommandLine(c.line), c.args)
        << std::string(c.line,
                       c.line + std::char_traits<char16_t>::length(c.line))
               .c_str();
  }
}

// Widens byte by byte without decoding UTF-8, so it is right only for ASCII text.
std::u16string U16(const std::string& s) {
  return std::u16string(s.begin(), s.end());
}

// A file that cannot be opened gives an empty string, which ReadReport then rejects because it has
// no newline.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class ProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/process_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    out_ = dir_ + "/out";
  }
  void TearDown() override {
    unlink(out_.c_str());
    // rmdir removes only an empty directory, so a test that creates other files must delete them
    // itself.
    rmdir(dir_.c_str());
  }
  // Arguments and descriptor numbers that the child reported.
  void ReadReport(std::vector<std::string>* args, std::vector<int>* fds) {
    std::string text = ReadAll(out_);
    // Searching from the end keeps a newline inside an argument from being taken for the separator
    // before the descriptor list.
    size_t newline = text.rfind('\n');
    ASSERT_NE(newline, std::string::npos);
    std::string arg;
    for (size_t i = 0; i < newline; ++i) {
      // Each argument ends with a NUL, so an empty one is still counted: "a b", NUL, NUL gives "a
      // b" and "".
      if (text[i] == '\0') {
        args->push_back(arg);
        arg.clear();
      } else {
        arg.push_back(text[i]);
      }
    }
    std::stringstream list(text.substr(newline + 1));
    std::string item;
    while (std::getline(list, item, ',')) fds->push_back(std::stoi(item));
    std::sort(fds->begin(), fds->end());
  }
  std::string dir_;
  std::string out_;
};

TEST_F(ProcessTest, ChildKeepsExactlyTheListedDescriptorsAndSeesItsArguments) {
  int listed = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int unlisted =
      open("/dev/null", O_RDONLY);  // inheritable by default, still closed
  // Asks for the lowest free number from 40 up, leaving a gap that shows the child keeps the
  // numbers instead of packing them together.
  int listed_high = fcntl(listed, F_DUPFD_CLOEXEC, 40);
  // With 0, 1 and 2 taken by the standard streams, the expected list below has no duplicates.
  ASSERT_GE(listed, 3);
  const std::u16string line =
      u"\"" + U16(PROCESS_CHILD) + u"\" " + U16(out_) + u" \"a b\" \\\"q \"\"";
  SpawnedProcess child;
  uint32_t error = 99;
  ASSERT_TRUE(CreateProcess(U16(PROCESS_CHILD), line, {listed, listed_high},
                            &child, &error))
      << error;
  ProcessExit exit;
  ASSERT_TRUE(WaitForChildProcess(child.pidfd, 30000, &exit));
  EXPECT_TRUE(exit.exited);
  // A nonzero status differs from the default in ProcessExit, so it shows that the code was really
  // carried over.
  EXPECT_EQ(exit.code, 7);
  std::vector<std::string> args;
  std::vector<int> fds;
  ReadReport(&args, &fds);
  EXPECT_EQ(args,
            (std::vector<std::string>{PROCESS_CHILD, out_, "a b", "\"q", ""}));
  std::vector<int> expected{0, 1, 2, listed, listed_high};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(fds, expected);
  // The parent's own descriptors are left as they were.
  EXPECT_EQ(fcntl(listed, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  for (int fd : {listed, unlisted, listed_high, child.pidfd}) close(fd);
}

TEST_F(ProcessTest, WithoutApplicationNameTheFirstArgumentIsRun) {
  // The path is unquoted, so it must contain no space or tab, or the program name would end there.
  const std::u16string line = U16(PROCESS_CHILD) + u" " + U16(out_);
  SpawnedProcess child;
  uint32_t error;
  ASSERT_TRUE(CreateProcess(u"", line, {}, &child, &error)) << error;
  ProcessExit exit;
  ASSERT_TRUE(WaitForChildProcess(child.pidfd, 30000, &exit));
  EXPECT_EQ(exit.code, 7);
  close(child.pidfd);
}

TEST_F(ProcessTest, ProgramsThatCannotRun) {
  const std::string text_file = dir_ + "/script";
  {
    // The inner scope closes the stream before the exec attempts; Linux refuses to run a file that
    // is still open for writing.
    std::ofstream f(text_file);
    f << "not a program\n";
  }
  struct Case {
    std::string program;
    mode_t mode;
    uint32_t error;
  } cases[] = {
      {dir_ + "/missing", 0, kProcessNotFound},
      {text_file, 0644, kProcessAccessDenied},
      {text_file, 0755, kProcessBadExecutable},
  };
  for (const Case& c : cases) {
    // Mode 0 marks the missing file. With 0644 the execute bit is absent, so access is denied;
    // 0755 gets past that check and fails on the content.
    if (c.mode != 0) chmod(c.program.c_str(), c.mode);
    SpawnedProcess child;
    uint32_t error = 0;
    EXPECT_FALSE(
        CreateProcess(U16(c.program), U16(c.program), {}, &child, &error))
        << c.program;
    EXPECT_EQ(error, c.error) << c.program << " mode " << c.mode;
  }
  unlink(text_file.c_str());
}

TEST_F(ProcessTest, TerminateByHandleKillsAndHandleGivesThePid) {
  SpawnedProcess child;
  uint32_t error;
  ASSERT_TRUE(CreateProcess(U16(PROCESS_CHILD),
                            U16(PROCESS_CHILD) + u" " + U16(out_) + u" wait",
                            {}, &child, &error));
  // Asked before the wait, since the handle no longer yields an id once the process has ended.
  EXPECT_EQ(ProcessIdOfHandle(child.pidfd), child.pid);
  ASSERT_TRUE(TerminateProcessByHandle(child.pidfd, &error));
  ProcessExit exit;
  ASSERT_TRUE(WaitForChildProcess(child.pidfd, 30000, &exit));
  // Holds only if the helper was still running when the signal was sent.
  EXPECT_FALSE(exit.exited);
  EXPECT_EQ(exit.code, SIGKILL);
  close(child.pidfd);
}

TEST(ProcessHandleTest, OwnHandleMemoryAndDescriptors) {
  uint32_t error;
  int self = OpenCurrentProcess(&error);
  ASSERT_GE(self, 0);
  EXPECT_EQ(fcntl(self, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  EXPECT_EQ(ProcessIdOfHandle(self), getpid());
  int not_a_process = open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(ProcessIdOfHandle(not_a_process), -1);

  // Memory reads and writes through the kernel's cross-process calls.
  static char source[32] = "read me across the boundary";
  char copy[32] = {};
  size_t done;
  ASSERT_TRUE(ReadProcessMemory(getpid(), reinterpret_cast<uintptr_t>(source),
                                copy, sizeof(copy), &done, &error));
  EXPECT_EQ(done, sizeof(copy));
  EXPECT_STREQ(copy, source);
  ASSERT_TRUE(WriteProcessMemory(getpid(), reinterpret_cast<uintptr_t>(source),
                                 "W", 1, &done, &error));
  EXPECT_EQ(source[0], 'W');

  // A range that runs into an unmapped page is a partial copy.
  const long page = sysconf(_SC_PAGESIZE);
  char* two = static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE,
                                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(two, MAP_FAILED);
  // Unmapping the second page guarantees a hole directly after the first.
  munmap(two + page, page);
  std::vector<char> big(2 * page);
  // Starts 8 bytes before the hole and asks for 16, so exactly 8 can be read.
  EXPECT_FALSE(ReadProcessMemory(getpid(),
                                 reinterpret_cast<uintptr_t>(two + page - 8),
                                 big.data(), 16, &done, &error));
  EXPECT_EQ(error, kProcessPartialCopy);
  EXPECT_EQ(done, 8u);
  // Nothing is mapped at address 0, and a read that gets no bytes reports the same error as a
  // partial one.
  EXPECT_FALSE(ReadProcessMemory(getpid(), 0, big.data(), 16, &done, &error));
  EXPECT_EQ(error, kProcessPartialCopy);
  munmap(two, page);

  // A descriptor taken out of a process refers to the same open file.
  int copy_fd = DuplicateDescriptorFromProcess(self, not_a_process, &error);
  ASSERT_GE(copy_fd, 0) << error;
  EXPECT_NE(copy_fd, not_a_process);
  EXPECT_EQ(fcntl(copy_fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  struct stat a, b;
  fstat(copy_fd, &a);
  fstat(not_a_process, &b);
  EXPECT_EQ(a.st_ino, b.st_ino);
  // Two causes share one error: a valid process without that descriptor, and a handle that is not
  // a process.
  EXPECT_LT(DuplicateDescriptorFromProcess(self, 9999, &error), 0);
  EXPECT_EQ(error, kProcessInvalidHandle);
  EXPECT_LT(DuplicateDescriptorFromProcess(not_a_process, 0, &error), 0);
  EXPECT_EQ(error, kProcessInvalidHandle);
  EXPECT_TRUE(AllowMemoryReadsBy(getppid()));
  for (int fd : {self, not_a_process, copy_fd}) close(fd);
}

TEST(ProcessHandleTest, ExitCodeKeepsItsLowByte) {
  // The expected statuses are 0x01, 0 and 0x05.
  for (uint32_t code : {0xFFFF7001u, 0x00000000u, 0xC0000005u}) {
    pid_t pid = fork();
    // The child must not return from this call, or it would carry on with the loop and the
    // remaining tests.
    if (pid == 0) TerminateCurrentProcess(code);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(code & 0xFF));
  }
}

}  // namespace
}  // namespace platform
