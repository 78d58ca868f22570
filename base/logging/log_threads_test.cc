// Logging from several threads while sinks come and go.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "base/logging/log.h"
#include "gtest/gtest.h"

namespace base_logging {
namespace {

// Counts what it is sent; a send after removal would touch a freed sink,
// which the sanitizer builds report.
class CountingSink : public LogSink {
 public:
  void Send(const LogEntry& entry) override {
    if (entry.text == "tick") ++count;
  }
  int count = 0;  // sends are serialised: no lock needed
};

TEST(LogThreadsTest, SinksComeAndGoWhileOthersLog) {
  const absl::LogSeverityAtLeast saved = StderrThreshold();
  SetStderrThreshold(absl::LogSeverityAtLeast::kInfinity);
  CountingSink steady;
  AddLogSink(&steady);

  constexpr int kLoggers = 4;
  constexpr int kPerLogger = 500;
  std::atomic<bool> done{false};
  std::thread churn([&done] {
    while (!done.load()) {
      auto sink = std::make_unique<CountingSink>();
      AddLogSink(sink.get());
      RemoveLogSink(sink.get());
    }
  });
  std::vector<std::thread> loggers;
  for (int t = 0; t < kLoggers; ++t) {
    loggers.emplace_back([] {
      for (int i = 0; i < kPerLogger; ++i) LOG(INFO) << "tick";
    });
  }
  for (std::thread& logger : loggers) logger.join();
  done.store(true);
  churn.join();
  RemoveLogSink(&steady);
  SetStderrThreshold(saved);

  EXPECT_EQ(steady.count, kLoggers * kPerLogger);
}

}  // namespace
}  // namespace base_logging
