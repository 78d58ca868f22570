#include "tessel/base/static_deleter.h"

#include "tessel/base/logging.h"

namespace tessel {
namespace base {
namespace {

std::atomic<StaticDeleterDeleter*> registry{nullptr};
// Set once the process-wide registry's exit deletion has finished: later
// singletons are left to the process.
std::atomic<bool> registry_gone{false};

}  // namespace

StaticDeleterDeleter::~StaticDeleterDeleter() {
  for (;;) {
    StaticDeleterBase* last;
    {
      absl::MutexLock lock(&mutex_);
      if (deleters_.empty()) break;
      last = deleters_.back();
      deleters_.pop_back();
    }
    // Outside the mutex: a deletion may register a new entry, which is then
    // the last one and goes next.
    delete last;
  }
  StaticDeleterDeleter* self = this;
  if (registry.compare_exchange_strong(self, nullptr,
                                       std::memory_order_acq_rel)) {
    registry_gone.store(true, std::memory_order_release);
  }
}

StaticDeleterDeleter* StaticDeleterDeleter::GetInstance() {
  StaticDeleterDeleter* current = registry.load(std::memory_order_acquire);
  if (current != nullptr || registry_gone.load(std::memory_order_acquire))
    return current;
  auto* fresh = new StaticDeleterDeleter;
  // The default writer exists before any registry (making it makes one, and
  // this call finds it then), so it is entered as the first entry of the
  // registry that is installed, ahead of anything another thread registered
  // meanwhile, and is deleted last.
  port::LogEntryWriter* writer = GetDefaultLogEntryWriter();
  StaticDeleterDeleter* expected = nullptr;
  if (!registry.compare_exchange_strong(expected, fresh,
                                        std::memory_order_acq_rel,
                                        std::memory_order_acquire)) {
    delete fresh;
    return expected;
  }
  if (writer != nullptr) {
    absl::MutexLock lock(&fresh->mutex_);
    fresh->deleters_.insert(fresh->deleters_.begin(),
                            new StaticDeleter<port::LogEntryWriter>(
                                "port::LogEntryWriter*", writer));
  }
  // Drops the registry's reference at exit, which deletes it.
  static ReferentPtr<StaticDeleterDeleter> holder(fresh);
  return fresh;
}

void StaticDeleterDeleter::Append(StaticDeleterBase* deleter) {
  absl::MutexLock lock(&mutex_);
  deleters_.push_back(deleter);
}

std::vector<std::string> StaticDeleterDeleter::GetNames() {
  absl::MutexLock lock(&mutex_);
  std::vector<std::string> names;
  names.reserve(deleters_.size());
  for (const StaticDeleterBase* deleter : deleters_)
    names.push_back(deleter->name());
  return names;
}

}  // namespace base
}  // namespace tessel
