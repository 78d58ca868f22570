// Test helper: the lines logged while a capture lives.
//
//   base_testing::ScopedLogCapture capture;  // or (kError) for errors only
//   DoSomething();
//   EXPECT_THAT(capture.Tagged(), Contains("E Unknown flag type 'float'"));
//   EXPECT_EQ(capture.ErrorsContaining("for account with ID: 7"), 1);
#ifndef BASE_TESTING_LOG_CAPTURE_H_
#define BASE_TESTING_LOG_CAPTURE_H_

#include <string>
#include <vector>

#include "absl/base/log_severity.h"
#include "absl/base/thread_annotations.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "base/logging/log.h"

namespace base_testing {

// One captured line.
struct LoggedLine {
  absl::LogSeverity severity;
  std::string file;  // base name of the file that logged it
  int line;
  std::string text;              // the message alone
  std::string text_with_prefix;  // prefix, message and line feed
};

// Collects every line at `min_severity` or above logged (from any thread)
// while it is alive.
class ScopedLogCapture : public base_logging::LogSink {
 public:
  explicit ScopedLogCapture(
      absl::LogSeverityAtLeast min_severity = absl::LogSeverityAtLeast::kInfo)
      : min_severity_(min_severity) {
    base_logging::AddLogSink(this);
  }
  // A capture that is not registered: it sees only what is sent to it as a
  // sink of its own (a status builder's OnlyOutputToSink, SendToSink).
  struct Unregistered {};
  explicit ScopedLogCapture(Unregistered)
      : min_severity_(absl::LogSeverityAtLeast::kInfo) {}
  ~ScopedLogCapture() override { base_logging::RemoveLogSink(this); }
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  void Send(const base_logging::LogEntry& entry) override {
    if (entry.severity < min_severity_) return;
    absl::MutexLock lock(&mu_);
    lines_.push_back({entry.severity, std::string(entry.file), entry.line,
                      std::string(entry.text),
                      std::string(entry.text_with_prefix)});
  }

  std::vector<LoggedLine> Lines() const {
    absl::MutexLock lock(&mu_);
    return lines_;
  }

  // The messages alone.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const LoggedLine& line : Lines()) texts.push_back(line.text);
    return texts;
  }

  // "<severity letter> <message>" for each line, e.g. "E Unknown flag".
  std::vector<std::string> Tagged() const {
    static const char kLetters[] = "IWEF";
    std::vector<std::string> tagged;
    for (const LoggedLine& line : Lines()) {
      tagged.push_back(absl::StrCat(
          std::string(1, kLetters[static_cast<int>(line.severity) & 3]), " ",
          line.text));
    }
    return tagged;
  }

  // How many ERROR lines contain `part`.
  int ErrorsContaining(absl::string_view part) const {
    int n = 0;
    for (const LoggedLine& line : Lines()) {
      if (line.severity == absl::LogSeverity::kError &&
          absl::StrContains(line.text, part)) {
        ++n;
      }
    }
    return n;
  }

  // How many lines at `severity` are exactly `text`.
  int LinesEqual(absl::LogSeverity severity, absl::string_view text) const {
    int n = 0;
    for (const LoggedLine& line : Lines()) {
      if (line.severity == severity && line.text == text) ++n;
    }
    return n;
  }

 private:
  const absl::LogSeverityAtLeast min_severity_;
  mutable absl::Mutex mu_;
  std::vector<LoggedLine> lines_ ABSL_GUARDED_BY(mu_);
};

}  // namespace base_testing

#endif  // BASE_TESTING_LOG_CAPTURE_H_
