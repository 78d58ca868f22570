// Captures the network layer's log entries while it lives, for tests.
//
// Entries are kept as the default writer prints them ("WARNING [file:line]
// text"). Worker threads may log while a test reads, so reads take a lock of
// their own besides the log mutex that Write runs under.
#ifndef TESSEL_NET_TESTING_LOG_CAPTURE_H_
#define TESSEL_NET_TESTING_LOG_CAPTURE_H_

#include <string>
#include <vector>

#include "absl/strings/str_join.h"
#include "absl/synchronization/mutex.h"
#include "tessel/base/logging.h"
#include "tessel/base/setting.h"

namespace tessel {
namespace net {

class LogCapture : public port::LogEntryWriter {
 public:
  LogCapture() : previous_(tessel::base::SetLogEntryWriter(this)) {}
  ~LogCapture() override { tessel::base::SetLogEntryWriter(previous_); }

  void Write(int severity, const std::string& message) override {
    absl::MutexLock lock(&mu_);
    lines_.push_back(std::string(tessel::base::LogSeverityName(severity)) +
                     " " + message);
  }

  std::vector<std::string> Lines() const {
    absl::MutexLock lock(&mu_);
    return lines_;
  }
  std::string Text() const { return absl::StrJoin(Lines(), "\n"); }

 private:
  port::LogEntryWriter* previous_;
  mutable absl::Mutex mu_;
  std::vector<std::string> lines_;
};

// Sets the registered setting `name` from text, as the registry does.
inline bool SetManagerSetting(const std::string& name,
                              const std::string& text) {
  tessel::base::SettingBase* setting =
      tessel::base::SettingManager::GetInstance()->FindSetting(name);
  return setting != nullptr && setting->ValueFromText(text);
}

}  // namespace net
}  // namespace tessel

#endif  // TESSEL_NET_TESTING_LOG_CAPTURE_H_
