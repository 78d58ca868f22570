/*
 * Gives error codes a named space to belong to, and moves them in and out of absl::Status. A
 * status in the canonical space carries just its code; one from another space also gets a payload
 * with the space's name and code, which is looked up by name when the status is read. Registration
 * only collects factories until the first lookup that needs the name map, which runs them and
 * publishes the map for reading without a lock. Spaces registered after that go to a second map,
 * read under the lock. Replacing or extending a message keeps the payloads, so the space survives.
 */
#include "util/status/error_space.h"

#include <atomic>
#include <vector>

#include "absl/base/internal/strerror.h"
#include "absl/container/flat_hash_map.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "util/status/status_payload.h"

namespace util {
namespace {

constexpr absl::string_view kGenericName = "generic";

// Names of the canonical codes 1 to 16, as absl::StatusCode spells them.
constexpr absl::string_view kCanonicalCodeNames[16] = {
    "CANCELLED",
    "UNKNOWN",
    "INVALID_ARGUMENT",
    "DEADLINE_EXCEEDED",
    "NOT_FOUND",
    "ALREADY_EXISTS",
    "PERMISSION_DENIED",
    "RESOURCE_EXHAUSTED",
    "FAILED_PRECONDITION",
    "ABORTED",
    "OUT_OF_RANGE",
    "UNIMPLEMENTED",
    "INTERNAL",
    "UNAVAILABLE",
    "DATA_LOSS",
    "UNAUTHENTICATED",
};

// Code 5 is entry 4 of the table, "NOT_FOUND". Codes out of range keep their number in the text
// but not in the mapping: 17 prints as "17" and maps to kUnknown.
class CanonicalSpace final : public ErrorSpace {
 public:
  std::string SpaceName() const override { return std::string(kGenericName); }
  std::string String(int code) const override {
    if (code == 0) return "OK";
    if (code >= 1 && code <= 16)
      return std::string(kCanonicalCodeNames[code - 1]);
    if (code == 20) return "UNKNOWN";
    return absl::StrCat(code);
  }
  absl::StatusCode CanonicalCode(int code) const override {
    return code >= 0 && code <= 16 ? static_cast<absl::StatusCode>(code)
                                   : absl::StatusCode::kUnknown;
  }
};

class PosixSpace final : public ErrorSpace {
 public:
  std::string SpaceName() const override { return "util::PosixErrorSpace"; }
  std::string String(int code) const override {
    return absl::base_internal::StrError(code);
  }
  absl::StatusCode CanonicalCode(int code) const override {
    // ErrnoToStatusCode is asked only about 0 to 139; other codes count as kUnknown.
    if (code < 0 || code > 139) return absl::StatusCode::kUnknown;
    return absl::ErrnoToStatusCode(code);
  }
};

class UnknownSpace final : public ErrorSpace {
 public:
  std::string SpaceName() const override { return "UnknownErrorSpace"; }
  std::string String(int code) const override {
    if (code == 0) return "OK";
    return absl::StrCat("UNKNOWN (code=", code, ")");
  }
  absl::StatusCode CanonicalCode(int code) const override {
    return code == 0 ? absl::StatusCode::kOk : absl::StatusCode::kUnknown;
  }
};

using NameMap = absl::flat_hash_map<std::string, const ErrorSpace*>;

// Never freed: statuses are read and printed until the process ends.
struct Registry {
  // Also serializes the building of the name map with registration, so a factory lands either in
  // pending before the build or in late after it.
  absl::Mutex mu;
  // Factories registered before the first lookup; null once the name map is
  // built.
  std::vector<ErrorSpace::Factory>* pending ABSL_GUARDED_BY(mu) = nullptr;
  // Built once, on the first lookup, and never changed afterwards, so that
  // lookups read it without the lock.
  std::atomic<const NameMap*> names{nullptr};
  // Spaces registered after the name map was built.
  NameMap* late ABSL_GUARDED_BY(mu) = nullptr;
};

Registry& GetRegistry() {
  // Created on first use, so static initializers in other source files can register spaces before
  // this file's own globals are set up.
  static Registry* registry = new Registry;
  return *registry;
}

const NameMap* BuildNameMap(Registry& registry) {
  absl::MutexLock lock(&registry.mu);
  // Several threads may have seen a null map before taking the lock. The first one builds it and
  // the others pick it up here.
  const NameMap* built = registry.names.load(std::memory_order_acquire);
  if (built != nullptr) return built;
  NameMap* names = new NameMap;
  if (registry.pending != nullptr) {
    for (ErrorSpace::Factory factory : *registry.pending) {
      // Runs with mu held, and absl::Mutex is not reentrant, so neither a factory nor SpaceName
      // may call Register or Find.
      const ErrorSpace* space = factory();
      if (space == nullptr) continue;
      std::string name = space->SpaceName();
      // Find answers this name before it reads either map, so an entry under it could never be
      // reached.
      if (name == kGenericName) continue;
      (*names)[name] = space;  // a later registration wins
    }
    delete registry.pending;
    registry.pending = nullptr;
  }
  // Published only when full: the release store pairs with the acquire load in Find, which then
  // reads the map without the lock.
  registry.names.store(names, std::memory_order_release);
  return names;
}

const ErrorSpace* CanonicalFactory() { return CanonicalErrorSpace(); }
const ErrorSpace* PosixFactory() { return PosixErrorSpace(); }
const ErrorSpace* UnknownFactory() { return UnknownErrorSpace(); }

// Register returns true on every path, so the chain runs to its end. The canonical factory is
// queued like the others, but its entry is dropped when the map is built.
[[maybe_unused]] const bool kSpacesRegistered =
    ErrorSpace::Register(&PosixFactory) &&
    ErrorSpace::Register(&CanonicalFactory) &&
    ErrorSpace::Register(&UnknownFactory);

// Yields OK only for raw code 0, so a failed status with an unusual code, such as 42, becomes
// kUnknown and stays a failure.
absl::StatusCode CanonicalOf(const absl::Status& status) {
  const int raw = status.raw_code();
  return raw >= 0 && raw <= 16 ? static_cast<absl::StatusCode>(raw)
                               : absl::StatusCode::kUnknown;
}

}  // namespace

const ErrorSpace* CanonicalErrorSpace() {
  // One instance for the whole process: MakeStatusInSpace recognizes the canonical space by
  // comparing pointers.
  static const CanonicalSpace* const space = new CanonicalSpace;
  return space;
}

const ErrorSpace* PosixErrorSpace() {
  static const PosixSpace* const space = new PosixSpace;
  return space;
}

const ErrorSpace* UnknownErrorSpace() {
  static const UnknownSpace* const space = new UnknownSpace;
  return space;
}

bool ErrorSpace::Register(Factory factory) {
  if (factory == nullptr) return true;
  Registry& registry = GetRegistry();
  absl::MutexLock lock(&registry.mu);
  // The map is built under the same lock, so it cannot appear between this check and the
  // push_back, which would strand the factory in a list nobody reads again.
  if (registry.names.load(std::memory_order_acquire) == nullptr) {
    if (registry.pending == nullptr) {
      registry.pending = new std::vector<Factory>;
    }
    registry.pending->push_back(factory);
    return true;
  }
  const ErrorSpace* space = factory();
  if (space == nullptr) return true;
  std::string name = space->SpaceName();
  if (name == kGenericName) return true;
  // A later entry replaces an earlier one in this map, but Find consults the built map first, so a
  // late registration cannot take over a name found there.
  if (registry.late == nullptr) registry.late = new NameMap;
  (*registry.late)[name] = space;
  return true;
}

const ErrorSpace* ErrorSpace::Find(absl::string_view name) {
  if (name == kGenericName) return CanonicalErrorSpace();
  Registry& registry = GetRegistry();
  const NameMap* names = registry.names.load(std::memory_order_acquire);
  if (names == nullptr) names = BuildNameMap(registry);
  auto it = names->find(name);
  if (it != names->end()) return it->second;
  // Reached only when the built map lacks the name. The late map can still grow, hence the lock;
  // readers share it.
  absl::ReaderMutexLock lock(&registry.mu);
  if (registry.late != nullptr) {
    auto late = registry.late->find(name);
    if (late != registry.late->end()) return late->second;
  }
  return nullptr;
}

SpaceAndCode SpaceAndCodeOf(const absl::Status& status) {
  absl::optional<absl::Cord> payload = status.GetPayload(kErrorSpacePayloadUrl);
  if (payload.has_value()) {
    absl::optional<ParsedErrorSpacePayload> parsed =
        ParseErrorSpacePayload(std::string(*payload));
    if (parsed.has_value()) {
      const ErrorSpace* space = ErrorSpace::Find(parsed->space);
      // A space this process does not know keeps its code: 7 then prints as "UNKNOWN (code=7)".
      return {space != nullptr ? space : UnknownErrorSpace(), parsed->code};
    }
  }
  // Also the way out for a payload that does not parse. The raw code keeps numbers outside the
  // canonical range, so 42 stays 42.
  return {CanonicalErrorSpace(), status.raw_code()};
}

absl::Status MakeStatusInSpace(
    const ErrorSpace* space, int code, absl::string_view message,
    absl::optional<absl::StatusCode> canonical_code) {
  // Code 0 means success in any space, and absl drops the message of an OK status. This branch
  // ignores canonical_code and attaches no payload.
  if (space == nullptr || space == CanonicalErrorSpace() || code == 0) {
    return absl::Status(static_cast<absl::StatusCode>(code), message);
  }
  // The caller's choice goes before the space's own mapping; the original code is kept in the
  // payload either way.
  const absl::StatusCode canonical =
      canonical_code.has_value() ? *canonical_code : space->CanonicalCode(code);
  absl::Status status(canonical, message);
  EncodeErrorSpacePayload(space, code, &status);
  return status;
}

absl::Status ReplaceStatusMessage(const absl::Status& status,
                                  absl::string_view message) {
  if (status.ok()) return absl::OkStatus();
  // Only the message changes. The code stays the old status's own, and every
  // payload goes across byte for byte, the error-space payload included:
  // rebuilding the status from the payload would rename a space this process
  // has not registered to "UnknownErrorSpace", and a payload naming the
  // canonical space would replace the code with its own (OK among them).
  absl::Status replaced(CanonicalOf(status), message);
  status.ForEachPayload(
      [&](absl::string_view type_url, const absl::Cord& payload) {
        replaced.SetPayload(type_url, payload);
      });
  return replaced;
}

absl::Status AnnotateStatusMessage(const absl::Status& status,
                                   absl::string_view text) {
  if (text.empty() || status.ok()) return status;
  // Used alone when there is nothing to append to, which avoids a leading separator. Otherwise
  // "read failed" and "retrying" give "read failed; retrying".
  if (status.message().empty()) return ReplaceStatusMessage(status, text);
  return ReplaceStatusMessage(status,
                              absl::StrCat(status.message(), "; ", text));
}

}  // namespace util
