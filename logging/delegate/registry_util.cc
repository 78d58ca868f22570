/*
 * Reads a log source number from a fixed machine-wide registry value and turns it into a recorder
 * through a factory the caller supplies. The read yields either a number or a status, and a failed
 * read, like a failed build, leads on to the caller's optional fallback number. Errors are logged
 * here and not passed on, so the caller sees just a recorder or null. The registry is a parameter,
 * with the shared instance available for reading the real machine.
 */
#include "logging/delegate/registry_util.h"

#include <cstring>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "base/logging/log.h"

namespace corvane {
namespace logging {
namespace delegate {
namespace {

constexpr char kOrreryGamesKey[] = "SOFTWARE\\Vantor\\Orrery Games";
constexpr char kLogSourceValue[] = "LogSource";

class RegistryUtilImpl : public RegistryUtil {
 public:
  // Initialization of a function-local static runs once even when several threads arrive together,
  // so no lock is needed here.
  static RegistryUtilImpl* Instance() {
    // Never destroyed: a recorder may be built from any thread until exit.
    static RegistryUtilImpl* const instance = new RegistryUtilImpl();
    return instance;
  }

  absl::StatusOr<uint32_t> ReadDword(const RegistryValuePath& path) override {
    // The tree holds the 64-bit view only, which is the view this value is
    // read from on every machine.
    platform::RegistryKey key;
    const uint32_t open_error =
        platform::RegistryKey::Open(path.root, path.key_path, &key);
    if (open_error != platform::kRegistrySuccess) {
      return absl::NotFoundError(
          absl::StrCat("Could not open registry key: ", open_error));
    }
    uint32_t type = 0;
    unsigned char data[sizeof(uint32_t)] = {};
    uint32_t size = sizeof(data);
    const uint32_t query_error =
        key.QueryValue(path.value_name, &type, data, &size);
    // Closing before the query result is checked lets the error returns below share this one call.
    key.Close();
    if (query_error != platform::kRegistrySuccess) {
      return absl::InvalidArgumentError(
          absl::StrCat("Error querying registry value: ", query_error));
    }
    // Checked after the query result, since type is still 0 if the query failed. Without this
    // test, the bytes of a short string could pass for a number.
    if (type != platform::kRegDword) {
      return absl::FailedPreconditionError(
          absl::StrCat("Registry value type was not DWORD: ", type));
    }
    uint32_t value = 0;
    // Copying the bytes avoids reading a char array through a uint32_t pointer, which would break
    // alignment and aliasing rules.
    std::memcpy(&value, data, sizeof(value));
    return value;
  }
};

}  // namespace

RegistryUtil& MachineRegistryUtil() { return *RegistryUtilImpl::Instance(); }

// The factory can run twice in one call, so it must remain usable after returning an error.
std::unique_ptr<CorvaneRecorder> CreateRecorderFromRegistry(
    std::optional<int32_t> fallback_log_source, RegistryUtil& registry,
    RecorderFactory factory) {
  // Consumed: whatever the factory captured goes when this call ends.
  RecorderFactory make_recorder = std::move(factory);
  LOG(INFO) << "Creating CorvaneRecorder from registry";

  const RegistryValuePath path{platform::RegistryHive::kLocalMachine,
                               kOrreryGamesKey, kLogSourceValue};
  absl::StatusOr<uint32_t> value = registry.ReadDword(path);
  if (value.ok()) {
    LOG(INFO) << "Log source value read from registry: " << *value;
    // The cast keeps the bit pattern, so a stored 0xFFFFFFFF reaches the factory as -1. The client
    // information is empty on both attempts.
    absl::StatusOr<std::unique_ptr<CorvaneRecorder>> recorder = make_recorder(
        static_cast<int32_t>(*value), orrery_ravelin::CorvaneClientInfo());
    if (recorder.ok()) {
      LOG(INFO) << "Successfully initialized recorder using log source value "
                   "read from registry: "
                << *value;
      return *std::move(recorder);
    }
    LOG(ERROR) << "Unable to initialize recorder with log source value read "
                  "from registry: "
               << recorder.status().ToString();
  } else {
    LOG(ERROR) << "Unable to read log source value from registry: "
               << value.status().ToString();
  }

  // Reached after a failed read and also after a failed build: with 7 in the registry and a
  // fallback of 3, the factory gets 7, then 3 if 7 fails. Testing has_value() keeps a fallback of
  // 0 usable.
  if (fallback_log_source.has_value()) {
    LOG(INFO) << "Using fallback log source: " << *fallback_log_source;
    absl::StatusOr<std::unique_ptr<CorvaneRecorder>> recorder = make_recorder(
        *fallback_log_source, orrery_ravelin::CorvaneClientInfo());
    if (recorder.ok()) {
      LOG(INFO) << "Successfully initialized recorder using fallback log "
                   "source value: "
                << *fallback_log_source;
      return *std::move(recorder);
    }
    LOG(ERROR) << "Unable to initialize recorder with fallback log source: "
               << recorder.status().ToString();
  } else {
    LOG(ERROR) << "No fallback log source provided.";
  }
  LOG(ERROR) << "Unable to initialize CorvaneRecorder from registry.";
  return nullptr;
}

}  // namespace delegate
}  // namespace logging
}  // namespace corvane
