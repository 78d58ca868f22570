/*
 * Keeps one process-wide list of module paths with their context pointers, which callers can add
 * to, remove from and copy. Every access takes the same mutex, so calls may come from any thread.
 * The list is created on first use, and no module is loaded here.
 */
#include "platform/wer.h"

#include "absl/synchronization/mutex.h"

namespace platform {
namespace {

struct Registrations {
  absl::Mutex mutex;
  std::vector<WerModuleRegistration> list ABSL_GUARDED_BY(mutex);
};

Registrations& GetRegistrations() {
  static Registrations* registrations = new Registrations;  // never destroyed
  return *registrations;
}

}  // namespace

int32_t RegisterRuntimeExceptionModule(std::u16string_view module_path,
                                       const void* context) {
  if (module_path.empty()) return kWerInvalidArgument;
  Registrations& r = GetRegistrations();
  absl::MutexLock lock(&r.mutex);
  for (WerModuleRegistration& entry : r.list) {
    // Updating in place keeps one entry per path and its original position.
    if (entry.module_path == module_path) {
      entry.context = context;
      return kWerOk;
    }
  }
  r.list.push_back(WerModuleRegistration{std::u16string(module_path), context});
  return kWerOk;
}

int32_t UnregisterRuntimeExceptionModule(std::u16string_view module_path,
                                         const void* context) {
  Registrations& r = GetRegistrations();
  absl::MutexLock lock(&r.mutex);
  for (auto it = r.list.begin(); it != r.list.end(); ++it) {
    // Both must match: after a path is registered again with a new context, the old context gives
    // kWerNotFound.
    if (it->module_path == module_path && it->context == context) {
      r.list.erase(it);
      return kWerOk;
    }
  }
  return kWerNotFound;
}

std::vector<WerModuleRegistration> RegisteredRuntimeExceptionModules() {
  Registrations& r = GetRegistrations();
  absl::MutexLock lock(&r.mutex);
  return r.list;
}

}  // namespace platform
