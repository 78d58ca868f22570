/*
 * Splits raw header lines into a response's headers and its unparsed rest, and renders a request
 * that got no answer as descriptive text or as a status. The functions share no state. The status
 * takes its message ready made, so a caller that wants the descriptive text in it has to build
 * that text first.
 */
#include "ravelin/cplusplus/http_response_lines.h"

#include <utility>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/substitute.h"
#include "tessel/base/logging.h"
#include "util/status/status_builder.h"

namespace orrery_ravelin {

void SortHeaderLines(const std::vector<std::string>& lines,
                     HttpClient::HttpResponse* response) {
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      // A colon at the very end is fine: `substr` at the string's length gives an empty value.
      response->headers[line.substr(0, colon)] = line.substr(colon + 1);
      continue;
    }
    if (i == 0 && line.size() > 4 && absl::StartsWith(line, "HTTP/")) continue;
    response->unparsed_headers.push_back(line);
  }
}

std::string QuoteString(absl::string_view text) {
  // Escaping comes before the outer quotes go on; the other way round they would be escaped too.
  return absl::StrCat("\"", tessel::base::EscapeControlChars(std::string(text)),
                      "\"");
}

std::string ResponseInfoText(int32_t id, int32_t type, int32_t code,
                             absl::string_view description,
                             const std::vector<std::string>& header_lines) {
  std::string headers;
  if (!header_lines.empty()) {
    // The join puts its separator only between lines, so the first line needs its own.
    headers = absl::StrCat("\n\t\t", absl::StrJoin(header_lines, "\n\t\t"));
  }
  return absl::Substitute(
      "ResponseInfo[id: $0, type: $1, code: $2, description: $3, headers: $4]",
      id, type, code, QuoteString(description), headers);
}

absl::Status NoAnswerStatus(int32_t code, std::string message,
                            util::SourceLocation location) {
  absl::StatusCode status_code = absl::StatusCode::kUnknown;
  if (code == 1) status_code = absl::StatusCode::kCancelled;
  if (code == 2) status_code = absl::StatusCode::kInternal;
  return util::StatusBuilder(status_code, location) << message;
}

}  // namespace orrery_ravelin
