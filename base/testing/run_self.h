// Test helper: run this test binary again as a child process with a given
// environment, for state that is fixed once the program has loaded (flag
// defaults read from the environment, load-time hooks, a fatal exit).
#ifndef BASE_TESTING_RUN_SELF_H_
#define BASE_TESTING_RUN_SELF_H_

#include <unistd.h>

#include <cstdio>
#include <string>

#include "absl/strings/str_cat.h"

namespace base_testing {

// Runs this binary's test `test_name` (usually a DISABLED_ probe) with
// `env` (e.g. "A=1 -u B") added to the environment through env(1); returns
// everything it wrote to standard output and standard error.
inline std::string RunSelf(const std::string& env,
                           const std::string& test_name) {
  const std::string command = absl::StrCat(
      "env ", env, " /proc/", getpid(), "/exe --gtest_filter=", test_name,
      " --gtest_also_run_disabled_tests 2>&1");
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  return out;
}

// The text after "<marker>" up to the end of that line in `output`.
inline std::string LineAfter(const std::string& output,
                             const std::string& marker) {
  const size_t pos = output.find(marker);
  if (pos == std::string::npos) return "<no " + marker + ">";
  const size_t start = pos + marker.size();
  const size_t end = output.find('\n', start);
  return output.substr(
      start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace base_testing

#endif  // BASE_TESTING_RUN_SELF_H_
