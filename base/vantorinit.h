// Registry of named module initializers, grouped by type.
//
// A module declares an initializer record with static storage and registers
// it, from a static initializer, under a type ("module") and a name. A
// start-up routine would later run the initializers of each type in
// dependency order; this library has no such routine, so the registry is
// only filled while the library loads and is never run.
//
// Registering two different records under one name, or one record twice, is
// a programming error and ends the process.
#ifndef BASE_VANTORINIT_H_
#define BASE_VANTORINIT_H_

#include <cstdint>
#include <string>
#include <vector>

namespace base {

struct ModuleInitializer {
  const char* type_name;
  const char* name;
  void (*function)();
  uintptr_t run_state;  // zero until run
};

// Fills `record` and enters it under its type and name.
void RegisterModuleInitializer(ModuleInitializer* record, const char* type_name,
                               const char* name, void (*function)());

// What the registry holds for one name, in type and name order.
struct RegisteredInitializer {
  std::string type_name;
  std::string name;
  const ModuleInitializer* record;
  bool constructed;
};
std::vector<RegisteredInitializer> RegisteredModuleInitializers();

// Marks the initializers of a type as run, as the start-up routine would once
// it has run them; later registrations under that type are reported.
void MarkModuleInitializersRunForTesting(const char* type_name);

}  // namespace base

#endif  // BASE_VANTORINIT_H_
