/*
 * Runs the crash kit for one process: it prepares the report database, starts or joins the handler
 * process, and publishes the address of the object's range bag through ModuleInfoRecord.
 * InitDatabase opens the database on first need and keeps it; starting the handler may create it,
 * while the status and client-id queries only open one that exists. Start-up annotations are fixed
 * at construction and passed along when the handler starts; later ones sit in the dictionary, and
 * GetAnnotations merges the two. The record holds raw member addresses, so the destructor has to
 * clear them.
 */
#include "crash_report/crash_handler_impl.h"

#include <cstring>
#include <map>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/time/time.h"
#include "crash_report/text_conversion.h"
#include "faultwell/client/settings.h"
#include "mini_petrine/base/logging.h"
#include "platform/file.h"
#include "platform/module.h"

#ifndef KESTRINE_UPLOAD_HOST
// Used only when the build sets no host. CrashUploadUrl adds the scheme before it and the path
// after it, so a value given by the build must be a bare host.
#define KESTRINE_UPLOAD_HOST "crash.orrery.invalid"
#endif

namespace crash_reporter {
namespace {

constexpr uint32_t kMaxPath = 261;

// Formats Unix seconds in UTC, so the text does not depend on the machine's time zone: 1700000000
// gives 2023-11-14T22:13:20+00:00. A time of 0 prints as the start of 1970.
std::string FormatTime(int64_t seconds) {
  return absl::FormatTime("%Y-%m-%d%ET%H:%M:%E*S%Ez",
                          absl::FromUnixSeconds(seconds), absl::UTCTimeZone());
}

// A function of this library, whose address finds its module.
void AnchorInThisLibrary() {}

}  // namespace

std::string CrashUploadUrl() {
  return absl::StrCat("https://", KESTRINE_UPLOAD_HOST, "/crash/report");
}

CrashHandlerImpl::CrashHandlerImpl(
    base::FilePath database_directory,
    const absl::flat_hash_map<std::string, std::string>& annotations,
    std::string_view version, std::string_view product_id,
    std::vector<std::u16string> attachments)
    : database_directory_(std::move(database_directory)),
      annotations_(annotations),
      attachments_(std::move(attachments)) {
  // The bag and the dictionary start as all zero bytes. GetAnnotations depends on this: a zero
  // first key byte is how it tells an unused dictionary entry.
  std::memset(&range_bag_, 0, sizeof(range_bag_));
  std::memset(&dictionary_, 0, sizeof(dictionary_));
  // Written after the caller's map is copied, so a caller's own "ver" or "prod" is replaced.
  annotations_["ver"] = std::string(version);
  annotations_["prod"] = std::string(product_id);
}

// The body runs before the members are destroyed, so the record is cleared while the bag and the
// dictionary still exist.
CrashHandlerImpl::~CrashHandlerImpl() {
  // The handler may read the record at any later crash: it must not lead
  // into this object once it is gone.
  ModuleInfoRecord::Get()->ForgetAddressesInside(this, sizeof(*this));
}

// Looks the module up by the address of a function compiled into this library, which gives the
// library's own path even when the host executable lies elsewhere. Both failures are logged and
// return the parent of an empty path, so StartHandler still goes on and tries the executable name
// under that.
base::FilePath GetDllPath() {
  std::u16string path;
  uint32_t error = platform::GetModuleFileNameOf(
      reinterpret_cast<const void*>(&AnchorInThisLibrary), kMaxPath, &path);
  if (error == platform::kModuleNotFound) {
    logging::Win32ErrorLogMessage(__func__, __FILE__, __LINE__,
                                  logging::LOG_ERROR, error)
            .stream()
        << "Failed to get module handle for crash reporting DLL";
    return base::FilePath().ParentPath();
  }
  if (error != 0) {
    logging::Win32ErrorLogMessage(__func__, __FILE__, __LINE__,
                                  logging::LOG_ERROR, error)
            .stream()
        << "Failed to get module file name for crash reporting DLL";
    return base::FilePath().ParentPath();
  }
  return base::FilePath(path).ParentPath();
}

bool CrashHandlerImpl::StartHandler() {
  return StartHandlerWithHandlerPath(GetDllPath().Append(kHandlerExecutable));
}

bool CrashHandlerImpl::StartHandlerWithHandlerPath(
    const base::FilePath& handler) {
  {
    // Opening the file is only a probe for the log. A missing file, or a path that does not
    // convert to UTF-8, is reported but does not end the start; the result comes from the steps
    // below.
    std::optional<std::string> path = ToUtf8(handler.value());
    const platform::NativeFile file =
        path.has_value() ? platform::CreateFile(*path, platform::kGenericRead,
                                                platform::kOpenExisting, 0)
                         : platform::kInvalidFile;
    if (file == platform::kInvalidFile) {
      LOG(ERROR) << "Can't find crash handler "
                 << ToUtf8OrFailed(handler.value());
    } else {
      platform::CloseFile(file);
    }
  }
  // The database is created here if needed. It is asked for its settings only after a successful
  // open, since database_ is null otherwise.
  faultwell::Settings* settings =
      InitDatabase(true) ? database_->AccessSettings() : nullptr;
  if (settings == nullptr) {
    LOG(ERROR) << "Could not open faultwell settings";
    return false;
  }
  // Done before the client starts the handler, so uploads are already enabled in the settings when
  // it launches.
  settings->SetUploadsEnabled(true);

  std::vector<base::FilePath> attachments;
  attachments.reserve(attachments_.size());
  for (const std::u16string& attachment : attachments_)
    attachments.emplace_back(attachment);
  // The hash map is copied into the ordered map handed to the client. Only the start-up
  // annotations are in it, not what UpdateAnnotation put in the dictionary.
  const std::map<std::string, std::string> sorted(annotations_.begin(),
                                                  annotations_.end());
  const bool started = client_.StartHandler(
      handler, database_directory_, base::FilePath(), CrashUploadUrl(), sorted,
      {kNoRateLimitArgument},
      /*restartable=*/true, /*asynchronous_start=*/false, attachments);
  if (!started) LOG(ERROR) << "Failed to start crash handler process.";
  return started;
}

// Only connects the client: no database is opened, and annotations_ and attachments_ are not
// passed on.
bool CrashHandlerImpl::AttachExistingHandler(std::u16string_view pipe_name) {
  LOG(INFO) << "AttachExistingHandler is called. Pipe name: "
            << ToUtf8OrFailed(pipe_name);
  const bool attached = client_.ConnectToHandlerPipe(std::u16string(pipe_name));
  if (!attached) LOG(ERROR) << "Failed attaching to existing crash handler.";
  return attached;
}

std::u16string CrashHandlerImpl::GetIpcPipeName() {
  return client_.GetHandlerPipeName();
}

std::string CrashHandlerImpl::GetClientId() {
  faultwell::UUID client_id;
  // The order matters: database_ may be used only once InitDatabase has succeeded. Passing false
  // keeps a mere query from creating a database.
  if (!InitDatabase(false) || database_->AccessSettings() == nullptr ||
      !database_->AccessSettings()->ReadClientId(&client_id)) {
    LOG(ERROR) << "Can't get client ID";
    // The caller copies the text into the host's buffer.
    return std::string();
  }
  return client_id.ToText();
}

// The record is fetched before the bag is touched, so a failure there leaves the bag unchanged.
bool CrashHandlerImpl::AddMemoryRange(const char* base, size_t size) {
  ModuleInfoRecord* record = ModuleInfoRecord::Get();
  if (record == nullptr) {
    LOG(ERROR) << "Failed to add memory region to crash reporter: could not "
                  "retrieve faultwell info.";
    return false;
  }
  if (!range_bag_.Insert(reinterpret_cast<uintptr_t>(base), size)) {
    LOG(ERROR) << "no space available to insert range";
    LOG(ERROR) << "Failed to insert memory region, bag is likely full.";
    return false;
  }
  // The record keeps the address of the bag, not a copy, so later inserts show through it. The
  // object must stay in place for as long as the address is published.
  record->range_bag = reinterpret_cast<uintptr_t>(&range_bag_);
  return true;
}

bool CrashHandlerImpl::RemoveMemoryRange(const char* base, size_t size) {
  ModuleInfoRecord* record = ModuleInfoRecord::Get();
  if (record == nullptr) {
    LOG(ERROR) << "Failed to remove memory region from crash reporter: could "
                  "not retrieve faultwell info.";
    return false;
  }
  if (!range_bag_.Remove(reinterpret_cast<uintptr_t>(base), size)) {
    LOG(ERROR) << "did not find range to remove";
    LOG(ERROR) << "Failed to remove memory region, range not found.";
    return false;
  }
  // Removing the last range still leaves the record pointing at the bag, then empty; only the
  // destructor withdraws the address.
  record->range_bag = reinterpret_cast<uintptr_t>(&range_bag_);
  return true;
}

absl::flat_hash_map<std::string, std::string>
CrashHandlerImpl::GetAnnotations() {
  absl::flat_hash_map<std::string, std::string> result = annotations_;
  for (const SimpleAnnotationDictionary::Entry& entry : dictionary_.entries) {
    if (entry.key[0] == '\0') continue;
    // A key or value that fills its whole array has no closing NUL, so the length is bounded by
    // the array size.
    result[std::string(entry.key, strnlen(entry.key, sizeof(entry.key)))] =
        std::string(entry.value, strnlen(entry.value, sizeof(entry.value)));
  }
  return result;
}

// Each list is logged and counted by DumpReports. If either list cannot be read, an error is
// returned and no partial counts reach the caller.
absl::StatusOr<DatabaseStats> CrashHandlerImpl::DumpStatus() {
  if (!InitDatabase(false))
    return absl::FailedPreconditionError("Faultwell database is missing");
  DatabaseStats stats{};

  LOG(INFO) << "*** Completed (uploaded or skipped) reports";
  std::vector<faultwell::CrashReportDatabase::Report> completed;
  faultwell::CrashReportDatabase::OperationStatus status =
      database_->ListCompletedReports(&completed);
  if (status != faultwell::CrashReportDatabase::Ok) {
    LOG(ERROR) << "Can't read completed reports: " << static_cast<int>(status);
    return absl::InternalError("Can't read completed reports");
  }
  const UploadCount completed_count = DumpReports(completed);
  stats.completed_uploaded = completed_count.uploaded;
  stats.completed_not_uploaded = completed_count.not_uploaded;

  LOG(INFO) << "*** Pending reports";
  std::vector<faultwell::CrashReportDatabase::Report> pending;
  status = database_->ListPendingReports(&pending);
  if (status != faultwell::CrashReportDatabase::Ok) {
    LOG(ERROR) << "Can't read pending reports: " << static_cast<int>(status);
    return absl::InternalError("Can't read pending reports");
  }
  const UploadCount pending_count = DumpReports(pending);
  stats.pending_not_uploaded = pending_count.not_uploaded;
  // Uploaded reports in the pending list are logged but left out of the result: three pending
  // reports with one marked uploaded give pending_not_uploaded = 2.
  if (pending_count.uploaded > 0) {
    LOG(ERROR) << "Found " << pending_count.uploaded
               << " uploaded reports in pending list";
  }
  return stats;
}

// Collects the whole list into one text and logs it once, so the reports stay together in a single
// log record. Every report lands in exactly one count, so the two add up to the list's size. An
// empty list still logs an empty text.
UploadCount DumpReports(
    const std::vector<faultwell::CrashReportDatabase::Report>& reports) {
  UploadCount count{0, 0};
  std::string text;
  for (const faultwell::CrashReportDatabase::Report& report : reports) {
    absl::StrAppend(
        &text, "\nDump: ", ToUtf8OrFailed(report.file_path.value()), "\n",
        "Crash server ID: ", report.server_id, "\n",
        "Creation time: ", FormatTime(report.creation_time), "\n",
        "Uploaded: ", report.uploaded ? "true" : "false", "\n",
        "Last upload attempt: ", FormatTime(report.last_upload_attempt_time),
        "\n", "Upload attempts: ", report.upload_attempts, "\n");
    if (report.uploaded) {
      ++count.uploaded;
    } else {
      ++count.not_uploaded;
    }
  }
  LOG(INFO) << text;
  return count;
}

// Once a database is open, `create` no longer matters. A failed open leaves database_ null, so the
// next call tries again: a client-id query may fail with false and a later start still create the
// database.
bool CrashHandlerImpl::InitDatabase(bool create) {
  if (database_ != nullptr) return true;
  LOG(INFO) << "Initializing crash reporting DB at \""
            << ToUtf8OrFailed(database_directory_.value()) << "\".";
  database_ =
      create
          ? faultwell::CrashReportDatabase::Open(database_directory_)
          : faultwell::CrashReportDatabase::OpenExisting(database_directory_);
  if (database_ == nullptr) {
    LOG(ERROR) << "Could not initialize crash reporting DB, create="
               << (create ? 1 : 0);
    return false;
  }
  return true;
}

bool CrashHandlerImpl::RegisterWerModule(std::u16string module_path) {
  return client_.RegisterWerModule(module_path);
}

std::unique_ptr<CrashHandler> MakeCrashHandler(
    std::u16string_view crash_directory, std::string_view version,
    std::string_view product_id,
    const absl::flat_hash_map<std::string, std::string>& annotations,
    std::vector<std::u16string> attachments) {
  base::FilePath database_directory;
  // An empty directory stays an empty path; appending to it could otherwise name a folder relative
  // to the current directory.
  if (!crash_directory.empty()) {
    database_directory =
        base::FilePath(std::u16string(crash_directory)).Append(u"Faultwell");
  }
  return std::make_unique<CrashHandlerImpl>(
      std::move(database_directory), annotations,
      version.empty() ? std::string_view("debug") : version, product_id,
      std::move(attachments));
}

}  // namespace crash_reporter
