// Status payloads: the error-space payload and the payload printer.
//
// A status carries its error space and space code (error_space.h) as a
// payload under kErrorSpacePayloadUrl. The payload is the wire form of
// util.ErrorSpacePayload, written and read here by hand, without a message
// object:
//
//   08 <code as an unsigned 32-bit varint> 12 <name length varint> <name>
//
// so space "util::PosixErrorSpace" with code 2 is the 25 bytes
// 08 02 12 15 "util::PosixErrorSpace".
//
// The status library installs StatusPayloadPrinter at load as the printer
// that absl::Status::ToString uses for payloads: the error-space payload
// prints as "<space>::<text of the code>", message payloads of registered
// types print in one-line text format. A payload that does not parse is left
// to the status type's own rendering of its bytes.
#ifndef UTIL_STATUS_STATUS_PAYLOAD_H_
#define UTIL_STATUS_STATUS_PAYLOAD_H_

#include <string>

#include "absl/status/status.h"
#include "absl/strings/cord.h"
#include "absl/strings/string_view.h"
#include "absl/types/optional.h"

namespace util {

class ErrorSpace;

// The standard Any type-URL prefix followed by the message's full name.
inline constexpr char kErrorSpacePayloadUrl[] =
    "type.googleapis.com/util.ErrorSpacePayload";
inline constexpr char kMessageSetPayloadUrl[] =
    "type.googleapis.com/util.MessageSetPayload";

// Sets the error-space payload {code, space name} on `status`, replacing an
// earlier one. Nothing for the canonical space or an OK status.
void EncodeErrorSpacePayload(const ErrorSpace* space, int code,
                             absl::Status* status);

struct ParsedErrorSpacePayload {
  std::string space;
  int code;
};

// Reads the bytes of an error-space payload. Only fields 1 (code) and 2
// (space name) may occur, each varint at most 5 bytes with a fifth byte of at
// most 0x0F, and both must be present; a later occurrence of a field replaces
// an earlier one. Anything else gives nothing.
absl::optional<ParsedErrorSpacePayload> ParseErrorSpacePayload(
    absl::string_view bytes);

// The text of one payload, or nothing to leave it to the status type.
absl::optional<std::string> StatusPayloadPrinter(absl::string_view type_url,
                                                 const absl::Cord& payload);

}  // namespace util

#endif  // UTIL_STATUS_STATUS_PAYLOAD_H_
