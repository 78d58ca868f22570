// Reading the reports a handler committed, for the crash-path tests.
#ifndef FAULTWELL_CLIENT_TESTS_REPORT_READER_H_
#define FAULTWELL_CLIENT_TESTS_REPORT_READER_H_

#include <string>
#include <vector>

namespace faultwell {

// The text of every committed (pending) report of the database at
// `database`, in the database's order.
std::vector<std::string> ReadCommittedReports(const std::string& database);

// The attachment file names of every committed report (checking a report
// out to see them counts an upload attempt).
std::vector<std::string> CommittedReportAttachments(
    const std::string& database);

// Deletes every report of the database.
void RemoveCommittedReports(const std::string& database);

}  // namespace faultwell

#endif  // FAULTWELL_CLIENT_TESTS_REPORT_READER_H_
