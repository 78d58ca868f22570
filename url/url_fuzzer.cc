// Fuzz target: any bytes as a URL; the canonical form must keep the rules of
// url/testing/url_invariants.h.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "absl/strings/string_view.h"
#include "url/testing/url_invariants.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string broken = url::testing_support::UrlInvariantViolation(
      absl::string_view(reinterpret_cast<const char*>(data), size));
  if (!broken.empty()) {
    std::fprintf(stderr, "URL rule broken: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
