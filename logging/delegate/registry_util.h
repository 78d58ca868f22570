// The registry reader and the recorder bootstrap from the registry.
//
// When a host records before it has initialised the recorder, the C layer
// builds one from the log source configured on the machine: the REG_DWORD
// value "LogSource" under HKEY_LOCAL_MACHINE "SOFTWARE\Vantor\Orrery Games"
// (64-bit view). CreateRecorderFromRegistry does that through a RegistryUtil,
// so tests can put a table in place of the machine's registry, and through a
// RecorderFactory, so they can put a factory of their own in place of
// CreateRecorder.
#ifndef LOGGING_DELEGATE_REGISTRY_UTIL_H_
#define LOGGING_DELEGATE_REGISTRY_UTIL_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "absl/functional/any_invocable.h"
#include "absl/status/statusor.h"
#include "logging/corvane_recorder.h"
#include "platform/registry.h"
#include "ravelin/proto/ravelin_client.pb.h"

namespace corvane {
namespace logging {
namespace delegate {

// One registry value: the root key, the '\'-separated key path below it and
// the value's name.
struct RegistryValuePath {
  platform::RegistryHive root;
  std::string key_path;
  std::string value_name;
};

class RegistryUtil {
 public:
  virtual ~RegistryUtil() = default;

  // Reads a REG_DWORD value. NOT_FOUND "Could not open registry key: <error>"
  // when the key cannot be opened, INVALID_ARGUMENT "Error querying registry
  // value: <error>" when the value cannot be read into 4 bytes (2 missing,
  // 234 longer), FAILED_PRECONDITION "Registry value type was not DWORD:
  // <type>" for a value of another type. Error numbers and types are the
  // Windows ones, in decimal.
  virtual absl::StatusOr<uint32_t> ReadDword(const RegistryValuePath& path) = 0;
};

// The reader over the machine's registry; one instance, never destroyed,
// safe to use from several threads at once.
RegistryUtil& MachineRegistryUtil();

// Builds a recorder for a log source and a client description.
using RecorderFactory =
    absl::AnyInvocable<absl::StatusOr<std::unique_ptr<CorvaneRecorder>>(
        int32_t log_source, orrery_ravelin::CorvaneClientInfo client_info)>;

// Builds a recorder from the registry's log source, else from
// `fallback_log_source` when one is given, each time with an empty client
// description; logs every step. Null when neither gave a recorder. The
// factory is consumed.
std::unique_ptr<CorvaneRecorder> CreateRecorderFromRegistry(
    std::optional<int32_t> fallback_log_source, RegistryUtil& registry,
    RecorderFactory factory);

}  // namespace delegate
}  // namespace logging
}  // namespace corvane

#endif  // LOGGING_DELEGATE_REGISTRY_UTIL_H_
