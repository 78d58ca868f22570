// Error spaces: named families of error codes on top of absl::Status.
//
// Every status has a canonical code (0 to 16). A status may also belong to an
// error space, which gives it a code of its own and a text for that code, for
// example an operating-system error number. The space's name and the code
// travel inside the status as a payload (util/status/status_payload.h), so
// code that only knows canonical codes still sees a sensible one, and code
// that knows the space gets the exact one back:
//
//   absl::Status s = util::MakeStatusInSpace(util::PosixErrorSpace(), ENOENT,
//                                            "cannot open settings");
//   s.code();                            // NOT_FOUND
//   util::SpaceAndCodeOf(s).code;        // ENOENT
//
// A space is an object with static lifetime, identified by its address, and
// registered by name at load (ErrorSpace::Register) so that a status read back
// from its payload finds it (ErrorSpace::Find). The canonical space is named
// "generic"; a status without a readable error-space payload is in it.
#ifndef UTIL_STATUS_ERROR_SPACE_H_
#define UTIL_STATUS_ERROR_SPACE_H_

#include <string>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "absl/types/optional.h"

namespace util {

class ErrorSpace {
 public:
  // Makes the space; called once, by the registry.
  using Factory = const ErrorSpace* (*)();

  ErrorSpace(const ErrorSpace&) = delete;
  ErrorSpace& operator=(const ErrorSpace&) = delete;

  // The space's name, unique in the process.
  virtual std::string SpaceName() const = 0;
  // A readable text for a code of this space.
  virtual std::string String(int code) const = 0;
  // The canonical code that a code of this space stands for.
  virtual absl::StatusCode CanonicalCode(int code) const = 0;

  // Adds a space to the registry; always true, so that a load-time
  // initializer can hold the result. Until the first Find the factory is only
  // queued; afterwards it is called at once. The name "generic" always means
  // the canonical space and is never replaced. A factory must not itself use
  // the registry.
  static bool Register(Factory factory);

  // The space registered under `name`, or null. Among spaces registered
  // under one name before the first lookup, the last one wins; a space
  // registered later under a name that is already known does not replace it.
  static const ErrorSpace* Find(absl::string_view name);

 protected:
  ErrorSpace() = default;
  // Spaces live for the whole process and are never deleted through this type.
  ~ErrorSpace() = default;
};

// "generic": codes are canonical codes.
const ErrorSpace* CanonicalErrorSpace();
// "util::PosixErrorSpace": codes are error numbers (errno).
const ErrorSpace* PosixErrorSpace();
// "UnknownErrorSpace": stands for a space name that no registered space bears.
const ErrorSpace* UnknownErrorSpace();

// The space of a status and its code in that space: the space named by the
// status's error-space payload (UnknownErrorSpace when no registered space has
// that name) with the payload's code, or, without a payload that parses, the
// canonical space with the status's raw code.
struct SpaceAndCode {
  const ErrorSpace* space;
  int code;
};
SpaceAndCode SpaceAndCodeOf(const absl::Status& status);

// A status in `space` with `code` and `message`. In the canonical space (or
// a null one), or for code 0, a plain status with that code (code 0 is OK, without message).
// Otherwise the status's code is `canonical_code` when given, else the space's
// CanonicalCode(code), and it carries the error-space payload.
absl::Status MakeStatusInSpace(
    const ErrorSpace* space, int code, absl::string_view message,
    absl::optional<absl::StatusCode> canonical_code = absl::nullopt);

// The status with its message replaced and all else kept: code, space and
// space code, and every other payload. OK stays OK.
absl::Status ReplaceStatusMessage(const absl::Status& status,
                                  absl::string_view message);

// The status with `text` added to its message after "; " (or as the message
// when that is empty). An empty text or an OK status is returned unchanged.
absl::Status AnnotateStatusMessage(const absl::Status& status,
                                   absl::string_view text);

}  // namespace util

#endif  // UTIL_STATUS_ERROR_SPACE_H_
