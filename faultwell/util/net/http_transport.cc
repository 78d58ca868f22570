#include "faultwell/util/net/http_transport.h"

namespace faultwell {

// An upload is a POST; 15 seconds leaves a slow network room without
// holding a report back for long.
HTTPTransport::HTTPTransport() : method_("POST"), timeout_(15.0) {}

HTTPTransport::~HTTPTransport() = default;

}  // namespace faultwell
