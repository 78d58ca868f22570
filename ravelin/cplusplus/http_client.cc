/*
 * Turns an HTTP response into readable text for diagnostics: the status code, then the parsed
 * headers and the unparsed lines, each section only when it has entries. The body is not printed.
 */
#include "ravelin/cplusplus/http_client.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"

namespace orrery_ravelin {

std::string HttpClient::HttpResponse::DebugString() const {
  std::string text = absl::StrFormat("HttpResponse[%d]", code);
  if (!headers.empty()) {
    absl::StrAppend(&text, "\n\tHeaders:");
    for (const auto& [name, value] : headers) {
      absl::StrAppend(&text, "\n\t\t", name, ": ", value);
    }
  }
  if (!unparsed_headers.empty()) {
    absl::StrAppend(&text, "\n\tUnparsed headers:");
    for (const std::string& line : unparsed_headers) {
      absl::StrAppend(&text, "\n\t\t", line);
    }
  }
  return text;
}

}  // namespace orrery_ravelin
