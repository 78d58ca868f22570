// The crash handler object: the one process-wide object behind the exported
// crash-reporting API. It starts the out-of-process crash handler executable
// or joins one that already runs, keeps what that handler reads from this
// process when it crashes (memory ranges, the annotation dictionary), and
// answers status, client-id, pipe-name and annotation queries.
//
// The object has no lock of its own: the exported API calls every operation
// under its handler lock (the start or attach right after a registration
// included).
#ifndef CRASH_REPORT_CRASH_HANDLER_H_
#define CRASH_REPORT_CRASH_HANDLER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "absl/container/flat_hash_map.h"
#include "absl/status/statusor.h"
#include "crash_report/annotations.h"
#include "mini_petrine/base/file_path.h"

namespace crash_reporter {

// Report counts of the database.
struct DatabaseStats {
  int32_t pending_not_uploaded;
  int32_t completed_uploaded;
  int32_t completed_not_uploaded;
};

class CrashHandler {
 public:
  virtual ~CrashHandler() = default;

  // Starts the handler executable beside this library.
  virtual bool StartHandler() = 0;
  virtual bool StartHandlerWithHandlerPath(const base::FilePath& handler) = 0;
  // Joins the running handler that serves `pipe_name`.
  virtual bool AttachExistingHandler(std::u16string_view pipe_name) = 0;

  // Key "panic_message" (exactly) goes to the 16384-byte panic message
  // annotation; any other key to the simple annotation dictionary, whose
  // address the client information record then holds. Oversized values are
  // cut with a WARNING.
  virtual void UpdateAnnotation(std::string_view key, std::string_view value);
  // The stack-trace text (up to its first NUL, at most 16384 bytes) into the
  // "exception_info" annotation.
  virtual void UpdateStackTraces(std::string_view text);

  virtual std::u16string GetIpcPipeName() = 0;
  virtual std::string GetClientId() = 0;
  virtual bool AddMemoryRange(const char* base, size_t size) = 0;
  virtual bool RemoveMemoryRange(const char* base, size_t size) = 0;
  // The start-up annotations overlaid with the dictionary's entries.
  virtual absl::flat_hash_map<std::string, std::string> GetAnnotations() = 0;
  virtual absl::StatusOr<DatabaseStats> DumpStatus() = 0;
  virtual bool RegisterWerModule(std::u16string module_path) = 0;
  virtual SimpleAnnotationDictionary* GetSimpleAnnotations() = 0;
};

}  // namespace crash_reporter

#endif  // CRASH_REPORT_CRASH_HANDLER_H_
