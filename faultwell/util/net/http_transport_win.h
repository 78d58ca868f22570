// The crash kit's HTTP transport over the platform's WinHTTP-shaped client
// (platform/http_simple), and the module version lookup its user agent uses.
#ifndef FAULTWELL_UTIL_NET_HTTP_TRANSPORT_WIN_H_
#define FAULTWELL_UTIL_NET_HTTP_TRANSPORT_WIN_H_

#include <string>

#include "faultwell/util/net/http_transport.h"
#include "mini_petrine/base/file_path.h"
#include "platform/http_simple.h"

namespace faultwell {

class HTTPTransportWin final : public HTTPTransport {
 public:
  HTTPTransportWin();
  ~HTTPTransportWin() override;

  bool ExecuteSynchronously(std::string* response_body) override;
};

// "Faultwell/0.8.0 WinHTTP", then the HTTP module's file version and the
// system's ("/a.b.c.d Windows_NT/a.b.c.d (x64[; WoW64])") when the module
// files carry version information.
std::string UserAgent();

// The fixed version information of a module file, its file flags limited
// to those its mask allows; false (logged at WARNING unless the file simply
// has no version information) when it cannot be read.
bool GetModuleVersionAndType(const base::FilePath& path,
                             platform::FixedFileVersion* info);

// The log text of a failed HTTP call named `name` with error `error`:
// "name: <text> (0x<error>)".
std::string WinHttpMessage(const char* name, uint32_t error);

}  // namespace faultwell

#endif  // FAULTWELL_UTIL_NET_HTTP_TRANSPORT_WIN_H_
