// A host that links abseil's time library itself, loads libyarrowel.so, and
// then loads two zones that only the library's zone-info source can serve:
// the critical copy of America/Los_Angeles and "Etc/Unknown".
//
//   zone_info_host <path to libyarrowel.so>
//
// Exits 0 when both load, 1 with a line per failure otherwise.
#include <dlfcn.h>

#include <cstdio>

#include "absl/time/time.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <libyarrowel.so>\n", argv[0]);
    return 2;
  }
  // No zone is loaded before the library: abseil caches every name it was
  // asked for, found or not.
  absl::TimeZone zone;
  if (dlopen(argv[1], RTLD_NOW | RTLD_LOCAL) == nullptr) {
    std::fprintf(stderr, "dlopen: %s\n", dlerror());
    return 2;
  }
  int failures = 0;
  for (const char* name : {"crit:America/Los_Angeles", "Etc/Unknown"}) {
    if (!absl::LoadTimeZone(name, &zone)) {
      std::fprintf(stderr, "%s did not load\n", name);
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
