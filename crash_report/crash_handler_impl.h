// The crash handler object: owns the crash kit's client, the report
// database once opened, the range bag and the annotation dictionary that
// the out-of-process handler reads, the start-up annotations and the
// attachments.
#ifndef CRASH_REPORT_CRASH_HANDLER_IMPL_H_
#define CRASH_REPORT_CRASH_HANDLER_IMPL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "crash_report/annotations.h"
#include "crash_report/crash_handler.h"
#include "faultwell/client/crash_report_database.h"
#include "faultwell/client/faultwell_client.h"
#include "mini_petrine/base/file_path.h"

namespace crash_reporter {

// The handler executable beside this library, and its one extra argument.
inline constexpr char16_t kHandlerExecutable[] = u"faultwell_handler.exe";
inline constexpr char kNoRateLimitArgument[] = "--no-rate-limit";

// Counts of a report list.
struct UploadCount {
  int32_t uploaded;
  int32_t not_uploaded;
};

class CrashHandlerImpl final : public CrashHandler {
 public:
  CrashHandlerImpl(
      base::FilePath database_directory,
      const absl::flat_hash_map<std::string, std::string>& annotations,
      std::string_view version, std::string_view product_id,
      std::vector<std::u16string> attachments);
  // Closes the database and destroys the kit client; the client information
  // record forgets the addresses of this object's bag and dictionary.
  ~CrashHandlerImpl() override;

  bool StartHandler() override;
  bool StartHandlerWithHandlerPath(const base::FilePath& handler) override;
  bool AttachExistingHandler(std::u16string_view pipe_name) override;
  std::u16string GetIpcPipeName() override;
  std::string GetClientId() override;
  bool AddMemoryRange(const char* base, size_t size) override;
  bool RemoveMemoryRange(const char* base, size_t size) override;
  absl::flat_hash_map<std::string, std::string> GetAnnotations() override;
  absl::StatusOr<DatabaseStats> DumpStatus() override;
  bool RegisterWerModule(std::u16string module_path) override;
  SimpleAnnotationDictionary* GetSimpleAnnotations() override {
    return &dictionary_;
  }

  // Opens the report database unless it is open (creating it when
  // `create`).
  bool InitDatabase(bool create);

 private:
  base::FilePath database_directory_;
  faultwell::FaultwellClient client_;
  std::unique_ptr<faultwell::CrashReportDatabase> database_;
  faultwell::SimpleAddressRangeBag range_bag_;
  absl::flat_hash_map<std::string, std::string> annotations_;
  std::vector<std::u16string> attachments_;
  SimpleAnnotationDictionary dictionary_;
};

// Logs every report of the list as one INFO text and counts them.
UploadCount DumpReports(
    const std::vector<faultwell::CrashReportDatabase::Report>& reports);

// The directory that holds this library ("." when it cannot be found).
base::FilePath GetDllPath();

// The crash upload address: HTTPS to the build's upload host,
// "/crash/report".
std::string CrashUploadUrl();

std::unique_ptr<CrashHandler> MakeCrashHandler(
    std::u16string_view crash_directory, std::string_view version,
    std::string_view product_id,
    const absl::flat_hash_map<std::string, std::string>& annotations,
    std::vector<std::u16string> attachments);

}  // namespace crash_reporter

#endif  // CRASH_REPORT_CRASH_HANDLER_IMPL_H_
