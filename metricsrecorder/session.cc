/*
 * Draws random session ids and converts between raw steady-clock readings and durations. Generate
 * holds the shared generator's lock while RandomString cuts 64-bit draws into letters, so
 * concurrent callers do not use the generator at the same time. Elapsed time and shifted readings
 * are computed as absl durations, whose range is wider than int64 nanoseconds, so neither
 * calculation wraps around.
 */
#include "metricsrecorder/session.h"

#include <limits>
#include <mutex>
#include <utility>

#include "absl/random/random.h"

namespace orrery {
namespace games {
namespace metricsrecorder {
namespace {

constexpr absl::string_view kSessionIdAlphabet = "abcdefghijklmnopqrstuvwxyz";

// The generator session ids draw from: created on first use, never
// destroyed (sessions may start during exit), draws serialized by a lock
// since sessions start on any host thread.
struct SessionIdBitGenerator {
  std::mutex mu;
  absl::BitGen bits;  // guarded by mu
};

SessionIdBitGenerator& SharedGenerator() {
  static SessionIdBitGenerator* const generator = new SessionIdBitGenerator();
  return *generator;
}

}  // namespace

Session::Session(absl::string_view id, absl::Time start_time,
                 int64_t steady_start,
                 std::unique_ptr<orrery_corvane::SessionInvariants> invariants)
    : id_(id),
      start_time_(start_time),
      steady_start_(steady_start),
      invariants_(invariants != nullptr
                      ? std::move(invariants)
                      : std::make_unique<orrery_corvane::SessionInvariants>()) {
}

std::unique_ptr<orrery_corvane::SessionInvariants>
Session::ReleaseInvariants() {
  return std::move(invariants_);
}

absl::Duration Session::TimeSinceStart(int64_t steady_now) const {
  // Subtracting the raw int64 readings could overflow when their signs differ, so each becomes a
  // duration first.
  return absl::Nanoseconds(steady_now) - absl::Nanoseconds(steady_start_);
}

std::string BaseSessionIdGenerator::Generate() {
  SessionIdBitGenerator& shared = SharedGenerator();
  std::lock_guard<std::mutex> lock(shared.mu);
  return RandomString(kIdLength, kSessionIdAlphabet, shared.bits);
}

std::string RandomString(size_t length, absl::string_view alphabet,
                         absl::BitGenRef generator) {
  std::string result;
  if (alphabet.empty()) return result;
  result.reserve(length);
  if (alphabet.size() == 1) {
    result.assign(length, alphabet[0]);
    return result;
  }
  // For 26 letters the loop ends at 5 bits, since 2^4 = 16 is too few and 2^5 = 32 is enough; a
  // draw then holds 12 groups and the mask is 31.
  int bits = 1;
  while (bits < 64 && (uint64_t{1} << bits) < alphabet.size()) ++bits;
  const int groups = 64 / bits;
  const uint64_t mask = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
  while (result.size() < length) {
    uint64_t draw = generator();
    for (int i = 0; i < groups && result.size() < length; ++i) {
      const uint64_t group = draw & mask;
      if (group < alphabet.size()) result.push_back(alphabet[group]);
      // Shifting a 64-bit value by 64 is undefined, so that width clears the draw instead.
      draw = bits == 64 ? 0 : draw >> bits;
    }
  }
  return result;
}

int64_t SteadyTimePlus(int64_t steady, absl::Duration d) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const absl::Duration sum = absl::Nanoseconds(steady) + d;
  // Infinite durations also satisfy one of these two comparisons, so the conversion below sees
  // only sums strictly inside the int64 range.
  if (sum >= absl::Nanoseconds(kMax)) return kMax;
  if (sum <= absl::Nanoseconds(kMin)) return kMin;
  // Whole nanoseconds, truncated toward zero.
  return absl::ToInt64Nanoseconds(sum);
}

}  // namespace metricsrecorder
}  // namespace games
}  // namespace orrery
