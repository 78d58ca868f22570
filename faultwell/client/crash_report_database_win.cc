/*
 * Keeps crash reports on disk as files in a reports directory, with attachments in one directory
 * per report and a metadata index holding each report's state. A report is begun as a bare file,
 * gains a pending record when committed, becomes uploading while handed out, and then goes to
 * completed or back to pending. Operations that change a record hold the index object while they
 * work, so helpers given a record must not take the index again. An upload hand-out points back to
 * its database and records its own outcome if nobody else did, so the database must outlive it. A
 * separate sweep reconciles files, records and attachments that no longer match.
 */
#include "faultwell/client/crash_report_database_win.h"

#include <utility>

#include "faultwell/util/file/directory_reader.h"
#include "faultwell/util/file/filesystem.h"
#include "mini_petrine/base/logging.h"
#include "mini_petrine/base/utf_string_conversions.h"
#include "platform/clock.h"
#include "platform/error_text.h"
#include "platform/file.h"

namespace faultwell {
namespace {

constexpr char16_t kReportsDirectory[] = u"reports";
constexpr char16_t kAttachmentsDirectory[] = u"attachments";
constexpr char16_t kMetadataFile[] = u"metadata";
constexpr char16_t kSettingsFile[] = u"settings.dat";
// BeginReport and CleanOrphanedAttachments both build a report's file name from its UUID and this
// extension, so the two must stay in step or attachments of live reports would look orphaned.
constexpr char16_t kReportExtension[] = u".dmp";

std::string Utf8(const base::FilePath& path) {
  return base::UTF16ToUTF8(path.value());
}

// Integer division drops the fraction: 1,999,999,999 ns gives 1 second.
int64_t NowSeconds() { return platform::SystemTimeNanos() / 1000000000; }

uint32_t Attributes(const base::FilePath& path) {
  return platform::GetFileAttributes(Utf8(path));
}

OperationStatus VerifyReportFile(const ReportEntry& entry) {
  const uint32_t attributes = Attributes(entry.file_path);
  // Tested before the directory bit, because the value for a missing file has that bit set too, as
  // ListReports relies on.
  if (attributes == platform::kInvalidFileAttributes) {
    return CrashReportDatabase::NoSuchReport;
  }
  if (attributes & platform::kAttributeDirectory) {
    return CrashReportDatabase::FileFailure;
  }
  return CrashReportDatabase::Ok;
}

bool EnsureDirectory(const base::FilePath& path) {
  const uint32_t attributes = Attributes(path);
  if (attributes == platform::kInvalidFileAttributes) {
    PLOG(ERROR) << "GetFileAttributes " << path;
    return false;
  }
  if (!(attributes & platform::kAttributeDirectory)) {
    LOG(ERROR) << "GetFileAttributes " << path << ": not a directory";
    return false;
  }
  return true;
}

// Tries to create first and looks at what is there only when the name is taken, which leaves no
// gap between a check and the creation. An existing plain file of that name still fails, through
// EnsureDirectory.
bool CreateDirectoryIfNecessary(const base::FilePath& path) {
  if (platform::CreateDirectory(Utf8(path))) return true;
  if (platform::GetLastError() == platform::kErrorAlreadyExists) {
    return EnsureDirectory(path);
  }
  PLOG(ERROR) << "CreateDirectory " << path;
  return false;
}

CrashReportDatabase::Report AsReport(const ReportEntry& entry) {
  // Returned by value, so only the Report part is copied; the caller's copy carries no index state
  // and stays usable after the index is released.
  return static_cast<const CrashReportDatabase::Report&>(entry);
}

// The record of a pending report whose file is there.
OperationStatus FindPending(Metadata* metadata, const UUID& uuid,
                            ReportEntry** entry) {
  *entry = metadata->Find(uuid);
  if (*entry == nullptr) return CrashReportDatabase::NoSuchReport;
  // Busy is told apart from absent so that a caller can try again once the hand-out has been
  // recorded.
  if ((*entry)->state == ReportState::kUploading) {
    return CrashReportDatabase::ReportBusy;
  }
  // A completed report counts as absent here; MarkUploadRequested is what makes it pending again.
  if ((*entry)->state != ReportState::kPending) {
    return CrashReportDatabase::NoSuchReport;
  }
  // The entry pointer is set even when this check fails, so callers go by the status. It points
  // into the index and is good only while the caller holds that.
  return VerifyReportFile(**entry);
}

}  // namespace

// CrashReportDatabase

CrashReportDatabase::~CrashReportDatabase() = default;

base::FilePath CrashReportDatabase::AttachmentsRoot() {
  return DatabaseDirectory().Append(kAttachmentsDirectory);
}

base::FilePath CrashReportDatabase::AttachmentsDirectory(const UUID& uuid) {
  return AttachmentsRoot().Append(uuid.ToWideText());
}

std::unique_ptr<CrashReportDatabase> CrashReportDatabase::Open(
    const base::FilePath& path) {
  auto database = std::make_unique<CrashReportDatabaseWin>(path);
  if (!database->Initialize(true)) return nullptr;
  return database;
}

// Only the base directory has to exist already; Initialize still creates missing subdirectories
// under it.
std::unique_ptr<CrashReportDatabase> CrashReportDatabase::OpenExisting(
    const base::FilePath& path) {
  auto database = std::make_unique<CrashReportDatabaseWin>(path);
  if (!database->Initialize(false)) return nullptr;
  return database;
}

CrashReportDatabase::UploadReport::UploadReport() = default;

// Recording takes the index, so a hand-out that is still attached must not be destroyed by code
// that already holds it.
CrashReportDatabase::UploadReport::~UploadReport() {
  if (database_ != nullptr) {
    // Nobody recorded this hand-out: it counts as a failed attempt.
    database_->NoteUploadAttempt(this, false, std::string());
  }
}

bool CrashReportDatabase::UploadReport::Open(const base::FilePath& path,
                                             CrashReportDatabase* database) {
  // Set first because OpenAttachments finds its directory through it. From here on the destructor
  // records an attempt, even if opening the report file fails, unless the caller detaches the
  // object.
  database_ = database;
  OpenAttachments();
  reader_ = std::make_unique<FileReader>();
  return reader_->Open(path);
}

void CrashReportDatabase::UploadReport::OpenAttachments() {
  const base::FilePath directory = database_->AttachmentsDirectory(uuid);
  DirectoryReader listing;
  // A report without an attachments directory is normal and leaves the map empty; an attachment
  // that can't be opened is likewise skipped without failing the upload.
  if (!listing.Open(directory)) return;
  base::FilePath name;
  while (listing.NextFile(&name) == DirectoryReader::Result::kSuccess) {
    auto reader = std::make_unique<FileReader>();
    if (!reader->Open(directory.Append(name))) continue;
    // The map holds a plain pointer while attachment_readers_ owns the reader. Moving the
    // unique_ptr into the vector doesn't move the reader itself, so the pointer stays good.
    attachment_map_[base::UTF16ToUTF8(name.value())] = reader.get();
    attachment_readers_.push_back(std::move(reader));
  }
}

CrashReportDatabase::ReportInProgress::ReportInProgress() = default;
CrashReportDatabase::ReportInProgress::~ReportInProgress() = default;

// CrashReportDatabaseWin

CrashReportDatabaseWin::CrashReportDatabaseWin(const base::FilePath& path)
    : base_dir_(path), settings_(path.Append(kSettingsFile)) {}

CrashReportDatabaseWin::~CrashReportDatabaseWin() = default;

base::FilePath CrashReportDatabaseWin::ReportsDirectory() {
  return base_dir_.Append(kReportsDirectory);
}

// The base directory comes first because the other two are created inside it.
bool CrashReportDatabaseWin::Initialize(bool may_create) {
  if (!(may_create ? CreateDirectoryIfNecessary(base_dir_)
                   : EnsureDirectory(base_dir_))) {
    return false;
  }
  if (!CreateDirectoryIfNecessary(ReportsDirectory())) return false;
  return CreateDirectoryIfNecessary(AttachmentsRoot());
}

std::unique_ptr<Metadata> CrashReportDatabaseWin::AcquireMetadata() {
  return Metadata::Create(base_dir_.Append(kMetadataFile), ReportsDirectory(),
                          AttachmentsRoot());
}

// Settings are initialized on first use, from AccessSettings or NoteUploadAttempt; call_once makes
// a concurrent caller wait until the first one has finished.
void CrashReportDatabaseWin::InitializeSettingsOnce() {
  std::call_once(settings_initialized_, [this] { settings_.Initialize(); });
}

Settings* CrashReportDatabaseWin::AccessSettings() {
  InitializeSettingsOnce();
  return &settings_;
}

base::FilePath CrashReportDatabaseWin::DatabaseDirectory() { return base_dir_; }

// Creates the file without touching the index, so the report can't be found or listed until
// CommitReport adds its record.
OperationStatus CrashReportDatabaseWin::BeginReport(
    std::unique_ptr<ReportInProgress>* report) {
  auto in_progress = std::make_unique<ReportInProgress>();
  in_progress->database_ = this;
  in_progress->uuid_.Generate();
  const base::FilePath path = ReportsDirectory().Append(
      in_progress->uuid_.ToWideText() + kReportExtension);
  in_progress->writer_ = std::make_unique<FileWriter>();
  if (!in_progress->writer_->Open(path, FileWriteMode::kCreateNew,
                                  FilePermissions::kOwnerOnly)) {
    return FileFailure;
  }
  // Armed only after the file was created, so a failed open removes nothing. Until CommitReport
  // releases it, dropping the report deletes the file.
  in_progress->file_remover_.reset(path);
  *report = std::move(in_progress);
  return Ok;
}

OperationStatus CrashReportDatabaseWin::CommitReport(
    std::unique_ptr<ReportInProgress> report, UUID* uuid) {
  if (!report) return NoSuchReport;
  std::unique_ptr<Metadata> metadata = AcquireMetadata();
  if (!metadata) return MetadataFailure;  // `report` goes, with its files

  ReportEntry entry;
  entry.uuid = report->uuid_;
  // Read before the release below, after which the remover no longer holds the path.
  entry.file_path = report->file_remover_.get();
  entry.creation_time = NowSeconds();
  entry.state = ReportState::kPending;
  metadata->entries().push_back(std::move(entry));
  metadata->SetDirty();

  // From here the record owns the files: the removers for the report and its attachments are
  // released so that destroying the report object leaves them on disk.
  report->file_remover_.release();
  for (auto& writer : report->attachment_writers_) writer->Close();
  for (auto& remover : report->attachment_removers_) remover->release();
  *uuid = report->uuid_;

  // The record is written back before the report file's writer closes.
  metadata.reset();
  report.reset();
  return Ok;
}

OperationStatus CrashReportDatabaseWin::FindReport(const UUID& uuid,
                                                   Report* report) {
  std::unique_ptr<Metadata> metadata = AcquireMetadata();
  if (!metadata) return MetadataFailure;
  const ReportEntry* entry = metadata->Find(uuid);
  if (entry == nullptr) return NoSuchReport;
  const OperationStatus status = VerifyReportFile(*entry);
  if (status != Ok) return status;
  *report = AsReport(*entry);
  return Ok;
}

// Matches are appended and the vector isn't cleared. A report out for upload is in neither the
// pending nor the completed list.
OperationStatus CrashReportDatabaseWin::ListReports(
    ReportState wanted, std::vector<Report>* reports) {
  std::unique_ptr<Metadata> metadata = AcquireMetadata();
  if (!metadata) return MetadataFailure;
  for (const ReportEntry& entry : metadata->entries()) {
    if (entry.state != wanted) continue;
    // A missing file counts as a directory: neither is listed.
    const uint32_t attributes = Attributes(entry.file_path);
    if (attributes & platform::kAttributeDirectory) continue;
    reports->push_back(AsReport(entry));
  }
  return Ok;
}

OperationStatus CrashReportDatabaseWin::ListPendingReports(
    std::vector<Report>* reports) {
  return ListReports(ReportState::kPending, reports);
}

OperationStatus CrashReportDatabaseWin::ListCompletedReports(
    std::vector<Report>* reports) {
  return ListReports(ReportState::kCompleted, reports);
}

OperationStatus CrashReportDatabaseWin::CheckOutReportForUpload(
    const UUID& uuid, std::unique_ptr<UploadReport>* report,
    bool report_metrics) {
  // Emptied before the index is taken: a report still held here would
  // record its attempt, which needs the index.
  report->reset();

  std::unique_ptr<Metadata> metadata = AcquireMetadata();
  if (!metadata) return MetadataFailure;
  ReportEntry* entry;
  const OperationStatus status = FindPending(metadata.get(), uuid, &entry);
  if (status != Ok) return status;

  // This state keeps the report reserved after the index is released: a second check-out, a skip
  // or an upload request gets ReportBusy until the outcome is recorded.
  entry->state = ReportState::kUploading;
  metadata->SetDirty();

  auto upload = std::make_unique<UploadReport>();
  // Must precede Open, which needs the UUID to find the attachments. The copied upload_requested
  // is also what NoteUploadAttempt puts back after a failure.
  static_cast<Report&>(*upload) = AsReport(*entry);
  if (!upload->Open(entry->file_path, this)) {
    // Detached before it goes, so that it does not try to record an
    // attempt through the index this operation holds; the record stays
    // pending as it was.
    upload->database_ = nullptr;
    entry->state = ReportState::kPending;
    return FileFailure;
  }
  upload->report_metrics_ = report_metrics;
  *report = std::move(upload);
  return Ok;
}

OperationStatus CrashReportDatabaseWin::NoteUploadAttempt(
    UploadReport* report, bool successful, const std::string& id) {
  // A hand-out records one outcome; it is detached once recorded, so a
  // later recording (its destructor's included) cannot change a record
  // that has been handed out again since.
  if (report == nullptr || report->database_ != this) return NoSuchReport;
  report->database_ = nullptr;

  std::unique_ptr<Metadata> metadata = AcquireMetadata();
  if (!metadata) return MetadataFailure;
  ReportEntry* entry = metadata->Find(report->uuid);
  // The record can be gone by now, since DeleteReport doesn't refuse a report that is out for
  // upload.
  if (entry == nullptr || entry->state != ReportState::kUploading) {
    return NoSuchReport;
  }
  const OperationStatus status = VerifyReportFile(*entry);
  if (status != Ok) return status;

  metadata->SetDirty();
  // One reading serves both the record and the settings, so the two times agree.
  const int64_t now = NowSeconds();
  entry->uploaded = successful;
  entry->server_id = id;
  entry->last_upload_attempt_time = now;
  // Failures count as well as successes: two failed attempts and then a good one leave 3.
  entry->upload_attempts += 1;
  if (successful) {
    entry->state = ReportState::kCompleted;
    entry->upload_requested = false;
  } else {
    entry->state = ReportState::kPending;
    // A failed attempt keeps an explicit upload request alive for the next try; a success uses it
    // up.
    entry->upload_requested = report->upload_requested;
  }

  InitializeSettingsOnce();
  // The record has already been changed at this point, so a failure here concerns the settings
  // time and not the outcome.
  return settings_.StoreLastUploadAttemptTime(now) ? Ok : MetadataFailure;
}

OperationStatus CrashReportDatabaseWin::MarkReportSkipped(const UUID& uuid,
                                                          int reason) {
  std::unique_ptr<Metadata> metadata = AcquireMetadata();
  if (!metadata) return MetadataFailure;
  ReportEntry* entry;
  const OperationStatus status = FindPending(metadata.get(), uuid, &entry);
  if (status != Ok) return status;
  // Completed without an attempt: the uploaded flag, attempt count and attempt time stay as they
  // were, so a report not yet uploaded can still be requested later.
  entry->state = ReportState::kCompleted;
  entry->upload_requested = false;
  metadata->SetDirty();
  return Ok;
}

OperationStatus CrashReportDatabaseWin::DeleteReport(const UUID& uuid) {
  std::unique_ptr<Metadata> metadata = AcquireMetadata();
  if (!metadata) return MetadataFailure;
  ReportEntry* entry = metadata->Find(uuid);
  if (entry == nullptr) return NoSuchReport;
  // Copied because Erase takes away the record that the path lives in.
  const base::FilePath path = entry->file_path;
  metadata->Erase(entry);
  // The record is gone even if this fails. RemoveStaleFiles can later pick up a file left behind,
  // as an orphan, and attachments whose report file is missing.
  if (!platform::DeleteFile(Utf8(path))) {
    PLOG(ERROR) << "DeleteFile " << path;
    return FileFailure;
  }
  RemoveAttachments(uuid);
  return Ok;
}

OperationStatus CrashReportDatabaseWin::MarkUploadRequested(const UUID& uuid) {
  std::unique_ptr<Metadata> metadata = AcquireMetadata();
  if (!metadata) return MetadataFailure;
  ReportEntry* entry = metadata->Find(uuid);
  if (entry == nullptr) return NoSuchReport;
  if (entry->state == ReportState::kUploading) return ReportBusy;
  if (entry->state != ReportState::kPending &&
      entry->state != ReportState::kCompleted) {
    return NoSuchReport;
  }
  const OperationStatus status = VerifyReportFile(*entry);
  if (status != Ok) return status;
  metadata->SetDirty();
  // An uploaded report isn't sent twice. One completed by skipping passes this test and goes back
  // to pending.
  if (entry->uploaded) return UploadNotRequestable;
  entry->upload_requested = true;
  entry->state = ReportState::kPending;
  return Ok;
}

// Works in both directions: first files without a usable record, then records without a file, then
// leftover attachments. Returns the files and records removed; attachment directories aren't
// counted.
int CrashReportDatabaseWin::RemoveStaleFiles(int64_t min_age_seconds) {
  const base::FilePath reports_dir = ReportsDirectory();
  DirectoryReader listing;
  if (!listing.Open(reports_dir)) return 0;
  const int64_t now = NowSeconds();
  std::unique_ptr<Metadata> metadata = AcquireMetadata();
  if (!metadata) return 0;

  int removed = 0;
  // A damaged index lists nothing; every report would look orphaned.
  if (metadata->read_succeeded()) {
    base::FilePath name;
    while (listing.NextFile(&name) == DirectoryReader::Result::kSuccess) {
      const base::FilePath path = reports_dir.Append(name);
      timespec mtime;
      // Spares young files, since a report still being written has no record yet. With now 1000
      // and a minimum age of 60, a file from 941 is kept and one from 940 is examined.
      if (!FileModificationTime(path, &mtime) ||
          mtime.tv_sec > now - min_age_seconds) {
        continue;
      }
      UUID uuid;
      // The UUID is the file name without its extension; a file not named that way is left alone.
      if (!uuid.Parse(path.LastComponent().RemoveFinalExtension().value())) {
        continue;
      }
      const ReportEntry* entry = metadata->Find(uuid);
      if (entry != nullptr &&
          Attributes(entry->file_path) != platform::kInvalidFileAttributes) {
        continue;
      }
      if (LoggingRemoveFile(path)) {
        RemoveAttachments(uuid);
        ++removed;
      }
    }
  }

  std::vector<ReportEntry>& entries = metadata->entries();
  // The index advances only past entries that are kept. After an erase another entry takes slot i
  // and must be checked too, and the size is read afresh each round.
  for (size_t i = 0; i < entries.size();) {
    if (IsRegularFile(entries[i].file_path)) {
      ++i;
      continue;
    }
    metadata->Erase(&entries[i]);
    ++removed;
  }

  // Runs last, so that it judges attachments by the report files that remain.
  CleanOrphanedAttachments();
  return removed;
}

void CrashReportDatabaseWin::CleanOrphanedAttachments() {
  const base::FilePath root = AttachmentsRoot();
  DirectoryReader listing;
  if (!listing.Open(root)) return;
  base::FilePath name;
  while (listing.NextFile(&name) == DirectoryReader::Result::kSuccess) {
    if (!IsDirectory(root.Append(name), false)) continue;
    UUID uuid;
    if (!uuid.Parse(name.value())) {
      LOG(ERROR) << "unexpected attachment dir name " << name;
      continue;
    }
    const base::FilePath report =
        ReportsDirectory().Append(uuid.ToWideText() + kReportExtension);
    // Goes by the report file and not the index, so it works with a damaged index too. A report
    // begun but not committed already has its file, and so keeps its attachments.
    if (!IsRegularFile(report)) RemoveAttachments(uuid);
  }
}

void CrashReportDatabaseWin::RemoveAttachments(const UUID& uuid) {
  const base::FilePath directory = AttachmentsDirectory(uuid);
  // Reports without attachments have no directory, so this is an ordinary case and isn't logged.
  if (!IsDirectory(directory, false)) return;
  DirectoryReader listing;
  if (!listing.Open(directory)) return;
  base::FilePath name;
  while (listing.NextFile(&name) == DirectoryReader::Result::kSuccess) {
    LoggingRemoveFile(directory.Append(name));
  }
  // Comes after the files because a directory must be empty to be removed. Failures aren't passed
  // back to the caller.
  LoggingRemoveDirectory(directory);
}

}  // namespace faultwell
