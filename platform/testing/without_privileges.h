// Permission checks do not apply to root, and CI may run the tests as root:
// a test of a permission-denied path runs that path through this instead.
#ifndef PLATFORM_TESTING_WITHOUT_PRIVILEGES_H_
#define PLATFORM_TESTING_WITHOUT_PRIVILEGES_H_

#include <cstdint>
#include <functional>

namespace platform_testing {

// What RunWithoutPrivileges gives when the body never ran: the child could
// not give up root, or it ended without a result.
inline constexpr uint32_t kCouldNotDropPrivileges = 0xFFFFFFFE;
inline constexpr uint32_t kNoResult = 0xFFFFFFFF;

// Runs `body` in a forked child and returns its result. When this process is
// root the child first takes the unprivileged "nobody" ids (65534, no
// supplementary groups), so the files the body touches must be reachable by
// others; otherwise it runs with this process's own ids.
uint32_t RunWithoutPrivileges(const std::function<uint32_t()>& body);

}  // namespace platform_testing

#endif  // PLATFORM_TESTING_WITHOUT_PRIVILEGES_H_
