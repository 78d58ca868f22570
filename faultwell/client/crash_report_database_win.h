// CrashReportDatabaseWin: the database over its directory, the metadata
// index and the settings file. Every operation acquires the index at its
// start and releases it (writing it back when changed) when it returns.
#ifndef FAULTWELL_CLIENT_CRASH_REPORT_DATABASE_WIN_H_
#define FAULTWELL_CLIENT_CRASH_REPORT_DATABASE_WIN_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "faultwell/client/crash_report_database.h"
#include "faultwell/client/metadata.h"
#include "faultwell/client/settings.h"

namespace faultwell {

class CrashReportDatabaseWin : public CrashReportDatabase {
 public:
  explicit CrashReportDatabaseWin(const base::FilePath& path);
  ~CrashReportDatabaseWin() override;

  // Makes (may_create) or checks the database directory, then makes
  // "reports" and "attachments" when missing.
  bool Initialize(bool may_create);

  Settings* AccessSettings() override;
  OperationStatus BeginReport(
      std::unique_ptr<ReportInProgress>* report) override;
  OperationStatus CommitReport(std::unique_ptr<ReportInProgress> report,
                               UUID* uuid) override;
  OperationStatus FindReport(const UUID& uuid, Report* report) override;
  OperationStatus ListPendingReports(std::vector<Report>* reports) override;
  OperationStatus ListCompletedReports(std::vector<Report>* reports) override;
  OperationStatus CheckOutReportForUpload(const UUID& uuid,
                                          std::unique_ptr<UploadReport>* report,
                                          bool report_metrics) override;
  OperationStatus MarkReportSkipped(const UUID& uuid, int reason) override;
  OperationStatus DeleteReport(const UUID& uuid) override;
  OperationStatus MarkUploadRequested(const UUID& uuid) override;
  int RemoveStaleFiles(int64_t min_age_seconds) override;
  base::FilePath DatabaseDirectory() override;
  OperationStatus NoteUploadAttempt(UploadReport* report, bool successful,
                                    const std::string& id) override;

  // Removes a report's attachments directory and the files in it.
  void RemoveAttachments(const UUID& uuid);
  // Removes the attachments of reports whose file is gone.
  void CleanOrphanedAttachments();

 private:
  std::unique_ptr<Metadata> AcquireMetadata();
  base::FilePath ReportsDirectory();
  void InitializeSettingsOnce();
  OperationStatus ListReports(ReportState wanted, std::vector<Report>* reports);

  base::FilePath base_dir_;
  Settings settings_;
  std::once_flag settings_initialized_;
};

}  // namespace faultwell

#endif  // FAULTWELL_CLIENT_CRASH_REPORT_DATABASE_WIN_H_
