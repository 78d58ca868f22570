// Collects the log lines written while it lives, for tests that check what
// the upload client logs.
#ifndef RAVELIN_CPLUSPLUS_TESTING_LOG_LINES_H_
#define RAVELIN_CPLUSPLUS_TESTING_LOG_LINES_H_

#include <string>
#include <vector>

#include "absl/base/log_severity.h"
#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "base/logging/log.h"

namespace orrery_ravelin {
namespace testing {

class LogLines : public base_logging::LogSink {
 public:
  LogLines() { base_logging::AddLogSink(this); }
  ~LogLines() override { base_logging::RemoveLogSink(this); }

  void Send(const base_logging::LogEntry& entry) override {
    absl::MutexLock lock(&mu_);
    if (entry.severity >= absl::LogSeverity::kError) {
      errors_.emplace_back(entry.text);
    }
  }

  // The texts of the lines at ERROR or above, in order.
  std::vector<std::string> Errors() {
    absl::MutexLock lock(&mu_);
    return errors_;
  }

 private:
  absl::Mutex mu_;
  std::vector<std::string> errors_ ABSL_GUARDED_BY(mu_);
};

}  // namespace testing
}  // namespace orrery_ravelin

#endif  // RAVELIN_CPLUSPLUS_TESTING_LOG_LINES_H_
