/*
 * Stores one finished report text, with copies of its attachments, in the crash report database.
 * CommitStandinReport opens the database, begins a report, writes the text, has CopyAttachment
 * fill the report's own directory, and commits last. Failures with the database or the text make
 * it return false, while trouble with an attachment does not change the result.
 */
#include "tools/faultwell_handler/report_writer.h"

#include <memory>
#include <utility>

#include "faultwell/client/crash_report_database.h"
#include "faultwell/util/file/file_reader.h"
#include "faultwell/util/file/file_writer.h"
#include "faultwell/util/uuid.h"
#include "mini_petrine/base/file_path.h"
#include "mini_petrine/base/utf_string_conversions.h"
#include "platform/file.h"

namespace faultwell {
namespace standin {
namespace {

// Copies one attachment into the report's attachments directory under its
// own file name. An attachment that cannot be read is left out (the open
// routine logged why); the report goes on without it.
void CopyAttachment(const base::FilePath& source,
                    const base::FilePath& directory) {
  FileReader in;
  if (!in.Open(source)) return;
  FileWriter out;
  if (!out.Open(directory.Append(source.LastComponent()),
                FileWriteMode::kCreateOrTruncate,
                FilePermissions::kOwnerOnly)) {
    return;
  }
  char buffer[64 * 1024];
  for (;;) {
    // Zero at the end of the file and a negative error both end the loop. With full reads, a
    // 150000-byte file takes pieces of 65536, 65536 and 18928 bytes.
    const FileOperationResult n = in.Read(buffer, sizeof(buffer));
    if (n <= 0) break;
    if (!out.Write(buffer, static_cast<size_t>(n))) break;
  }
}

}  // namespace

bool CommitStandinReport(const std::string& database, const std::string& text,
                         const std::vector<std::string>& attachments) {
  // ParseOptions accepts a line without "--database=", which arrives here as an empty path.
  if (database.empty()) return false;
  std::unique_ptr<CrashReportDatabase> db =
      CrashReportDatabase::Open(base::FilePath(base::UTF8ToUTF16(database)));
  if (db == nullptr) return false;
  std::unique_ptr<CrashReportDatabase::ReportInProgress> report;
  if (db->BeginReport(&report) != CrashReportDatabase::Ok) return false;
  if (!report->Writer()->Write(text.data(), text.size())) return false;
  if (!attachments.empty()) {
    // The directory is named by the report's ID, so this must follow BeginReport and come before
    // `report` is moved into CommitReport.
    const base::FilePath directory =
        db->AttachmentsDirectory(report->ReportID());
    platform::CreateDirectory(base::UTF16ToUTF8(directory.value()));
    for (const std::string& attachment : attachments) {
      CopyAttachment(base::FilePath(base::UTF8ToUTF16(attachment)), directory);
    }
  }
  UUID uuid;
  return db->CommitReport(std::move(report), &uuid) == CrashReportDatabase::Ok;
}

}  // namespace standin
}  // namespace faultwell
