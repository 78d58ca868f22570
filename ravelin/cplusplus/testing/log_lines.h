// The upload client's tests check what it logs at ERROR.
#ifndef RAVELIN_CPLUSPLUS_TESTING_LOG_LINES_H_
#define RAVELIN_CPLUSPLUS_TESTING_LOG_LINES_H_

#include <string>
#include <vector>

#include "absl/base/log_severity.h"
#include "base/testing/log_capture.h"

namespace orrery_ravelin {
namespace testing {

// The messages of the ERROR lines `capture` has seen, in order.
inline std::vector<std::string> Errors(
    const base_testing::ScopedLogCapture& capture) {
  std::vector<std::string> errors;
  for (const base_testing::LoggedLine& line : capture.Lines()) {
    if (line.severity == absl::LogSeverity::kError) errors.push_back(line.text);
  }
  return errors;
}

}  // namespace testing
}  // namespace orrery_ravelin

#endif  // RAVELIN_CPLUSPLUS_TESTING_LOG_LINES_H_
