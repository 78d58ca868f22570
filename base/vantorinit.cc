/*
 * Keeps one registry for the process, from type name to initializer name to the registered object,
 * with a mutex around every access. Registration fills in the caller's record before taking the
 * lock, then enters it, and a repeated name ends the program. Once a type is marked as run, a
 * later registration is logged as an error but still entered.
 */
#include "base/vantorinit.h"

#include <map>
#include <string>
#include <vector>

#include "absl/base/const_init.h"
#include "absl/synchronization/mutex.h"
#include "base/logging/log.h"

namespace base {
namespace {

struct InitializerData {
  // Not owned: the registry stores the caller's pointer, so the object must stay alive as long as
  // it can be listed.
  ModuleInitializer* initializer_obj = nullptr;
  std::vector<std::string> dependencies;
  bool initializer_obj_constructed = false;
};

struct TypeData {
  std::map<std::string, InitializerData> initializers;
  bool some_have_run = false;
};

using Registry = std::map<std::string, TypeData>;

// Constant initialization makes the mutex usable by static initializers that run before this
// file's own.
ABSL_CONST_INIT absl::Mutex registry_lock(absl::kConstInit);
// Created by the first registration and never freed: registrations run from
// static initializers in any order, and nothing may tear the registry down
// while a later-loaded module still registers.
Registry* registry ABSL_GUARDED_BY(registry_lock) = nullptr;

}  // namespace

void RegisterModuleInitializer(ModuleInitializer* record, const char* type_name,
                               const char* name, void (*function)()) {
  ModuleInitializer* const init = record;
  init->type_name = type_name;
  init->name = name;
  init->function = function;
  init->run_state = 0;

  absl::MutexLock lock(&registry_lock);
  if (registry == nullptr) registry = new Registry;
  TypeData& type = (*registry)[type_name];
  if (type.some_have_run) {
    LOG(ERROR) << "Registering initializer '" << name
               << "' too late: some initializers of type '" << type_name
               << "' have executed";
  }
  // A new name gets an empty entry, whose null pointer is then claimed. A different object under
  // the same name fails the first check; the same object registered twice passes it and fails the
  // second.
  InitializerData* const idata = &type.initializers[name];
  if (idata->initializer_obj == nullptr) idata->initializer_obj = init;
  CHECK(idata->initializer_obj == init)
      << "There is more than one initializer with name '" << name << "'";
  CHECK(!idata->initializer_obj_constructed)
      << ": Multiple occurrences of initializer '" << name << "'";
  idata->initializer_obj_constructed = true;
}

std::vector<RegisteredInitializer> RegisteredModuleInitializers() {
  std::vector<RegisteredInitializer> result;
  absl::MutexLock lock(&registry_lock);
  if (registry == nullptr) return result;
  // Both maps are ordered, so the result is sorted by type name, then by initializer name.
  for (const auto& [type_name, type] : *registry) {
    for (const auto& [name, data] : type.initializers) {
      result.push_back({type_name, name, data.initializer_obj,
                        data.initializer_obj_constructed});
    }
  }
  return result;
}

void MarkModuleInitializersRunForTesting(const char* type_name) {
  absl::MutexLock lock(&registry_lock);
  // The type's entry is created if absent, so even its first registration afterwards counts as
  // late.
  if (registry == nullptr) registry = new Registry;
  (*registry)[type_name].some_have_run = true;
}

}  // namespace base
