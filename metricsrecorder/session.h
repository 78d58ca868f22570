// Sessions and session ids.
//
// Every record belongs to a session: a span of recording with its own random
// id, its wall-clock and steady start times, and the machine facts that hold
// for it (`SessionInvariants`). A recorder holds exactly one current session
// and replaces it when the host starts a new one. Queued items store their
// time since the start of the session current when they were recorded; each
// batch names the session current when it is built.
//
//   BaseSessionIdGenerator ids;
//   Session session(ids.Generate(), clock->TimeNow(), steady->SteadyNow(),
//                   std::make_unique<orrery_corvane::SessionInvariants>());
//   absl::Duration since = session.TimeSinceStart(steady->SteadyNow());
#ifndef METRICSRECORDER_SESSION_H_
#define METRICSRECORDER_SESSION_H_

#include <cstdint>
#include <memory>
#include <string>

#include "absl/random/bit_gen_ref.h"
#include "absl/strings/string_view.h"
#include "absl/time/time.h"
#include "proto/corvane_records.pb.h"

namespace orrery {
namespace games {
namespace metricsrecorder {

class Session {
 public:
  // A null `invariants` starts the session with empty invariants.
  Session(absl::string_view id, absl::Time start_time, int64_t steady_start,
          std::unique_ptr<orrery_corvane::SessionInvariants> invariants);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::string& id() const { return id_; }
  // Wall-clock time at which the session began.
  absl::Time start_time() const { return start_time_; }
  // Steady-clock nanoseconds at which the session began.
  int64_t steady_start_time() const { return steady_start_; }

  // Still owned by the session; null only after ReleaseInvariants.
  orrery_corvane::SessionInvariants* invariants() { return invariants_.get(); }
  const orrery_corvane::SessionInvariants* invariants() const {
    return invariants_.get();
  }
  // Moves the invariants out, leaving the session without them (used to
  // carry them over to the session that replaces this one).
  std::unique_ptr<orrery_corvane::SessionInvariants> ReleaseInvariants();

  // `steady_now` minus the steady start, exactly, as a duration; negative
  // when the reading lies before the start.
  absl::Duration TimeSinceStart(int64_t steady_now) const;

 private:
  const std::string id_;
  const absl::Time start_time_;
  const int64_t steady_start_;
  std::unique_ptr<orrery_corvane::SessionInvariants> invariants_;
};

class SessionIdGenerator {
 public:
  virtual ~SessionIdGenerator() = default;
  // A new session id.
  virtual std::string Generate() = 0;
};

// Ids of 36 letters 'a' to 'z', each uniform, from one process-wide random
// generator seeded once from system entropy. Safe to call from any thread.
class BaseSessionIdGenerator : public SessionIdGenerator {
 public:
  static constexpr int kIdLength = 36;
  std::string Generate() override;
};

// `length` characters drawn uniformly from `alphabet` with 64-bit draws from
// `generator`: each draw is cut into 64 / b groups of b bits (the smallest b
// with 2^b >= alphabet size), taken from the low end; a group below the
// alphabet size picks that character, a larger one is discarded. A
// one-character alphabet draws nothing; an empty one gives an empty string.
std::string RandomString(size_t length, absl::string_view alphabet,
                         absl::BitGenRef generator);

// A steady reading plus a duration, in nanoseconds, saturating at the int64
// limits instead of overflowing.
int64_t SteadyTimePlus(int64_t steady, absl::Duration d);

}  // namespace metricsrecorder
}  // namespace games
}  // namespace orrery

#endif  // METRICSRECORDER_SESSION_H_
