/*
 * Lets tests inspect and clear the pending reports of a crash database on disk. Each call opens
 * the existing database afresh from its UTF-8 path and walks the pending list, so nothing is kept
 * between calls. Report texts are read straight from the files, while attachment names need a
 * checkout. A database that cannot be opened yields an empty result or no deletion.
 */
#include "faultwell/client/tests/report_reader.h"

#include <memory>

#include "faultwell/client/crash_report_database.h"
#include "faultwell/util/file/file_reader.h"
#include "mini_petrine/base/file_path.h"
#include "mini_petrine/base/utf_string_conversions.h"

namespace faultwell {
namespace {

std::unique_ptr<CrashReportDatabase> OpenDatabase(const std::string& database) {
  return CrashReportDatabase::OpenExisting(
      base::FilePath(base::UTF8ToUTF16(database)));
}

}  // namespace

std::vector<std::string> ReadCommittedReports(const std::string& database) {
  std::vector<std::string> texts;
  std::unique_ptr<CrashReportDatabase> db = OpenDatabase(database);
  if (db == nullptr) return texts;
  std::vector<CrashReportDatabase::Report> reports;
  if (db->ListPendingReports(&reports) != CrashReportDatabase::Ok) return texts;
  for (const CrashReportDatabase::Report& report : reports) {
    FileReader reader;
    std::string text;
    if (reader.Open(report.file_path)) {
      char buffer[4096];
      FileOperationResult n;
      // Zero or a negative result ends the loop and keeps what was read so far; 5000 bytes can
      // arrive as 4096 and then 904.
      while ((n = reader.Read(buffer, sizeof(buffer))) > 0) {
        text.append(buffer, static_cast<size_t>(n));
      }
    }
    // A report whose file cannot be opened still adds an empty string, so the texts stay in step
    // with the list.
    texts.push_back(std::move(text));
  }
  return texts;
}

std::vector<std::string> CommittedReportAttachments(
    const std::string& database) {
  std::vector<std::string> names;
  std::unique_ptr<CrashReportDatabase> db = OpenDatabase(database);
  if (db == nullptr) return names;
  std::vector<CrashReportDatabase::Report> reports;
  if (db->ListPendingReports(&reports) != CrashReportDatabase::Ok) return names;
  for (const CrashReportDatabase::Report& report : reports) {
    std::unique_ptr<CrashReportDatabase::UploadReport> upload;
    if (db->CheckOutReportForUpload(report.uuid, &upload, false) !=
        CrashReportDatabase::Ok) {
      continue;
    }
    for (const auto& [name, reader] : upload->GetAttachments())
      names.push_back(name);
  }
  return names;
}

void RemoveCommittedReports(const std::string& database) {
  std::unique_ptr<CrashReportDatabase> db = OpenDatabase(database);
  if (db == nullptr) return;
  std::vector<CrashReportDatabase::Report> reports;
  db->ListPendingReports(&reports);
  for (const CrashReportDatabase::Report& report : reports)
    db->DeleteReport(report.uuid);
}

}  // namespace faultwell
