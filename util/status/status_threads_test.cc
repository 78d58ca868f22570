// The status library's process-wide state under concurrent use: the log-site
// tables of the builder and the error-space registry.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "absl/status/status.h"
#include "base/logging/log.h"
#include "gtest/gtest.h"
#include "util/status/error_space.h"
#include "util/status/status_builder.h"

namespace util {
namespace {

// Send can run on several logging threads at once; the atomic counter keeps increments from being
// lost.
class CountingSink : public base_logging::LogSink {
 public:
  void Send(const base_logging::LogEntry&) override { ++count; }
  std::atomic<int> count{0};
};

class ThreadSpace final : public ErrorSpace {
 public:
  explicit ThreadSpace(std::string name) : name_(std::move(name)) {}
  std::string SpaceName() const override { return name_; }
  std::string String(int code) const override { return "t"; }
  absl::StatusCode CanonicalCode(int) const override {
    return absl::StatusCode::kInternal;
  }

 private:
  std::string name_;
};

// The function-local static is built once even under concurrent first calls, and the object is
// never deleted, so pointers held by the registry stay valid. Repeated calls return the same
// pointer, which lets the test compare identity.
const ErrorSpace* ThreadSpaceA() {
  static ThreadSpace* space = new ThreadSpace("thread::A");
  return space;
}
const ErrorSpace* ThreadSpaceB() {
  static ThreadSpace* space = new ThreadSpace("thread::B");
  return space;
}

// The threads share two log sites. 4*250 = 1000 passes give 1000/10 = 100 lines from the first and
// one from the second. Counting per thread would also give 4*25 = 100 at the first, but four at
// the hourly one, making 104.
TEST(StatusThreadsTest, EveryNCountsAreExactAcrossThreads) {
  CountingSink sink;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&sink] {
      for (int i = 0; i < kPerThread; ++i) {
        StatusBuilder(absl::InternalError("x"))
            .LogEveryN(absl::LogSeverity::kInfo, 10)
            .OnlyOutputToSink(&sink)
            .LogAndDiscard();
        StatusBuilder(absl::InternalError("y"))
            .LogEvery(absl::LogSeverity::kInfo, absl::Hours(1))
            .OnlyOutputToSink(&sink)
            .LogAndDiscard();
      }
    });
  }
  // Joining first makes the count final and keeps the sink alive while threads hold a reference to
  // it.
  for (std::thread& thread : threads) thread.join();
  // 1000 conversions at the every-10th site, and one line in the hour.
  EXPECT_EQ(sink.count.load(), 100 + 1);
}

TEST(StatusThreadsTest, RegistryLookupsDuringRegistration) {
  std::atomic<bool> stop{false};
  std::thread reader([&stop] {
    while (!stop.load()) {
      // The Posix space has to be registered before the reader starts, as null is not accepted
      // here.
      EXPECT_EQ(ErrorSpace::Find("util::PosixErrorSpace"), PosixErrorSpace());
      const ErrorSpace* a = ErrorSpace::Find("thread::A");
      // Null is allowed because the lookup may come before the registration; a non-null result
      // must already be the final object.
      EXPECT_TRUE(a == nullptr || a == ThreadSpaceA());
    }
  });
  EXPECT_TRUE(ErrorSpace::Register(&ThreadSpaceA));
  EXPECT_TRUE(ErrorSpace::Register(&ThreadSpaceB));
  stop.store(true);
  reader.join();
  // With the reader joined and both registrations done, null is no longer acceptable.
  EXPECT_EQ(ErrorSpace::Find("thread::A"), ThreadSpaceA());
  EXPECT_EQ(ErrorSpace::Find("thread::B"), ThreadSpaceB());
}

}  // namespace
}  // namespace util
