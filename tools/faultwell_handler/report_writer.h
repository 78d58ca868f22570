// Writing a stand-in report into the report database.
#ifndef TOOLS_FAULTWELL_HANDLER_REPORT_WRITER_H_
#define TOOLS_FAULTWELL_HANDLER_REPORT_WRITER_H_

#include <string>
#include <vector>

namespace faultwell {
namespace standin {

// Opens (or creates) the database at `database`, writes `text` as a new
// report with copies of the `attachments` files in its attachments
// directory, and commits it. False when any step fails (nothing is left
// behind then).
bool CommitStandinReport(const std::string& database, const std::string& text,
                         const std::vector<std::string>& attachments);

}  // namespace standin
}  // namespace faultwell

#endif  // TOOLS_FAULTWELL_HANDLER_REPORT_WRITER_H_
