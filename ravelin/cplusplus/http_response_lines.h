// How the HTTP client adapter turns what the network layer reports into the
// upload client's terms: raw response header lines into an `HttpResponse`'s
// headers, and a request that got no answer into a status.
//
// Header lines are split at their first colon only; the value keeps all
// that follows it, leading blank and further colons included. A later line
// of the same name replaces the earlier value. A line without a colon is
// kept as unparsed, except the status line ("HTTP/..." as the very first
// line), which is dropped.
//
// A request without an answer reads, in its status's message,
// "ResponseInfo[id: <id>, type: <type>, code: <code>, description:
// "<description, control characters escaped>", headers: <lines>]", where the
// lines (if any) follow a line feed and two tabs each.
#ifndef RAVELIN_CPLUSPLUS_HTTP_RESPONSE_LINES_H_
#define RAVELIN_CPLUSPLUS_HTTP_RESPONSE_LINES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "ravelin/cplusplus/http_client.h"
#include "util/status/source_location.h"

namespace orrery_ravelin {

// Sorts `lines` into `response->headers` and `response->unparsed_headers`.
void SortHeaderLines(const std::vector<std::string>& lines,
                     HttpClient::HttpResponse* response);

// `text` in double quotes, with control characters, quotes and backslashes
// written as backslash escapes.
std::string QuoteString(absl::string_view text);

// The description of a completion record, as above.
std::string ResponseInfoText(int32_t id, int32_t type, int32_t code,
                             absl::string_view description,
                             const std::vector<std::string>& header_lines);

// The status of a request that got no answer: completion code 1 (cancelled)
// is CANCELLED, 2 (failed) INTERNAL, anything else UNKNOWN.
absl::Status NoAnswerStatus(
    int32_t code, std::string message,
    util::SourceLocation location = util::SourceLocation::current());

}  // namespace orrery_ravelin

#endif  // RAVELIN_CPLUSPLUS_HTTP_RESPONSE_LINES_H_
