/*
 * Holds log events in a map ordered by id until they are deleted, and hands out one such store per
 * context. Write files an event under the next id, ReadBatch copies the lowest ids out and leaves
 * the originals in place, and Delete erases just the ids its set carries. A caller therefore
 * reads, sends and then deletes; a batch that is not deleted is read again.
 */
#include "ravelin/cplusplus/store/in_memory_log_store.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/str_cat.h"
#include "base/logging/log.h"
#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/io/zero_copy_stream_impl_lite.h"
#include "ravelin/cplusplus/store/in_memory_log_event_set.h"
#include "util/status/status_builder.h"

namespace orrery_ravelin {
namespace {

using cplusplus::proto::LogContext;

// Equal contexts must give equal bytes whatever order their unknown fields
// arrived in, so the encoding is the deterministic one.
std::string ContextKey(const LogContext& context) {
  std::string bytes;
  {
    // The inner block matters: the coded stream writes its buffered bytes out and trims the string
    // when it is destroyed, so bytes is complete only after the closing brace.
    google::protobuf::io::StringOutputStream output(&bytes);
    google::protobuf::io::CodedOutputStream coded(&output);
    coded.SetSerializationDeterministic(true);
    context.SerializeToCodedStream(&coded);
  }
  return bytes;
}

struct Registry {
  absl::Mutex mutex;
  // Keyed by the serialized context itself: a hash collision between two
  // contexts can then never file one stream's events under the other.
  absl::flat_hash_map<std::string, InMemoryLogStore*> stores
      ABSL_GUARDED_BY(mutex);
};

Registry& GetRegistry() {
  // Initialized once even under concurrent first calls. As no destructor runs at exit, threads
  // still logging then keep a valid registry.
  static Registry* const registry = new Registry;  // never freed
  return *registry;
}

}  // namespace

InMemoryLogStore::InMemoryLogStore(const LogStoreConfig& config)
    : log_context_(config.log_context),
      max_batch_size_(config.max_batch_size) {}

absl::Status InMemoryLogStore::Write(std::unique_ptr<LogEvent> event) {
  if (event == nullptr) {
    return util::InvalidArgumentErrorBuilder() << "Log event is null";
  }
  absl::MutexLock lock(&mutex_);
  events_.emplace(next_id_++, std::move(event));
  return absl::OkStatus();
}

absl::StatusOr<std::unique_ptr<LogEventSet>> InMemoryLogStore::ReadBatch() {
  absl::ReaderMutexLock lock(&mutex_);
  if (events_.empty()) return std::unique_ptr<LogEventSet>();
  // The constructor takes any batch size, so values below 1 are raised to 1 here; cast directly,
  // -1 would become a huge limit. With 1500 events and a limit of 1000, n is 1000.
  const size_t n = std::min(events_.size(),
                            static_cast<size_t>(std::max(max_batch_size_, 1)));
  std::vector<LogEvent> log_events;
  std::vector<int64_t> ids;
  log_events.reserve(n);
  ids.reserve(n);
  for (auto it = events_.begin(); ids.size() < n; ++it) {
    // A deep copy, so the batch stays usable when another thread deletes the stored event.
    log_events.push_back(*it->second);
    ids.push_back(it->first);
  }
  return std::unique_ptr<LogEventSet>(
      new InMemoryLogEventSet(std::move(log_events), std::move(ids)));
}

LogContext InMemoryLogStore::GetLogContext() {
  absl::ReaderMutexLock lock(&mutex_);
  return log_context_;
}

void InMemoryLogStore::Delete(std::unique_ptr<LogEventSet> set) {
  auto* in_memory = dynamic_cast<const InMemoryLogEventSet*>(set.get());
  if (in_memory == nullptr) return;
  {
    absl::MutexLock lock(&mutex_);
    // Erasing an id that is already gone does nothing, so two sets with the same events may both
    // be deleted.
    for (int64_t id : in_memory->ids()) events_.erase(id);
  }
  // The copies are freed outside the lock.
  set.reset();
}

void InMemoryLogStore::UpdateConfig(const LogStoreConfig& config) {
  const std::string given = ContextKey(config.log_context);
  absl::MutexLock lock(&mutex_);
  if (given != ContextKey(log_context_)) {
    LOG(ERROR) << "Updating a log store config with different log context.";
    return;
  }
  log_context_ = config.log_context;
  max_batch_size_ = config.max_batch_size;
}

size_t InMemoryLogStore::size() {
  absl::ReaderMutexLock lock(&mutex_);
  return events_.size();
}

absl::StatusOr<LogStore*> GetLogStore(const LogStoreConfig& config) {
  if (config.max_batch_size < 1) {
    return util::InvalidArgumentErrorBuilder()
           << "Log store batch size must be positive, got "
           << config.max_batch_size;
  }
  Registry& registry = GetRegistry();
  std::string key = ContextKey(config.log_context);
  absl::MutexLock lock(&registry.mutex);
  // The look-up and the insertion below share one lock, so two first calls for a context cannot
  // each make a store.
  auto it = registry.stores.find(key);
  if (it != registry.stores.end()) {
    it->second->UpdateConfig(config);
    return it->second;
  }
  auto* store = new InMemoryLogStore(config);  // lives for the process
  registry.stores.emplace(std::move(key), store);
  return store;
}

}  // namespace orrery_ravelin
