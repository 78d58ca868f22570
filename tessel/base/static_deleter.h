// Deletion of the support layer's process-wide singletons at process exit.
//
// Every singleton of the layer (the default log writer, the allocation
// manager, the per-thread placement bookkeeping, the settings manager) is
// made lock-free on first use and registered with `StaticDeleterDeleter`,
// which deletes them at exit in the reverse order of registration. Making the
// registry makes the default log writer first, so the writer is always the
// first entry and is deleted last: the others may still log while they go.
//
// Singleton procedure (`GetOrCreateSingleton`): read the global pointer;
// if unset, build an object and install it with one compare-and-swap from
// null; the loser destroys its copy and uses the winner's; the winner
// registers it under its type name. As each singleton is deleted at exit its
// global pointer is cleared first, so nothing reaches freed memory: a later
// use makes a new one, which is left to the process once the registry itself
// is gone.
#ifndef TESSEL_BASE_STATIC_DELETER_H_
#define TESSEL_BASE_STATIC_DELETER_H_

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "tessel/base/referent_ptr.h"

namespace tessel {
namespace base {

class StaticDeleterBase {
 public:
  explicit StaticDeleterBase(std::string name) : name_(std::move(name)) {}
  StaticDeleterBase(const StaticDeleterBase&) = delete;
  StaticDeleterBase& operator=(const StaticDeleterBase&) = delete;
  virtual ~StaticDeleterBase() = default;

  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// Deletes one T when it is deleted; first clears `slot` (the singleton's
// global pointer) if it still points at the object.
template <typename T>
class StaticDeleter : public StaticDeleterBase {
 public:
  StaticDeleter(std::string name, T* object, std::atomic<T*>* slot = nullptr)
      : StaticDeleterBase(std::move(name)), object_(object), slot_(slot) {}
  ~StaticDeleter() override {
    if (slot_ != nullptr) {
      T* expected = object_;
      slot_->compare_exchange_strong(expected, nullptr,
                                     std::memory_order_acq_rel);
    }
    delete object_;
  }

 private:
  T* object_;
  std::atomic<T*>* slot_;
};

// The registry of static deleters; it owns them.
class StaticDeleterDeleter : public Shareable {
 public:
  StaticDeleterDeleter() = default;
  // Deletes the entries from the last one, re-reading the list each time, so
  // an entry registered by a deletion is deleted next.
  ~StaticDeleterDeleter() override;

  // The process-wide registry, made on first use and kept until exit; null
  // once its exit deletion has finished.
  static StaticDeleterDeleter* GetInstance();

  // Appends a deleter of `object` under `name`; see StaticDeleter for `slot`.
  template <typename T>
  void Register(const std::string& name, T* object,
                std::atomic<T*>* slot = nullptr) {
    Append(new StaticDeleter<T>(name, object, slot));
  }

  // Names of the entries, oldest first.
  std::vector<std::string> GetNames();

 private:
  void Append(StaticDeleterBase* deleter);

  absl::Mutex mutex_;
  std::vector<StaticDeleterBase*> deleters_;
};

// The singleton procedure above; `make` builds a new T.
template <typename T, typename Make>
T* GetOrCreateSingleton(std::atomic<T*>& slot, const char* name, Make make) {
  T* current = slot.load(std::memory_order_acquire);
  if (current != nullptr) return current;
  T* fresh = make();
  if (!slot.compare_exchange_strong(current, fresh, std::memory_order_acq_rel,
                                    std::memory_order_acquire)) {
    delete fresh;
    return current;
  }
  if (StaticDeleterDeleter* registry = StaticDeleterDeleter::GetInstance()) {
    registry->Register<T>(name, fresh, &slot);
  }
  return fresh;
}

}  // namespace base
}  // namespace tessel

#endif  // TESSEL_BASE_STATIC_DELETER_H_
