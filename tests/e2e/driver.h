// What the end-to-end drivers share. A driver calls a deliverable's exports
// the way a host that loads it at run time does: it opens the library once,
// and each export is looked up by its name the first time it is called. The
// scenario to play is named on the command line.
#ifndef TESTS_E2E_DRIVER_H_
#define TESTS_E2E_DRIVER_H_

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <string>

namespace e2e_exports {

inline void*& Library() {
  static void* library = nullptr;
  return library;
}

// Opens the library at `path` with its symbols kept to itself; false, with
// the loader's reason on standard error, when it cannot be loaded.
inline bool Open(const char* path) {
  Library() = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (Library() == nullptr) {
    std::fprintf(stderr, "driver: %s\n", dlerror());
    return false;
  }
  return true;
}

// The export `name` of the opened library; a missing export ends the driver
// with exit code 3.
template <typename F>
F Resolve(const char* name) {
  void* symbol = dlsym(Library(), name);
  if (symbol == nullptr) {
    std::fprintf(stderr, "driver: %s is not exported\n", name);
    std::exit(3);
  }
  return reinterpret_cast<F>(symbol);
}

// Plays the scenario `name` and flushes what it printed: exit code 0, or 2
// for a name that is not one of `scenarios`.
inline int RunScenario(
    const std::map<std::string, std::function<void()>>& scenarios,
    const char* name) {
  auto it = scenarios.find(name);
  if (it == scenarios.end()) {
    std::fprintf(stderr, "driver: unknown scenario %s\n", name);
    return 2;
  }
  it->second();
  std::cout.flush();
  return 0;
}

}  // namespace e2e_exports

// EXPORTED(add_instant_event)(30005) calls the library's export of that
// name, with the type its public header declares.
#define EXPORTED(name)                                  \
  ([] {                                                 \
    static const auto function =                        \
        e2e_exports::Resolve<decltype(&::name)>(#name); \
    return function;                                    \
  }())

#endif  // TESTS_E2E_DRIVER_H_
