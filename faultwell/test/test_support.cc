/*
 * Gives tests scratch directories, whole-file reads and writes, a forked child that moves in step
 * with its parent, a probe for blocked file locks, and captured log output. The directory, child
 * and log helpers are scope-bound: their destructors delete the tree, release and reap the child,
 * or restore the log destination. Parent and child meet through two pipes, one byte per signal, in
 * the order Ready, WaitUntilReady, Release.
 */
#include "faultwell/test/test_support.h"

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "gtest/gtest.h"
#include "mini_petrine/base/logging.h"
#include "mini_petrine/base/utf_string_conversions.h"

namespace faultwell {
namespace test {
namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  // A nonzero return would stop the walk, so an entry that cannot be removed does not keep the
  // rest from being tried.
  return 0;
}

}  // namespace

ScopedTempDir::ScopedTempDir() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") +
                        "/faultwell_test_XXXXXX";
  // mkdtemp replaces the X characters in place, so pattern holds the real directory name
  // afterwards.
  char* made = mkdtemp(pattern.data());
  if (made == nullptr) ADD_FAILURE() << "mkdtemp " << pattern;
  path_ = base::FilePath(base::UTF8ToUTF16(pattern));
}

ScopedTempDir::~ScopedTempDir() {
  // Directories made read-only by a test must be emptied too.
  nftw(
      Utf8().c_str(),
      [](const char* path, const struct stat* st, int type, struct FTW*) {
        if (type == FTW_D) chmod(path, 0700);
        return 0;
      },
      16, FTW_PHYS);
  // FTW_DEPTH visits contents before their directory, since remove() takes only empty directories.
  // FTW_PHYS keeps both walks from following symbolic links out of the tree.
  nftw(Utf8().c_str(), &RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string ScopedTempDir::Utf8(const std::string& name) const {
  const std::string root = base::UTF16ToUTF8(path_.value());
  return name.empty() ? root : root + "/" + name;
}

base::FilePath ScopedTempDir::Child(const std::string& name) const {
  return path_.Append(base::UTF8ToUTF16(name));
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool PathExists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

ForkedChild::ForkedChild(std::function<int(ForkedChild& child)> body) {
  if (pipe(to_parent_) != 0 || pipe(to_child_) != 0) {
    ADD_FAILURE() << "pipe";
    return;
  }
  pid_ = fork();
  if (pid_ < 0) ADD_FAILURE() << "fork";
  // The child never returns from this constructor: _exit ends it with the body's result, without
  // running the test program's exit handlers or destructors.
  if (pid_ == 0) _exit(body(*this));
}

ForkedChild::~ForkedChild() {
  Wait();
  for (int fd : {to_parent_[0], to_parent_[1], to_child_[0], to_child_[1]}) {
    if (fd >= 0) close(fd);
  }
}

void ForkedChild::Ready(char state) { (void)!write(to_parent_[1], &state, 1); }

void ForkedChild::WaitUntilReleased() {
  char go;
  (void)!read(to_child_[0], &go, 1);
}

char ForkedChild::WaitUntilReady() {
  char state = '\0';
  if (read(to_parent_[0], &state, 1) != 1) ADD_FAILURE() << "child gone";
  return state;
}

// The byte stays in the pipe, so a release sent before the child starts waiting is not lost. This
// process also keeps the read end open, so writing after the child has exited raises no SIGPIPE.
void ForkedChild::Release() { (void)!write(to_child_[1], "g", 1); }

int ForkedChild::Wait() {
  if (pid_ <= 0) return -1;
  Release();  // a child still waiting must not keep the test waiting
  int status = 0;
  const pid_t pid = pid_;
  // Cleared before waiting, so a second call, such as the destructor's after an explicit Wait(),
  // returns -1 at once.
  pid_ = -1;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // An exit code of 3 gives 3; death by SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool WaitForLockWaiter(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  // Lines of /proc/locks name the file as "major:minor:inode"; a blocked
  // request is shown with "->".
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  for (int attempt = 0; attempt < 30000; ++attempt) {
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
      // The colon and space around the inode demand a whole-number match: ":123 " is not found in
      // ":1234 " or ":5123 ".
      if (line.find("->") != std::string::npos &&
          line.find(inode) != std::string::npos) {
        return true;
      }
    }
    usleep(1000);
  }
  return false;
}

LogCapture::LogCapture() : saved_destination_(logging::GetLogDestination()) {
  logging::SetLogDestination(logging::kLogToStderr);
  testing::internal::CaptureStderr();
}

LogCapture::~LogCapture() {
  // Ends a capture that nobody read, because gtest permits just one stderr capture at a time.
  if (capturing_) testing::internal::GetCapturedStderr();
  logging::SetLogDestination(saved_destination_);
}

std::string LogCapture::Text() {
  if (!capturing_) return std::string();
  capturing_ = false;
  return testing::internal::GetCapturedStderr();
}

std::vector<std::string> LogCapture::Messages() {
  const std::string text = Text();
  std::vector<std::string> messages;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const bool error_or_worse = line.find(":ERROR ") != std::string::npos ||
                                line.find(":FATAL ") != std::string::npos;
    // "[1:ERROR a.cc(2)] disk full" yields "disk full". Lines without the bracketed prefix,
    // including later lines of a multi-line message, are dropped.
    const auto end = line.find("] ");
    if (line.empty() || line[0] != '[' || end == std::string::npos ||
        !error_or_worse) {
      continue;
    }
    messages.push_back(line.substr(end + 2));
  }
  return messages;
}

}  // namespace test
}  // namespace faultwell
