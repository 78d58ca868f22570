/*
 * Runs a CrashReportDatabase on a real temporary directory and checks both what its calls answer
 * and what they leave on disk. Each test starts with a fresh database from the fixture, makes
 * reports through Commit, and reads their state back through Listed and Find. Several tests alter
 * files behind the database's back to reach states the interface does not produce, such as a
 * record without its file or a damaged index. Hand-outs record a failed attempt when destroyed, so
 * how long an UploadReport is held is part of what is tested. The last test repeats the main
 * operations from a forked child on the same directory.
 */
#include "faultwell/client/crash_report_database.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "faultwell/client/crash_report_database_win.h"
#include "faultwell/client/settings.h"
#include "faultwell/test/test_support.h"
#include "gtest/gtest.h"
#include "mini_petrine/base/utf_string_conversions.h"

namespace faultwell {
namespace {

using test::LogCapture;
using test::PathExists;
using test::ReadBytes;
using test::WriteBytes;

// Paths hold UTF-16, while the POSIX calls and the test helpers used here take narrow strings.
std::string Utf8(const base::FilePath& path) {
  return base::UTF16ToUTF8(path.value());
}

// Commit returns only the UUID, from which ReportFile and AttachmentsDir derive the paths. The
// tests can therefore look at, replace or delete a report's files without asking the database.
class DatabaseTest : public testing::Test {
 protected:
  void SetUp() override {
    database_ = CrashReportDatabase::Open(dir_.path());
    // A fatal failure in SetUp keeps the test body from running, so the tests may use database_
    // without a null check.
    ASSERT_NE(database_, nullptr);
  }

  // A committed report holding `content`, with attachments when asked.
  UUID Commit(const std::string& content = "dump",
              bool with_attachments = false) {
    std::unique_ptr<CrashReportDatabase::ReportInProgress> report;
    EXPECT_EQ(database_->BeginReport(&report), CrashReportDatabase::Ok);
    EXPECT_TRUE(report->Writer()->Write(content.data(), content.size()));
    if (with_attachments) {
      // The attachments are written straight into the directory named after the report's UUID,
      // while the report is still in progress, so they are in place when it is committed. They add
      // 8 + 4 = 12 bytes to the report's total size.
      const std::string directory =
          Utf8(database_->AttachmentsDirectory(report->ReportID()));
      EXPECT_EQ(mkdir(directory.c_str(), 0700), 0);
      WriteBytes(directory + "/log.txt", "attached");
      WriteBytes(directory + "/other", "more");
    }
    UUID uuid;
    EXPECT_EQ(database_->CommitReport(std::move(report), &uuid),
              CrashReportDatabase::Ok);
    return uuid;
  }

  std::string ReportFile(const UUID& uuid) {
    return dir_.Utf8("reports/" + uuid.ToText() + ".dmp");
  }
  std::string AttachmentsDir(const UUID& uuid) {
    return dir_.Utf8("attachments/" + uuid.ToText());
  }

  // Where a report is listed: 'p' pending, 'c' completed, '-' neither.
  char Listed(const UUID& uuid) {
    // '-' covers several cases: a report being uploaded, one without a record, and one whose file
    // is missing or is a directory. Tests that must tell these apart also call FindReport.
    std::vector<CrashReportDatabase::Report> pending, completed;
    EXPECT_EQ(database_->ListPendingReports(&pending), CrashReportDatabase::Ok);
    EXPECT_EQ(database_->ListCompletedReports(&completed),
              CrashReportDatabase::Ok);
    for (const auto& report : pending) {
      if (report.uuid == uuid) return 'p';
    }
    for (const auto& report : completed) {
      if (report.uuid == uuid) return 'c';
    }
    return '-';
  }

  // A failed lookup is reported as a test failure but does not stop the caller, which then gets a
  // Report that may hold only its defaults.
  CrashReportDatabase::Report Find(const UUID& uuid) {
    CrashReportDatabase::Report report;
    EXPECT_EQ(database_->FindReport(uuid, &report), CrashReportDatabase::Ok);
    return report;
  }

  // Declared before database_, so it is destroyed after it: the database object is gone before the
  // directory object is.
  test::ScopedTempDir dir_;
  std::unique_ptr<CrashReportDatabase> database_;
};

// Opening makes the two subdirectories but neither the index nor the settings. The first listing
// then creates the index as a file of zero bytes, so an empty index has to count as valid and not
// as damaged.
TEST_F(DatabaseTest, AFreshDatabaseIsEmptyAndMakesAnEmptyIndex) {
  EXPECT_TRUE(PathExists(dir_.Utf8("reports")));
  EXPECT_TRUE(PathExists(dir_.Utf8("attachments")));
  EXPECT_FALSE(PathExists(dir_.Utf8("metadata")));
  EXPECT_FALSE(PathExists(dir_.Utf8("settings.dat")));
  std::vector<CrashReportDatabase::Report> reports;
  EXPECT_EQ(database_->ListPendingReports(&reports), CrashReportDatabase::Ok);
  EXPECT_TRUE(reports.empty());
  EXPECT_TRUE(PathExists(dir_.Utf8("metadata")));
  EXPECT_EQ(ReadBytes(dir_.Utf8("metadata")), "");
  EXPECT_EQ(database_->DatabaseDirectory(), dir_.path());
}

// The numbers in parentheses are Windows error codes: 3 for a missing path, 2 for a missing file.
// A missing parent fails while creating the directory. For a plain file in the way, Open and
// OpenExisting end with the same complaint from the attribute check.
TEST_F(DatabaseTest, OpeningFailuresAreLogged) {
  WriteBytes(dir_.Utf8("plain"), "");
  const struct {
    const char* name;
    bool existing;
    std::string path;
    std::string message;
  } kCases[] = {
      {"parent missing", false, dir_.Utf8("no/db"),
       "CreateDirectory " + dir_.Utf8("no/db") +
           ": No such file or directory (3)"},
      {"missing", true, dir_.Utf8("missing"),
       "GetFileAttributes " + dir_.Utf8("missing") +
           ": No such file or directory (2)"},
      {"a file", true, dir_.Utf8("plain"),
       "GetFileAttributes " + dir_.Utf8("plain") + ": not a directory"},
      {"a file, creating", false, dir_.Utf8("plain"),
       "GetFileAttributes " + dir_.Utf8("plain") + ": not a directory"},
  };
  for (const auto& c : kCases) {
    // Made anew for each row, because the check below compares the whole list and expects exactly
    // one message per failure.
    LogCapture log;
    const base::FilePath path(base::UTF8ToUTF16(c.path));
    auto database = c.existing ? CrashReportDatabase::OpenExisting(path)
                               : CrashReportDatabase::Open(path);
    EXPECT_EQ(database, nullptr) << c.name;
    EXPECT_EQ(log.Messages(), std::vector<std::string>{c.message}) << c.name;
  }
}

// Only the database directory itself has to exist beforehand. The subdirectories made inside it
// must be open to their owner alone; the mask 0777 strips the file type bits from the mode before
// the comparison.
TEST_F(DatabaseTest, OpenExistingMakesMissingSubdirectories) {
  ASSERT_EQ(mkdir(dir_.Utf8("bare").c_str(), 0700), 0);
  auto database = CrashReportDatabase::OpenExisting(dir_.Child("bare"));
  ASSERT_NE(database, nullptr);
  EXPECT_TRUE(PathExists(dir_.Utf8("bare/reports")));
  EXPECT_TRUE(PathExists(dir_.Utf8("bare/attachments")));
  struct stat st;
  ASSERT_EQ(stat(dir_.Utf8("bare/reports").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(DatabaseTest, ACommittedReportIsPendingWithItsFile) {
  // Taken before the commit, so it is a lower bound for the creation time.
  const int64_t before = time(nullptr);
  const UUID uuid = Commit("0123456789", true);
  EXPECT_EQ(ReadBytes(ReportFile(uuid)), "0123456789");
  const CrashReportDatabase::Report report = Find(uuid);
  EXPECT_EQ(report.uuid, uuid);
  EXPECT_EQ(Utf8(report.file_path), ReportFile(uuid));
  EXPECT_EQ(report.server_id, "");
  EXPECT_GE(report.creation_time, before);
  // time() reads the coarse clock, which can trail the one stamps come from.
  EXPECT_LE(report.creation_time,
            std::chrono::duration_cast<std::chrono::seconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count());
  EXPECT_FALSE(report.uploaded);
  EXPECT_EQ(report.upload_attempts, 0);
  EXPECT_EQ(report.last_upload_attempt_time, 0);
  EXPECT_FALSE(report.upload_requested);
  // 10 bytes of dump, 8 of "attached" and 4 of "more".
  EXPECT_EQ(report.total_size, 10u + 8u + 4u);
  EXPECT_EQ(Listed(uuid), 'p');
}

// Ends a scope in which two reports are in progress and neither is committed. The file of the
// first exists as soon as BeginReport returns and must be gone after the scope, with no pending
// record left behind.
TEST_F(DatabaseTest, AnUncommittedReportLeavesNothing) {
  std::string path;
  {
    std::unique_ptr<CrashReportDatabase::ReportInProgress> report;
    ASSERT_EQ(database_->BeginReport(&report), CrashReportDatabase::Ok);
    path = ReportFile(report->ReportID());
    EXPECT_TRUE(PathExists(path));
    // A second BeginReport into the same slot discards the first.
    std::unique_ptr<CrashReportDatabase::ReportInProgress> first =
        std::move(report);
    ASSERT_EQ(database_->BeginReport(&report), CrashReportDatabase::Ok);
    // Both reports are still alive here, since the first was moved into its own pointer, so their
    // UUIDs can be compared.
    EXPECT_NE(report->ReportID(), first->ReportID());
  }
  EXPECT_FALSE(PathExists(path));
  std::vector<CrashReportDatabase::Report> reports;
  database_->ListPendingReports(&reports);
  EXPECT_TRUE(reports.empty());
}

// rmdir succeeds because a fresh database has an empty reports directory. The failure must leave
// the caller's pointer null and log one message, not several.
TEST_F(DatabaseTest, BeginReportFailsWithoutTheReportsDirectory) {
  ASSERT_EQ(rmdir(dir_.Utf8("reports").c_str()), 0);
  LogCapture log;
  std::unique_ptr<CrashReportDatabase::ReportInProgress> report;
  EXPECT_EQ(database_->BeginReport(&report), CrashReportDatabase::FileFailure);
  EXPECT_EQ(report, nullptr);
  EXPECT_EQ(log.Messages().size(), 1u);
}

// Every transition of a report's record, from each state it can be in.
enum class Start { kPending, kUploading, kUploaded, kSkipped, kRequested };

using UploadReport = CrashReportDatabase::UploadReport;
using Held = std::unique_ptr<UploadReport>;

// Each row names a starting state, one operation, the status it must return and the record it must
// leave behind. The operations share one signature so that the table can hold them; each ignores
// the parameters it has no use for. `held` is the hand-out made while setting up the starting
// state, and `keep` takes hand-outs made by the operation itself.
TEST_F(DatabaseTest, StateTable) {
  using Op = std::function<OperationStatus(CrashReportDatabase*, const UUID&,
                                           Held*, std::vector<Held>*)>;
  const Op check_out = [](CrashReportDatabase* db, const UUID& uuid, Held*,
                          std::vector<Held>* keep) {
    // The new hand-out goes into `keep` so that it outlives the operation. Were it destroyed on
    // return, it would record a failed attempt, and the row would find the report pending with one
    // attempt instead of uploading with none.
    keep->emplace_back();
    return db->CheckOutReportForUpload(uuid, &keep->back(), true);
  };
  const Op record_success = [](CrashReportDatabase* db, const UUID&, Held* held,
                               std::vector<Held>*) {
    return db->NoteUploadAttempt(held->get(), true, "server-1");
  };
  const Op record_failure = [](CrashReportDatabase* db, const UUID&, Held* held,
                               std::vector<Held>*) {
    return db->NoteUploadAttempt(held->get(), false, "");
  };
  // The destructor does the recording and has no status to give, so Ok is returned just to fit the
  // table.
  const Op drop = [](CrashReportDatabase*, const UUID&, Held* held,
                     std::vector<Held>*) {
    held->reset();
    return CrashReportDatabase::Ok;
  };
  // Makes and records its own hand-out, as the requested state has none in `held`. The destruction
  // of `upload` on return must add nothing, so the row expects one attempt and not two. It also
  // expects the upload request to survive the failure.
  const Op check_out_and_fail = [](CrashReportDatabase* db, const UUID& uuid,
                                   Held*, std::vector<Held>*) {
    Held upload;
    const OperationStatus status =
        db->CheckOutReportForUpload(uuid, &upload, false);
    if (status != CrashReportDatabase::Ok) return status;
    return db->NoteUploadAttempt(upload.get(), false, "");
  };
  const Op skip = [](CrashReportDatabase* db, const UUID& uuid, Held*,
                     std::vector<Held>*) {
    return db->MarkReportSkipped(uuid, 3);
  };
  const Op request = [](CrashReportDatabase* db, const UUID& uuid, Held*,
                        std::vector<Held>*) {
    return db->MarkUploadRequested(uuid);
  };
  const Op remove = [](CrashReportDatabase* db, const UUID& uuid, Held*,
                       std::vector<Held>*) { return db->DeleteReport(uuid); };

  const struct {
    Start start;
    const char* op_name;
    // Refers to the named Op objects above, which live until the end of the test, so the rows do
    // not copy them.
    const Op& op;
    OperationStatus status;
    char listed;  // 'p', 'c', '-' (uploading) or 'x' (gone)
    bool uploaded;
    bool requested;
    int attempts;
    const char* server_id;
  } kRows[] = {
      {Start::kPending, "check out", check_out, CrashReportDatabase::Ok, '-',
       false, false, 0, ""},
      {Start::kUploading, "check out", check_out,
       CrashReportDatabase::ReportBusy, '-', false, false, 0, ""},
      {Start::kUploaded, "check out", check_out,
       CrashReportDatabase::NoSuchReport, 'c', true, false, 1, "sid-0"},
      {Start::kSkipped, "check out", check_out,
       CrashReportDatabase::NoSuchReport, 'c', false, false, 0, ""},
      {Start::kUploading, "record success", record_success,
       CrashReportDatabase::Ok, 'c', true, false, 1, "server-1"},
      {Start::kUploading, "record failure", record_failure,
       CrashReportDatabase::Ok, 'p', false, false, 1, ""},
      {Start::kUploading, "drop the hand-out", drop, CrashReportDatabase::Ok,
       'p', false, false, 1, ""},
      {Start::kRequested, "fail an upload", check_out_and_fail,
       CrashReportDatabase::Ok, 'p', false, true, 1, ""},
      {Start::kUploaded, "record failure again", record_failure,
       CrashReportDatabase::NoSuchReport, 'c', true, false, 1, "sid-0"},
      {Start::kPending, "skip", skip, CrashReportDatabase::Ok, 'c', false,
       false, 0, ""},
      {Start::kUploading, "skip", skip, CrashReportDatabase::ReportBusy, '-',
       false, false, 0, ""},
      {Start::kSkipped, "skip", skip, CrashReportDatabase::NoSuchReport, 'c',
       false, false, 0, ""},
      {Start::kRequested, "skip", skip, CrashReportDatabase::Ok, 'c', false,
       false, 0, ""},
      {Start::kPending, "request", request, CrashReportDatabase::Ok, 'p', false,
       true, 0, ""},
      {Start::kSkipped, "request", request, CrashReportDatabase::Ok, 'p', false,
       true, 0, ""},
      {Start::kUploaded, "request", request,
       CrashReportDatabase::UploadNotRequestable, 'c', true, false, 1, "sid-0"},
      {Start::kUploading, "request", request, CrashReportDatabase::ReportBusy,
       '-', false, false, 0, ""},
      {Start::kPending, "delete", remove, CrashReportDatabase::Ok, 'x', false,
       false, 0, ""},
      {Start::kUploading, "delete", remove, CrashReportDatabase::Ok, 'x', false,
       false, 0, ""},
      {Start::kUploaded, "delete", remove, CrashReportDatabase::Ok, 'x', false,
       false, 0, ""},
      {Start::kSkipped, "delete", remove, CrashReportDatabase::Ok, 'x', false,
       false, 0, ""},
  };
  // All rows use the same database, and reports of earlier rows may stay in it. Each row commits
  // its own report and looks only at that UUID, so the rows do not disturb each other.
  for (const auto& row : kRows) {
    const std::string name = std::string(row.op_name) + " from state " +
                             std::to_string(static_cast<int>(row.start));
    const int64_t before = time(nullptr);
    const UUID uuid = Commit("dump", true);
    // Lives to the end of the iteration. In the uploading rows the checks therefore run while the
    // hand-out is still open.
    Held held;
    switch (row.start) {
      case Start::kPending:
        break;
      case Start::kUploading:
        ASSERT_EQ(database_->CheckOutReportForUpload(uuid, &held, true),
                  CrashReportDatabase::Ok);
        break;
      // The hand-out stays in `held` after its outcome is recorded, which lets the "record failure
      // again" row try to record a second one. "sid-0" differs from the "server-1" of
      // record_success, so a server id that was overwritten would show.
      case Start::kUploaded:
        ASSERT_EQ(database_->CheckOutReportForUpload(uuid, &held, true),
                  CrashReportDatabase::Ok);
        ASSERT_EQ(database_->NoteUploadAttempt(held.get(), true, "sid-0"),
                  CrashReportDatabase::Ok);
        break;
      case Start::kSkipped:
        ASSERT_EQ(database_->MarkReportSkipped(uuid, 0),
                  CrashReportDatabase::Ok);
        break;
      case Start::kRequested:
        ASSERT_EQ(database_->MarkUploadRequested(uuid),
                  CrashReportDatabase::Ok);
        break;
    }
    std::vector<Held> keep;
    EXPECT_EQ(row.op(database_.get(), uuid, &held, &keep), row.status) << name;
    // A deleted report has no record for Find to return, so the remaining checks are left out.
    // When the report was uploading, `held` is still open here and is destroyed only after its
    // record has gone.
    if (row.listed == 'x') {
      CrashReportDatabase::Report report;
      EXPECT_EQ(database_->FindReport(uuid, &report),
                CrashReportDatabase::NoSuchReport)
          << name;
      EXPECT_FALSE(PathExists(ReportFile(uuid))) << name;
      EXPECT_FALSE(PathExists(AttachmentsDir(uuid))) << name;
      continue;
    }
    // For an uploading report this expects '-', and the lookup that follows must still succeed.
    // Together they tell a report that is handed out from one that is gone.
    EXPECT_EQ(Listed(uuid), row.listed) << name;
    const CrashReportDatabase::Report report = Find(uuid);
    EXPECT_EQ(report.uploaded, row.uploaded) << name;
    EXPECT_EQ(report.upload_requested, row.requested) << name;
    EXPECT_EQ(report.upload_attempts, row.attempts) << name;
    EXPECT_EQ(report.server_id, row.server_id) << name;
    // The attempt time must be set exactly when an attempt was counted. Skipping, requesting or
    // merely checking out a report leaves it at 0.
    if (row.attempts > 0) {
      EXPECT_GE(report.last_upload_attempt_time, before) << name;
    } else {
      EXPECT_EQ(report.last_upload_attempt_time, 0) << name;
    }
    EXPECT_TRUE(PathExists(ReportFile(uuid))) << name;
  }
}

// An operation that gets a null report answers with the same status as one that gets an unknown
// UUID. The database holds no reports here, so the freshly generated UUID cannot match one.
TEST_F(DatabaseTest, UnknownReportsAreAnsweredNoSuchReport) {
  UUID unknown;
  unknown.Generate();
  CrashReportDatabase::Report report;
  Held upload;
  EXPECT_EQ(database_->FindReport(unknown, &report),
            CrashReportDatabase::NoSuchReport);
  EXPECT_EQ(database_->CheckOutReportForUpload(unknown, &upload, false),
            CrashReportDatabase::NoSuchReport);
  EXPECT_EQ(database_->MarkReportSkipped(unknown, 0),
            CrashReportDatabase::NoSuchReport);
  EXPECT_EQ(database_->DeleteReport(unknown),
            CrashReportDatabase::NoSuchReport);
  EXPECT_EQ(database_->MarkUploadRequested(unknown),
            CrashReportDatabase::NoSuchReport);
  EXPECT_EQ(database_->NoteUploadAttempt(nullptr, true, ""),
            CrashReportDatabase::NoSuchReport);
  UUID uuid;
  EXPECT_EQ(database_->CommitReport(nullptr, &uuid),
            CrashReportDatabase::NoSuchReport);
}

TEST_F(DatabaseTest, AnUploadReportReadsTheReportAndItsAttachments) {
  const UUID uuid = Commit("the dump", true);
  Held upload;
  ASSERT_EQ(database_->CheckOutReportForUpload(uuid, &upload, true),
            CrashReportDatabase::Ok);
  EXPECT_TRUE(upload->report_metrics());
  EXPECT_EQ(upload->uuid, uuid);
  char buffer[32];
  // The buffer is larger than the file, so the 8 returned is the full length of "the dump" and not
  // a limit set by the read.
  EXPECT_EQ(upload->Reader()->Read(buffer, sizeof(buffer)), 8);
  EXPECT_EQ(std::string(buffer, 8), "the dump");
  // The map holds plain pointers to readers that `upload` owns, so they can be used only while it
  // is alive. The keys are bare file names, without the directory.
  const auto& attachments = upload->GetAttachments();
  ASSERT_EQ(attachments.size(), 2u);
  ASSERT_EQ(attachments.count("log.txt"), 1u);
  EXPECT_EQ(attachments.at("log.txt")->Read(buffer, sizeof(buffer)), 8);
  EXPECT_EQ(std::string(buffer, 8), "attached");
}

// Recording an outcome unties a hand-out from the database: a second recording is refused, and
// destroying it later changes nothing. The state is followed through two hand-outs of the same
// report to show that each counts for one attempt.
TEST_F(DatabaseTest, ARecordedHandOutRecordsNothingMore) {
  const UUID uuid = Commit();
  Held first;
  ASSERT_EQ(database_->CheckOutReportForUpload(uuid, &first, false),
            CrashReportDatabase::Ok);
  Held busy;
  // The refused hand-out must not disturb the one in progress, whose outcome is recorded next.
  EXPECT_EQ(database_->CheckOutReportForUpload(uuid, &busy, false),
            CrashReportDatabase::ReportBusy);
  ASSERT_EQ(database_->NoteUploadAttempt(first.get(), false, ""),
            CrashReportDatabase::Ok);
  EXPECT_EQ(database_->NoteUploadAttempt(first.get(), false, ""),
            CrashReportDatabase::NoSuchReport);
  // Handed out again; the first hand-out going away must not count against
  // the second.
  Held second;
  ASSERT_EQ(database_->CheckOutReportForUpload(uuid, &second, false),
            CrashReportDatabase::Ok);
  first.reset();
  // Still handed out, with the one attempt recorded before. Had the old hand-out recorded again,
  // the report would be pending here with two attempts.
  EXPECT_EQ(Listed(uuid), '-');
  EXPECT_EQ(Find(uuid).upload_attempts, 1);
  // This hand-out has no recorded outcome, so its destruction counts as the second failed attempt
  // and makes the report pending again.
  second.reset();
  EXPECT_EQ(Listed(uuid), 'p');
  EXPECT_EQ(Find(uuid).upload_attempts, 2);
}

TEST_F(DatabaseTest, AnUnopenableReportFileFailsAndStaysPending) {
  const UUID uuid = Commit();
  // A dangling link: the entry exists, the file behind it does not.
  ASSERT_EQ(unlink(ReportFile(uuid).c_str()), 0);
  // The link passes the check that the report's entry exists but cannot be opened, which reaches
  // the failure between finding the record and handing the report out.
  ASSERT_EQ(symlink("nowhere", ReportFile(uuid).c_str()), 0);
  Held upload;
  {
    LogCapture log;
    EXPECT_EQ(database_->CheckOutReportForUpload(uuid, &upload, false),
              CrashReportDatabase::FileFailure);
  }
  EXPECT_EQ(upload, nullptr);
  std::vector<CrashReportDatabase::Report> pending;
  ASSERT_EQ(database_->ListPendingReports(&pending), CrashReportDatabase::Ok);
  // Still listed and with no attempt counted: a report that could not be opened was not handed
  // out, so it stays available for a later try.
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].upload_attempts, 0);
}

// The same calls give different answers for the two kinds of damage: a missing file is
// NoSuchReport, a directory in its place is FileFailure.
TEST_F(DatabaseTest, ReportFilesThatAreGoneOrDirectories) {
  const UUID gone = Commit();
  const UUID directory = Commit();
  ASSERT_EQ(unlink(ReportFile(gone).c_str()), 0);
  ASSERT_EQ(unlink(ReportFile(directory).c_str()), 0);
  ASSERT_EQ(mkdir(ReportFile(directory).c_str(), 0700), 0);
  CrashReportDatabase::Report report;
  Held upload;
  EXPECT_EQ(database_->FindReport(gone, &report),
            CrashReportDatabase::NoSuchReport);
  EXPECT_EQ(database_->FindReport(directory, &report),
            CrashReportDatabase::FileFailure);
  EXPECT_EQ(database_->CheckOutReportForUpload(directory, &upload, false),
            CrashReportDatabase::FileFailure);
  EXPECT_EQ(database_->MarkReportSkipped(gone, 0),
            CrashReportDatabase::NoSuchReport);
  // Neither kind is listed, although both records are still in the index at this point.
  EXPECT_EQ(Listed(gone), '-');
  EXPECT_EQ(Listed(directory), '-');
  {
    LogCapture log;
    EXPECT_EQ(database_->DeleteReport(directory),
              CrashReportDatabase::FileFailure);
    // Reading the index measures each report first, which logs the gone
    // file and the missing attachments directories.
    const auto messages = log.Messages();
    ASSERT_FALSE(messages.empty());
    // Only the last message is compared, since the messages logged before it depend on the state
    // of the other reports. 5 is the Windows code for access denied, reported here for an attempt
    // to delete a directory as a file.
    EXPECT_EQ(messages.back(), "DeleteFile " + ReportFile(directory) +
                                   ": Permission denied (5)");
  }
  // The record went even though the file could not.
  EXPECT_EQ(database_->FindReport(directory, &report),
            CrashReportDatabase::NoSuchReport);
  EXPECT_EQ(database_->RemoveStaleFiles(0), 1);  // the record of `gone`
  EXPECT_EQ(database_->MarkUploadRequested(gone),
            CrashReportDatabase::NoSuchReport);
}

// Sets up one example of each kind of entry and checks which ones a cleanup with a minimum age of
// one hour removes. `kept` is old but has a record, so its age must not matter. `young` has no
// record and is saved only by its age.
TEST_F(DatabaseTest, RemoveStaleFiles) {
  const UUID kept = Commit("kept", true);
  const UUID lost = Commit();  // its file goes by hand: the record is stale
  ASSERT_EQ(unlink(ReportFile(lost).c_str()), 0);
  UUID orphan, orphan_txt, young;
  orphan.Generate();
  orphan_txt.Generate();
  young.Generate();
  WriteBytes(ReportFile(orphan), "no record");
  ASSERT_EQ(mkdir(AttachmentsDir(orphan).c_str(), 0700), 0);
  WriteBytes(AttachmentsDir(orphan) + "/a", "x");
  WriteBytes(dir_.Utf8("reports/" + orphan_txt.ToText() + ".txt"), "x");
  // Its name does not parse as a UUID, so it must stay although it is old and has no record.
  WriteBytes(dir_.Utf8("reports/not-a-uuid.dmp"), "x");
  WriteBytes(ReportFile(young), "young");
  // Everything but `young` was written at 2000-01-01.
  const struct timespec y2k[2] = {{946684800, 0}, {946684800, 0}};
  // `lost` is not in the list, as its file has been deleted. The attachments directories keep
  // their present times.
  for (const std::string& path :
       {ReportFile(kept), ReportFile(orphan),
        dir_.Utf8("reports/" + orphan_txt.ToText() + ".txt"),
        dir_.Utf8("reports/not-a-uuid.dmp")}) {
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), y2k, 0), 0);
  }
  // An hour old counts as stale; `young` is seconds old.
  EXPECT_EQ(database_->RemoveStaleFiles(3600), 3);
  // The three counted are the record of `lost` and the .dmp and .txt files without a record. The
  // orphan's attachments directory goes as well, though it is only seconds old, and is not part of
  // the count.
  const struct {
    std::string path;
    bool exists;
  } kAfter[] = {
      {ReportFile(kept), true},
      {AttachmentsDir(kept), true},
      {ReportFile(orphan), false},
      {AttachmentsDir(orphan), false},
      {dir_.Utf8("reports/" + orphan_txt.ToText() + ".txt"), false},
      {dir_.Utf8("reports/not-a-uuid.dmp"), true},
      {ReportFile(young), true},
  };
  for (const auto& c : kAfter)
    EXPECT_EQ(PathExists(c.path), c.exists) << c.path;
  CrashReportDatabase::Report report;
  EXPECT_EQ(database_->FindReport(lost, &report),
            CrashReportDatabase::NoSuchReport);
  EXPECT_EQ(Listed(kept), 'p');
  // With no minimum age the young orphan goes too.
  EXPECT_EQ(database_->RemoveStaleFiles(0), 1);
  EXPECT_FALSE(PathExists(ReportFile(young)));
}

// Without a readable index each report would look as if it had no record, and a cleanup with
// minimum age 0 would then delete them all. The cleanup must give up instead, remove nothing and
// log the reason.
TEST_F(DatabaseTest, RemoveStaleFilesKeepsReportsWhenTheIndexIsDamaged) {
  const UUID uuid = Commit();
  WriteBytes(dir_.Utf8("metadata"), "garbage that is no index");
  LogCapture log;
  EXPECT_EQ(database_->RemoveStaleFiles(0), 0);
  EXPECT_TRUE(PathExists(ReportFile(uuid)));
  const auto messages = log.Messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0], "unexpected header");
}

// Calls one part of the cleanup by itself. Of the entries without a report, only the directory
// named by a UUID may go: "junk" is logged and left alone, and a plain file is left too.
TEST_F(DatabaseTest, OrphanedAttachmentsGoWithoutTheIndex) {
  const UUID kept = Commit("kept", true);
  UUID orphan;
  orphan.Generate();
  ASSERT_EQ(mkdir(AttachmentsDir(orphan).c_str(), 0700), 0);
  WriteBytes(AttachmentsDir(orphan) + "/a", "x");
  ASSERT_EQ(mkdir(dir_.Utf8("attachments/junk").c_str(), 0700), 0);
  WriteBytes(dir_.Utf8("attachments/stray-file"), "x");
  LogCapture log;
  // The method is not in the base interface. The cast relies on Open having made a
  // CrashReportDatabaseWin.
  static_cast<CrashReportDatabaseWin*>(database_.get())
      ->CleanOrphanedAttachments();
  const auto messages = log.Messages();
  // Searches for the message instead of comparing the list, so other messages and their order do
  // not matter.
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "unexpected attachment dir name junk"),
            messages.end());
  EXPECT_TRUE(PathExists(AttachmentsDir(kept)));
  EXPECT_FALSE(PathExists(AttachmentsDir(orphan)));
  EXPECT_TRUE(PathExists(dir_.Utf8("attachments/junk")));
  EXPECT_TRUE(PathExists(dir_.Utf8("attachments/stray-file")));
}

// Two database objects on one directory stand for two users of the same settings file. The second
// must see the client id made through the first, and also a change written after it had already
// read the settings, so each load has to go to the file.
TEST_F(DatabaseTest, SettingsAreMadeOnFirstAccessAndShared) {
  Settings* settings = database_->AccessSettings();
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings, database_->AccessSettings());
  EXPECT_EQ(ReadBytes(dir_.Utf8("settings.dat")).size(), 40u);
  UUID first, second;
  ASSERT_TRUE(settings->ReadClientId(&first));
  auto other = CrashReportDatabase::OpenExisting(dir_.path());
  ASSERT_TRUE(other->AccessSettings()->ReadClientId(&second));
  EXPECT_EQ(first, second);
  ASSERT_TRUE(settings->SetUploadsEnabled(true));
  SettingsData data;
  ASSERT_TRUE(other->AccessSettings()->Load(&data));
  // Comparing with 1 also fixes the value of the flag, as the masked result can be 1 only if the
  // flag is bit 0.
  EXPECT_EQ(data.options & kSettingsUploadsEnabled, 1u);
}

TEST_F(DatabaseTest, AnUploadAttemptIsTimedInTheSettings) {
  const UUID uuid = Commit();
  Held upload;
  ASSERT_EQ(database_->CheckOutReportForUpload(uuid, &upload, false),
            CrashReportDatabase::Ok);
  ASSERT_EQ(database_->NoteUploadAttempt(upload.get(), true, "id"),
            CrashReportDatabase::Ok);
  SettingsData data;
  ASSERT_TRUE(database_->AccessSettings()->Load(&data));
  // The attempt time is kept twice, in the report's record and in the settings. The two must be
  // equal to the second, not merely close.
  EXPECT_EQ(data.last_upload_attempt_time, Find(uuid).last_upload_attempt_time);
  EXPECT_GT(data.last_upload_attempt_time, 0);
}

// The parent prepares three reports, an orphaned file and the settings, the child works on them
// through its own database object, and the parent then checks the results through the object it
// had opened before the fork. Stale state kept in memory by that object would show up in these
// last checks.
TEST_F(DatabaseTest, AnotherProcessWorksOnTheSameDatabase) {
  const UUID upload = Commit("to upload", true);
  const UUID skip = Commit("to skip");
  const UUID remove = Commit("to delete", true);
  UUID orphan;
  orphan.Generate();
  WriteBytes(ReportFile(orphan), "no record");
  // Off at first, so that the child's switch to on is a change the parent can see.
  ASSERT_TRUE(database_->AccessSettings()->SetUploadsEnabled(false));
  UUID client_id;
  ASSERT_TRUE(database_->AccessSettings()->ReadClientId(&client_id));

  // The child works through the same directory as the handler process
  // would, and says how far it got.
  test::ForkedChild child([&](test::ForkedChild& self) {
    auto database = CrashReportDatabase::OpenExisting(dir_.path());
    // The child tells where it stopped by its exit code: 1 when the database does not open, 10
    // plus the index of the step otherwise. A code of 13 means that recording the upload failed.
    if (!database) return 1;
    std::vector<CrashReportDatabase::Report> pending;
    CrashReportDatabase::Report found;
    Held held;
    std::unique_ptr<CrashReportDatabase::ReportInProgress> report;
    UUID id, new_report;
    // The order matters, as later steps build on earlier ones: the upload is recorded with the
    // hand-out of the step before, the request needs the skipped report, and the deletion comes
    // before the cleanup, which must find only the orphan left to remove.
    const std::vector<std::function<bool()>> steps = {
        [&] {
          // Three and not four: the orphaned file has no record and so is not listed.
          return database->ListPendingReports(&pending) ==
                     CrashReportDatabase::Ok &&
                 pending.size() == 3;
        },
        [&] {
          // "to upload" has 9 bytes, and the two attachments have 12.
          return database->FindReport(upload, &found) ==
                     CrashReportDatabase::Ok &&
                 found.total_size == 9 + 12;
        },
        [&] {
          return database->CheckOutReportForUpload(upload, &held, true) ==
                 CrashReportDatabase::Ok;
        },
        [&] {
          return database->NoteUploadAttempt(held.get(), true, "srv") ==
                 CrashReportDatabase::Ok;
        },
        [&] {
          return database->MarkReportSkipped(skip, 1) ==
                 CrashReportDatabase::Ok;
        },
        [&] {
          return database->MarkUploadRequested(skip) == CrashReportDatabase::Ok;
        },
        [&] {
          return database->DeleteReport(remove) == CrashReportDatabase::Ok;
        },
        [&] { return database->RemoveStaleFiles(0) == 1; },
        [&] {
          // Reading the same client id shows that the child uses the existing settings file and
          // does not make a new identity.
          return database->AccessSettings()->ReadClientId(&id) &&
                 id == client_id &&
                 database->AccessSettings()->SetUploadsEnabled(true);
        },
        [&] {
          return database->BeginReport(&report) == CrashReportDatabase::Ok &&
                 report->Writer()->Write("child", 5) &&
                 database->CommitReport(std::move(report), &new_report) ==
                     CrashReportDatabase::Ok;
        },
    };
    // Stops at the first failed step, because the ones after it would run on a state they do not
    // expect.
    for (size_t i = 0; i < steps.size(); ++i) {
      if (!steps[i]()) return 10 + static_cast<int>(i);
    }
    // The new report's id travels as its text.
    for (char c : new_report.ToText()) self.Ready(c);
    return 0;
  });
  std::u16string text;
  // The text of a UUID has 36 characters, 32 hex digits and 4 hyphens, and the child sends one per
  // Ready call. They are gathered as UTF-16 and parsed back into a UUID.
  for (int i = 0; i < 36; ++i) text.push_back(child.WaitUntilReady());
  ASSERT_EQ(child.Wait(), 0);
  UUID child_report;
  ASSERT_TRUE(child_report.Parse(text));

  EXPECT_EQ(Listed(upload), 'c');
  EXPECT_EQ(Find(upload).server_id, "srv");
  EXPECT_TRUE(Find(upload).uploaded);
  EXPECT_EQ(Listed(skip), 'p');
  EXPECT_TRUE(Find(skip).upload_requested);
  CrashReportDatabase::Report report;
  EXPECT_EQ(database_->FindReport(remove, &report),
            CrashReportDatabase::NoSuchReport);
  EXPECT_FALSE(PathExists(ReportFile(remove)));
  EXPECT_FALSE(PathExists(AttachmentsDir(remove)));
  EXPECT_FALSE(PathExists(ReportFile(orphan)));
  EXPECT_EQ(Listed(child_report), 'p');
  EXPECT_EQ(ReadBytes(ReportFile(child_report)), "child");
  SettingsData data;
  ASSERT_TRUE(database_->AccessSettings()->Load(&data));
  // Compared without a mask, so no other option bit may have been set along the way.
  EXPECT_EQ(data.options, kSettingsUploadsEnabled);
  // Only `upload` had an attempt recorded, so its time is the one the settings must hold.
  EXPECT_EQ(data.last_upload_attempt_time,
            Find(upload).last_upload_attempt_time);
}

}  // namespace
}  // namespace faultwell
