// A log entry writer for tests: keeps every entry while it is installed.
#ifndef TESSEL_BASE_TESTING_CAPTURING_WRITER_H_
#define TESSEL_BASE_TESTING_CAPTURING_WRITER_H_

#include <string>
#include <vector>

#include "tessel/base/logging.h"

namespace tessel {
namespace base {
namespace testing {

struct LogEntry {
  int severity;
  std::string message;
};

// Installs itself for its lifetime. Write runs under the log mutex, so the
// entries need no lock of their own; read them after the writers are done.
class CapturingWriter : public port::LogEntryWriter {
 public:
  CapturingWriter() : previous_(SetLogEntryWriter(this)) {}
  ~CapturingWriter() override { SetLogEntryWriter(previous_); }

  void Write(int severity, const std::string& message) override {
    entries.push_back({severity, message});
  }

  std::vector<std::string> Messages() const {
    std::vector<std::string> messages;
    for (const LogEntry& entry : entries) messages.push_back(entry.message);
    return messages;
  }

  std::vector<LogEntry> entries;

 private:
  port::LogEntryWriter* previous_;
};

}  // namespace testing
}  // namespace base
}  // namespace tessel

#endif  // TESSEL_BASE_TESTING_CAPTURING_WRITER_H_
