#include "absl/time/clock_interface.h"

#include <new>
#include <type_traits>

#include "absl/base/call_once.h"
#include "absl/time/clock.h"
#include "base/logging/log.h"
#include "platform/clock.h"

namespace absl {
namespace {

class RealTimeClock : public Clock {
 public:
  RealTimeClock() = default;
  // The instance lives in static storage that nothing destroys, so running
  // this means someone deleted the singleton or destroyed it by hand.
  ~RealTimeClock() override {
    LOG(FATAL) << "RealTimeClock should never be destroyed";
  }

  absl::Time TimeNow() override {
    return absl::FromUnixNanos(platform::SystemTimeNanos());
  }

  void Sleep(absl::Duration d) override { absl::SleepFor(d); }

  void SleepUntil(absl::Time wakeup_time) override {
    absl::Duration d = wakeup_time - TimeNow();
    if (d > absl::ZeroDuration()) absl::SleepFor(d);
  }

  bool AwaitWithDeadline(absl::Mutex* mu, const absl::Condition& cond,
                         absl::Time deadline) override {
    return mu->AwaitWithDeadline(cond, deadline);
  }
};

// Raw storage rather than a function-local static object: a static object
// would be destroyed at exit and its destructor is fatal.
alignas(RealTimeClock) unsigned char g_real_time_clock_storage[sizeof(
    RealTimeClock)];
absl::once_flag g_real_time_clock_once;
RealTimeClock* g_real_time_clock = nullptr;

}  // namespace

Clock::~Clock() = default;

Clock* Clock::RealTimeInstance() {
  absl::call_once(g_real_time_clock_once, [] {
    g_real_time_clock = new (g_real_time_clock_storage) RealTimeClock();
  });
  return g_real_time_clock;
}

}  // namespace absl
