// Collects the ERROR lines logged while it lives, for tests of the texts
// that the boolean forms of the aggregators log.
#ifndef SUMORA_AGGREGATION_INTERNAL_ERROR_LINES_H_
#define SUMORA_AGGREGATION_INTERNAL_ERROR_LINES_H_

#include <string>
#include <vector>

#include "absl/base/log_severity.h"
#include "base/logging/log.h"

namespace sumora {
namespace aggregation {
namespace internal {

class ErrorLines : public base_logging::LogSink {
 public:
  ErrorLines() { base_logging::AddLogSink(this); }
  ~ErrorLines() override { base_logging::RemoveLogSink(this); }
  ErrorLines(const ErrorLines&) = delete;
  ErrorLines& operator=(const ErrorLines&) = delete;

  void Send(const base_logging::LogEntry& entry) override {
    if (entry.severity == absl::LogSeverity::kError) {
      lines.emplace_back(entry.text);
    }
  }

  // The message texts, without the prefix.
  std::vector<std::string> lines;
};

}  // namespace internal
}  // namespace aggregation
}  // namespace sumora

#endif  // SUMORA_AGGREGATION_INTERNAL_ERROR_LINES_H_
