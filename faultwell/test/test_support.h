// Helpers for the crash kit's tests: a temporary directory that removes
// itself, and the message texts of the kit's log lines read from standard
// error (the logging destination the kit uses once registered).
#ifndef FAULTWELL_TEST_TEST_SUPPORT_H_
#define FAULTWELL_TEST_TEST_SUPPORT_H_

#include <functional>
#include <string>
#include <vector>

#include "mini_petrine/base/file_path.h"

namespace faultwell {
namespace test {

// A fresh directory under the system's temporary directory, removed with
// everything in it on destruction.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  ~ScopedTempDir();

  const base::FilePath& path() const { return path_; }
  // path() joined with `name`, as UTF-8.
  std::string Utf8(const std::string& name = std::string()) const;
  base::FilePath Child(const std::string& name) const;

 private:
  base::FilePath path_;
};

// Writes `bytes` to `path`, creating or replacing it.
void WriteBytes(const std::string& path, const std::string& bytes);
// The whole file; empty when it cannot be read.
std::string ReadBytes(const std::string& path);
bool PathExists(const std::string& path);

// A child process started with fork that runs `body` and exits with its
// result. The child says it is ready with Ready(state); the parent reads that
// state with WaitUntilReady(), lets the child go on with Release(), and
// reaps it with Wait(), which gives the child's exit code.
class ForkedChild {
 public:
  explicit ForkedChild(std::function<int(ForkedChild& child)> body);
  ~ForkedChild();

  // In the child.
  void Ready(char state);
  void WaitUntilReleased();

  // In the parent.
  char WaitUntilReady();
  void Release();
  int Wait();

 private:
  int to_parent_[2] = {-1, -1};
  int to_child_[2] = {-1, -1};
  int pid_ = -1;
};

// Waits until some process or thread is blocked waiting for a whole-file
// lock on `path` (as the kernel's lock table shows it); false when none
// shows up within 30 seconds.
bool WaitForLockWaiter(const std::string& path);

// Sets the kit's log destination to standard error and captures it until
// Messages() is called.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  // The text after "] " of each ERROR-or-worse line written since the
  // capture started, without its line feed; the capture stops.
  std::vector<std::string> Messages();
  // The raw text written since the capture started; the capture stops.
  std::string Text();

 private:
  bool capturing_ = true;
  uint32_t saved_destination_;
};

}  // namespace test
}  // namespace faultwell

#endif  // FAULTWELL_TEST_TEST_SUPPORT_H_
