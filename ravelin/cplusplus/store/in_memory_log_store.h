// The process-wide in-memory log stores, one per upload stream.
//
// `GetLogStore` hands out the store of a `LogContext`: the first call for a
// context makes it, every later call with an equal context returns the same
// store, so all transports of one stream (the recorder's primary one and its
// per-account ones) write into and upload from one place. Stores are never
// freed; what they hold when the process ends is lost.
//
// Contexts are told apart by their serialized bytes, compared whole: two
// different contexts never share a store, whatever their hashes.
//
// Thread safety: every operation may be called from any thread. The
// registry's mutex is taken before a store's (GetLogStore updates the
// configuration of a store it finds) and no store operation takes the
// registry's, so the two never invert. Each store guards its events with a
// reader/writer mutex: reads (ReadBatch, GetLogContext) share it, so copying
// a batch out blocks writers only for the copy.
//
// Event ids are 64-bit and never reused; they grow in the order of writing,
// which is the order reads return events in.
#ifndef RAVELIN_CPLUSPLUS_STORE_IN_MEMORY_LOG_STORE_H_
#define RAVELIN_CPLUSPLUS_STORE_IN_MEMORY_LOG_STORE_H_

#include <cstdint>
#include <map>
#include <memory>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "ravelin/cplusplus/proto/log_context.pb.h"
#include "ravelin/cplusplus/store/log_store.h"
#include "ravelin/proto/ravelin_client.pb.h"

namespace orrery_ravelin {

class InMemoryLogStore : public LogStore {
 public:
  explicit InMemoryLogStore(const LogStoreConfig& config);
  ~InMemoryLogStore() override = default;

  InMemoryLogStore(const InMemoryLogStore&) = delete;
  InMemoryLogStore& operator=(const InMemoryLogStore&) = delete;

  // A null event is refused with INVALID_ARGUMENT; anything else is kept.
  absl::Status Write(std::unique_ptr<LogEvent> event) override;
  absl::StatusOr<std::unique_ptr<LogEventSet>> ReadBatch() override;
  cplusplus::proto::LogContext GetLogContext() override;
  // A set of another kind of store, or null, erases nothing.
  void Delete(std::unique_ptr<LogEventSet> set) override;

  // Takes the batch size of `config` when its context equals the store's;
  // a different context is logged at ERROR and changes nothing.
  void UpdateConfig(const LogStoreConfig& config);

  // Number of events held.
  size_t size();

 private:
  absl::Mutex mutex_;
  cplusplus::proto::LogContext log_context_ ABSL_GUARDED_BY(mutex_);
  int32_t max_batch_size_ ABSL_GUARDED_BY(mutex_);
  int64_t next_id_ ABSL_GUARDED_BY(mutex_) = 0;
  std::map<int64_t, std::unique_ptr<LogEvent>> events_ ABSL_GUARDED_BY(mutex_);
};

// The store of `config.log_context`, made on first use with the config's
// batch size; a later call with an equal context updates the batch size.
// The pointer stays valid for the life of the process. A batch size below 1
// is refused with INVALID_ARGUMENT.
absl::StatusOr<LogStore*> GetLogStore(const LogStoreConfig& config);

}  // namespace orrery_ravelin

#endif  // RAVELIN_CPLUSPLUS_STORE_IN_MEMORY_LOG_STORE_H_
