/*
 * Tests the crash handler object without starting a real handler process. DumpReports is called
 * directly and checked through captured log text; the other cases build an object with
 * MakeCrashHandler and an empty crash directory, so no database can open. They cover annotation
 * precedence, the failure results with their log lines, and the clearing of the shared record on
 * destruction.
 */
#include "crash_report/crash_handler_impl.h"

#include <map>
#include <string>
#include <vector>

#include "crash_report/testing/log_capture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace crash_reporter {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using Report = faultwell::CrashReportDatabase::Report;

// Hash map iteration order is unspecified, while ElementsAre compares in order, so the entries are
// sorted by key first.
std::map<std::string, std::string> Sorted(
    const absl::flat_hash_map<std::string, std::string>& m) {
  return std::map<std::string, std::string>(m.begin(), m.end());
}

TEST(DumpReportsTest, ListsEveryReportAndCountsUploads) {
  // Its times and attempt count are left unset; the expected text shows them as the start of 1970
  // and 0.
  Report never;
  never.file_path = base::FilePath(u"/db/reports/a.dmp");
  never.server_id = "";
  Report uploaded;
  uploaded.file_path = base::FilePath(u"/db/reports/b.dmp");
  uploaded.server_id = "srv-17";
  uploaded.creation_time = 1700000000;
  uploaded.uploaded = true;
  uploaded.last_upload_attempt_time = 1700000060;
  uploaded.upload_attempts = 2;

  LogCapture capture;
  const UploadCount count = DumpReports({never, uploaded});
  EXPECT_EQ(count.uploaded, 1);
  EXPECT_EQ(count.not_uploaded, 1);
  const std::string logged = capture.Take();
  EXPECT_THAT(logged, HasSubstr(":INFO crash_handler_impl.cc:"));
  // Each report begins with a newline, which puts the first one below the log prefix and a blank
  // line between the two. The last newline is added by the logger. The upload time is 60 seconds
  // after creation, hence 22:13:20 and 22:14:20.
  EXPECT_THAT(logged,
              HasSubstr("] \n"
                        "Dump: /db/reports/a.dmp\n"
                        "Crash server ID: \n"
                        "Creation time: 1970-01-01T00:00:00+00:00\n"
                        "Uploaded: false\n"
                        "Last upload attempt: 1970-01-01T00:00:00+00:00\n"
                        "Upload attempts: 0\n"
                        "\n"
                        "Dump: /db/reports/b.dmp\n"
                        "Crash server ID: srv-17\n"
                        "Creation time: 2023-11-14T22:13:20+00:00\n"
                        "Uploaded: true\n"
                        "Last upload attempt: 2023-11-14T22:14:20+00:00\n"
                        "Upload attempts: 2\n"
                        "\n"));
}

TEST(DumpReportsTest, EmptyListLogsAnEmptyText) {
  LogCapture capture;
  const UploadCount count = DumpReports({});
  EXPECT_EQ(count.uploaded, 0);
  EXPECT_EQ(count.not_uploaded, 0);
  const std::string logged = capture.Take();
  EXPECT_THAT(logged, HasSubstr(":INFO crash_handler_impl.cc:"));
  // With no text, the record ends in the prefix's closing bracket and space, followed directly by
  // the logger's newline.
  EXPECT_EQ(logged.substr(logged.size() - 3), "] \n");
}

TEST(MakeCrashHandlerTest, StartupAnnotationsTakeTheRegistrationsOwn) {
  // The caller's "prod" and "ver" must both lose: the product id replaces the first, and the empty
  // version turns into "debug".
  std::unique_ptr<CrashHandler> handler =
      MakeCrashHandler(u"", "", "RealId",
                       {{"prod", "caller"}, {"ver", "caller"}, {"k", "v"}}, {});
  EXPECT_THAT(Sorted(handler->GetAnnotations()),
              ElementsAre(Pair("k", "v"), Pair("prod", "RealId"),
                          Pair("ver", "debug")));
  // A dictionary entry stands over a start-up annotation of the same key.
  handler->UpdateAnnotation("ver", "from the host");
  handler->UpdateAnnotation("extra", "x");
  EXPECT_THAT(
      Sorted(handler->GetAnnotations()),
      ElementsAre(Pair("extra", "x"), Pair("k", "v"), Pair("prod", "RealId"),
                  Pair("ver", "from the host")));
}

TEST(MakeCrashHandlerTest, WithoutACrashDirectoryNothingStarts) {
  std::unique_ptr<CrashHandler> handler =
      MakeCrashHandler(u"", "1", "Id", {}, {});
  LogCapture capture;
  EXPECT_FALSE(handler->StartHandlerWithHandlerPath(
      base::FilePath(u"/nonexistent/handler")));
  // The failed start left no database behind, so this call and GetClientId each try again, now
  // without creating. That is why the log holds both create=1 and create=0.
  auto status = handler->DumpStatus();
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.status().message(), "Faultwell database is missing");
  EXPECT_EQ(handler->GetClientId(), "");
  const std::string logged = capture.Take();
  EXPECT_THAT(logged,
              HasSubstr("] Can't find crash handler /nonexistent/handler\n"));
  EXPECT_THAT(
      logged,
      HasSubstr("] Could not initialize crash reporting DB, create=1\n"));
  EXPECT_THAT(logged, HasSubstr("] Could not open faultwell settings\n"));
  EXPECT_THAT(
      logged,
      HasSubstr("] Could not initialize crash reporting DB, create=0\n"));
  EXPECT_THAT(logged, HasSubstr("] Can't get client ID\n"));
}

TEST(MakeCrashHandlerTest, DestroyedObjectLeavesNoAddressInTheRecord) {
  // The record belongs to the process and outlives the handler, so the same pointer can be read
  // after the inner block ends.
  ModuleInfoRecord* record = ModuleInfoRecord::Get();
  {
    std::unique_ptr<CrashHandler> handler =
        MakeCrashHandler(u"", "1", "Id", {}, {});
    static char range[4];
    ASSERT_TRUE(handler->AddMemoryRange(range, sizeof(range)));
    // The first dictionary entry makes the record hold the dictionary's address, which the
    // destructor must later withdraw as well.
    handler->UpdateAnnotation("k", "v");
    EXPECT_NE(record->range_bag, 0u);
    EXPECT_EQ(record->dictionary,
              reinterpret_cast<uintptr_t>(handler->GetSimpleAnnotations()));
  }
  EXPECT_EQ(record->range_bag, 0u);
  EXPECT_EQ(record->dictionary, 0u);
}

TEST(CrashUploadUrlTest, PathIsFixed) {
  // The host may be set by the build, so the pattern accepts any text without a slash there and
  // pins only the scheme and the path.
  EXPECT_THAT(CrashUploadUrl(),
              ::testing::MatchesRegex("https://[^/]+/crash/report"));
}

}  // namespace
}  // namespace crash_reporter
