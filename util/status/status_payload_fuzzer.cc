// Fuzz target: status payloads as they arrive inside statuses from
// elsewhere.
//
// The input's first byte picks a type URL (the error-space payload, the
// message-set payload, a registered message type, an unknown one); the rest
// is the payload. The printer, the error-space payload reader, the status's
// text and a message replacement must all cope; a replaced status keeps its
// code and its payload byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "absl/status/status.h"
#include "absl/strings/cord.h"
#include "util/status/error_space.h"
#include "util/status/status_payload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kTypeUrls[] = {
      util::kErrorSpacePayloadUrl,
      util::kMessageSetPayloadUrl,
      "type.googleapis.com/util.StatusProto",
      "type.googleapis.com/vantor.rpc.Status",
      "type.googleapis.com/util.StackTraces",
      "type.googleapis.com/no.such.Type",
      "no-slash",
      "trailing/",
  };
  const char* url =
      kTypeUrls[data[0] % (sizeof(kTypeUrls) / sizeof(kTypeUrls[0]))];
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const absl::Cord payload(bytes);

  (void)util::StatusPayloadPrinter(url, payload);
  (void)util::ParseErrorSpacePayload(bytes);

  const absl::StatusCode code = static_cast<absl::StatusCode>(1 + data[0] % 16);
  absl::Status status(code, "message");
  status.SetPayload(url, payload);
  (void)status.ToString();
  (void)util::SpaceAndCodeOf(status);
  const absl::Status replaced = util::AnnotateStatusMessage(status, "more");
  if (replaced.code() != code || replaced.GetPayload(url) != payload) {
    std::fprintf(stderr, "the message change altered the code or payload\n");
    std::abort();
  }
  (void)replaced.ToString();
  return 0;
}
