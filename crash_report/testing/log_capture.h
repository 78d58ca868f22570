// What the crash kit logs during a test: turns its log on (standard error)
// and captures standard error until Take().
#ifndef CRASH_REPORT_TESTING_LOG_CAPTURE_H_
#define CRASH_REPORT_TESTING_LOG_CAPTURE_H_

#include <cstdint>
#include <string>

#include "gtest/gtest.h"
#include "mini_petrine/base/logging.h"

namespace crash_reporter {

class LogCapture {
 public:
  LogCapture() : saved_(logging::GetLogDestination()) {
    logging::SetLogDestination(logging::kLogToStderr);
    ::testing::internal::CaptureStderr();
  }
  ~LogCapture() {
    if (!taken_) ::testing::internal::GetCapturedStderr();
    logging::SetLogDestination(saved_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything logged since construction; once.
  std::string Take() {
    taken_ = true;
    return ::testing::internal::GetCapturedStderr();
  }

 private:
  uint32_t saved_;
  bool taken_ = false;
};

}  // namespace crash_reporter

#endif  // CRASH_REPORT_TESTING_LOG_CAPTURE_H_
