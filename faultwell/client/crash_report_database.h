// faultwell::CrashReportDatabase: where crash reports are made, listed,
// handed out for upload, marked and removed.
//
// A database is a directory shared by this library and the crash handler
// process:
//   metadata       the index, one record per report (see metadata.h)
//   settings.dat   the installation's settings (see settings.h)
//   reports/       <uuid>.dmp, one file per report
//   attachments/   <uuid>/, the attachment files of one report
// Every operation that touches records holds the metadata file's exclusive
// lock for its whole length, which serialises the two processes; a database
// object keeps no file open between calls.
//
// A report's life: BeginReport gives a ReportInProgress whose writer fills
// reports/<uuid>.dmp (destroying it uncommitted removes its files);
// CommitReport records it as pending; CheckOutReportForUpload hands it out
// (uploading) as an UploadReport; NoteUploadAttempt records the outcome
// (completed, or pending again); destroying an UploadReport that nobody
// recorded counts a failed attempt. MarkReportSkipped completes a pending
// report without upload; MarkUploadRequested asks for one again.
#ifndef FAULTWELL_CLIENT_CRASH_REPORT_DATABASE_H_
#define FAULTWELL_CLIENT_CRASH_REPORT_DATABASE_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "faultwell/util/file/file_reader.h"
#include "faultwell/util/file/file_remover.h"
#include "faultwell/util/file/file_writer.h"
#include "faultwell/util/uuid.h"
#include "mini_petrine/base/file_path.h"

namespace faultwell {

class Settings;

class CrashReportDatabase {
 public:
  // One report as its record describes it.
  struct Report {
    UUID uuid;
    base::FilePath file_path;
    std::string server_id;
    int64_t creation_time = 0;
    bool uploaded = false;
    int64_t last_upload_attempt_time = 0;
    int32_t upload_attempts = 0;
    bool upload_requested = false;
    // The report file's size plus its attachments' sizes, measured at the
    // read that produced this value.
    uint64_t total_size = 0;
  };

  // A report handed out for upload. While it is tied to its database,
  // destroying it records a failed attempt.
  class UploadReport : public Report {
   public:
    UploadReport();
    UploadReport(const UploadReport&) = delete;
    UploadReport& operator=(const UploadReport&) = delete;
    virtual ~UploadReport();

    // The report file, open for reading.
    FileReader* Reader() const { return reader_.get(); }
    // The attachments that could be opened, by file name (UTF-8).
    const std::map<std::string, FileReader*>& GetAttachments() const {
      return attachment_map_;
    }
    bool report_metrics() const { return report_metrics_; }

   private:
    friend class CrashReportDatabase;
    friend class CrashReportDatabaseWin;

    bool Open(const base::FilePath& path, CrashReportDatabase* database);
    void OpenAttachments();

    std::unique_ptr<FileReader> reader_;
    CrashReportDatabase* database_ = nullptr;
    std::vector<std::unique_ptr<FileReader>> attachment_readers_;
    std::map<std::string, FileReader*> attachment_map_;
    bool report_metrics_ = false;
  };

  // A report being written. Until CommitReport takes it, its files are
  // removed when it is destroyed.
  class ReportInProgress {
   public:
    ReportInProgress();
    ReportInProgress(const ReportInProgress&) = delete;
    ReportInProgress& operator=(const ReportInProgress&) = delete;
    ~ReportInProgress();

    FileWriter* Writer() const { return writer_.get(); }
    const UUID& ReportID() const { return uuid_; }

   private:
    friend class CrashReportDatabaseWin;

    std::unique_ptr<FileWriter> writer_;
    FileRemover file_remover_;
    std::vector<std::unique_ptr<FileWriter>> attachment_writers_;
    std::vector<std::unique_ptr<FileRemover>> attachment_removers_;
    UUID uuid_;
    CrashReportDatabase* database_ = nullptr;
  };

  enum OperationStatus : int {
    // Done.
    Ok = 0,
    // No record with that UUID, not in the state the operation needs, or
    // its report file is missing.
    NoSuchReport = 1,
    // The report file is a directory, or a file cannot be made, opened or
    // deleted.
    FileFailure = 2,
    // The metadata cannot be had, or the settings cannot be updated.
    MetadataFailure = 3,
    // The report is being uploaded.
    ReportBusy = 4,
    // The report was uploaded already.
    UploadNotRequestable = 5,
  };

  // Opens the database in `path`, creating the directory and its
  // subdirectories as needed; null on failure.
  static std::unique_ptr<CrashReportDatabase> Open(const base::FilePath& path);
  // The same for a directory that must exist already ("reports" and
  // "attachments" are still made when missing).
  static std::unique_ptr<CrashReportDatabase> OpenExisting(
      const base::FilePath& path);

  CrashReportDatabase(const CrashReportDatabase&) = delete;
  CrashReportDatabase& operator=(const CrashReportDatabase&) = delete;
  virtual ~CrashReportDatabase();

  // The settings; the first call makes or repairs the file. Never null.
  virtual Settings* AccessSettings() = 0;

  // A new report in progress in `report` (anything it held is discarded).
  virtual OperationStatus BeginReport(
      std::unique_ptr<ReportInProgress>* report) = 0;
  // Records the report as pending and gives its UUID.
  virtual OperationStatus CommitReport(std::unique_ptr<ReportInProgress> report,
                                       UUID* uuid) = 0;
  virtual OperationStatus FindReport(const UUID& uuid, Report* report) = 0;
  // Append to `reports` in record order.
  virtual OperationStatus ListPendingReports(std::vector<Report>* reports) = 0;
  virtual OperationStatus ListCompletedReports(
      std::vector<Report>* reports) = 0;
  // Hands a pending report out for upload; `report` is emptied first.
  virtual OperationStatus CheckOutReportForUpload(
      const UUID& uuid, std::unique_ptr<UploadReport>* report,
      bool report_metrics) = 0;
  // `reason` is accepted and not used.
  virtual OperationStatus MarkReportSkipped(const UUID& uuid, int reason) = 0;
  virtual OperationStatus DeleteReport(const UUID& uuid) = 0;
  virtual OperationStatus MarkUploadRequested(const UUID& uuid) = 0;
  // Removes report files without a record and at least `min_age_seconds`
  // old, records without a report file, and attachments without a report;
  // the number of files and records removed.
  virtual int RemoveStaleFiles(int64_t min_age_seconds) = 0;
  virtual base::FilePath DatabaseDirectory() = 0;
  // Records the outcome of an upload of `report`, which then no longer
  // records anything when destroyed.
  virtual OperationStatus NoteUploadAttempt(UploadReport* report,
                                            bool successful,
                                            const std::string& id) = 0;

  // DatabaseDirectory() joined with "attachments".
  base::FilePath AttachmentsRoot();
  // Where the attachment files of one report live.
  base::FilePath AttachmentsDirectory(const UUID& uuid);

 protected:
  CrashReportDatabase() = default;
};

using OperationStatus = CrashReportDatabase::OperationStatus;

}  // namespace faultwell

#endif  // FAULTWELL_CLIENT_CRASH_REPORT_DATABASE_H_
