// A small synchronous HTTP client in the shape of WinHTTP, and the version
// information of module files.
//
// Handles follow WinHTTP's life cycle: a session (user agent, time-outs)
// makes connections (host and port), a connection makes requests (method,
// object name, secure flag). A request is sent once: headers, then the body
// bytes exactly as the caller writes them (a caller that asks for chunked
// transfer frames the chunks itself), then the response is received and its
// status and body read. Every handle is closed with CloseHttpHandle; closing
// a session or connection while requests made from it are open is allowed
// (each request keeps what it needs).
//
// Linux engine: libcurl connects (and for a secure request negotiates TLS)
// with CURLOPT_CONNECT_ONLY; the request line, headers and body are written
// and the response is parsed here, so the bytes on the wire are exactly the
// caller's. Certificates are always verified (peer and host name) against
// the system store, or against the file of the build setting
// ORRERY_INET_CA_BUNDLE (shared with platform/inet) when that is not empty;
// redirects are never followed. Header lines holding control bytes (CR, LF inside a value, NUL
// and the like) are refused, so a caller's text cannot split the request.
//
// Results are Windows error numbers (0 is success):
//   6     ERROR_INVALID_HANDLE: a null or already closed handle
//   87    ERROR_INVALID_PARAMETER
//   12002 ERROR_WINHTTP_TIMEOUT
//   12004 ERROR_WINHTTP_INTERNAL_ERROR
//   12005 ERROR_WINHTTP_INVALID_URL
//   12006 ERROR_WINHTTP_UNRECOGNIZED_SCHEME
//   12007 ERROR_WINHTTP_NAME_NOT_RESOLVED
//   12018 ERROR_WINHTTP_INCORRECT_HANDLE_TYPE
//   12019 ERROR_WINHTTP_INCORRECT_HANDLE_STATE: a step out of order
//   12029 ERROR_WINHTTP_CANNOT_CONNECT
//   12030 ERROR_WINHTTP_CONNECTION_ERROR: the connection broke
//   12150 ERROR_WINHTTP_HEADER_NOT_FOUND
//   12152 ERROR_WINHTTP_INVALID_SERVER_RESPONSE
//   12153 ERROR_WINHTTP_INVALID_HEADER: a refused header line
//   12175 ERROR_WINHTTP_SECURE_FAILURE: TLS failed or the certificate is bad
//
// Thread-safe as WinHTTP is: a handle is used by one thread at a time.
#ifndef PLATFORM_HTTP_SIMPLE_H_
#define PLATFORM_HTTP_SIMPLE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr uint32_t kHttpInvalidHandle = 6;
inline constexpr uint32_t kHttpInvalidParameter = 87;
inline constexpr uint32_t kHttpTimeout = 12002;
inline constexpr uint32_t kHttpInternalError = 12004;
inline constexpr uint32_t kHttpInvalidUrl = 12005;
inline constexpr uint32_t kHttpUnrecognizedScheme = 12006;
inline constexpr uint32_t kHttpNameNotResolved = 12007;
inline constexpr uint32_t kHttpIncorrectHandleType = 12018;
inline constexpr uint32_t kHttpIncorrectHandleState = 12019;
inline constexpr uint32_t kHttpCannotConnect = 12029;
inline constexpr uint32_t kHttpConnectionError = 12030;
inline constexpr uint32_t kHttpHeaderNotFound = 12150;
inline constexpr uint32_t kHttpInvalidServerResponse = 12152;
inline constexpr uint32_t kHttpInvalidHeader = 12153;
inline constexpr uint32_t kHttpSecureFailure = 12175;

// ERROR_MR_MID_NOT_FOUND: no message text exists for a number.
inline constexpr uint32_t kHttpNoMessageText = 317;
// ERROR_RESOURCE_TYPE_NOT_FOUND: a file without version information.
inline constexpr uint32_t kResourceTypeNotFound = 1813;

// HINTERNET.
struct HttpHandle;

// WinHttpOpen: a session with this user agent (UTF-16), synchronous, with
// WinHTTP's default time-outs (resolve unlimited, connect 60 s, send and
// receive 30 s). Null with the error in *error on failure.
HttpHandle* HttpOpenSession(std::u16string_view user_agent, uint32_t* error);

// WinHttpSetTimeouts, in milliseconds; 0 means unlimited, negative values
// are refused (87). Applies to connections and requests made afterwards.
uint32_t HttpSetTimeouts(HttpHandle* session, int resolve_ms, int connect_ms,
                         int send_ms, int receive_ms);

// WinHttpCrackUrl: the parts of an http or https URL. The port is the
// URL's or the scheme's default; the path is empty when the URL has none;
// the extra information is the query and fragment with their '?' or '#'.
struct HttpUrlParts {
  bool secure = false;
  std::u16string host;
  uint16_t port = 0;
  std::u16string path;
  std::u16string extra;
};
uint32_t HttpCrackUrl(std::u16string_view url, HttpUrlParts* parts);

// WinHttpConnect: a connection to host and port (nothing is sent yet).
HttpHandle* HttpConnect(HttpHandle* session, std::u16string_view host,
                        uint16_t port, uint32_t* error);

// WinHttpOpenRequest with the default HTTP version (1.1), no referrer and
// the default accept types; an empty object name requests "/".
HttpHandle* HttpOpenRequest(HttpHandle* connection, std::u16string_view method,
                            std::u16string_view object_name, bool secure,
                            uint32_t* error);

// WinHttpAddRequestHeaders with WINHTTP_ADDREQ_FLAG_ADD: one or more
// "Name: value" lines, each ended by CR LF (the last one may omit it).
uint32_t HttpAddRequestHeaders(HttpHandle* request,
                               std::u16string_view headers);

// WinHttpSendRequest without extra headers or optional data: connects and
// writes the request line and headers. "Host" and "User-Agent" come first;
// "Content-Length: <total_length>" is added unless the caller added a
// Transfer-Encoding header.
uint32_t HttpSendRequest(HttpHandle* request, uint32_t total_length);

// WinHttpWriteData: writes body bytes as they are.
uint32_t HttpWriteData(HttpHandle* request, const void* data, size_t size);

// WinHttpReceiveResponse: reads the status line and headers (interim 1xx
// responses are skipped).
uint32_t HttpReceiveResponse(HttpHandle* request);

// WinHttpQueryHeaders(WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER).
uint32_t HttpQueryStatusCode(HttpHandle* request, uint32_t* status);

// WinHttpReadData: up to `size` bytes of the decoded response body; *read is
// 0 at its end.
uint32_t HttpReadData(HttpHandle* request, void* buffer, size_t size,
                      size_t* read);

// WinHttpCloseHandle.
uint32_t CloseHttpHandle(HttpHandle* handle);

// The message text of an error number, as FormatMessage finds it in the
// HTTP module's or the system's table (no trailing line break), or nullopt
// when there is none.
std::optional<std::string> HttpErrorText(uint32_t error);

// VS_FIXEDFILEINFO, the fixed part of a module file's version information.
struct FixedFileVersion {
  uint32_t signature = 0;
  uint32_t struct_version = 0;
  uint32_t file_version_ms = 0;
  uint32_t file_version_ls = 0;
  uint32_t product_version_ms = 0;
  uint32_t product_version_ls = 0;
  uint32_t file_flags_mask = 0;
  uint32_t file_flags = 0;
  uint32_t file_os = 0;
  uint32_t file_type = 0;
  uint32_t file_subtype = 0;
  uint32_t file_date_ms = 0;
  uint32_t file_date_ls = 0;
};

// GetFileVersionInfoSizeW, GetFileVersionInfoW and VerQueryValueW("\").
// Linux modules carry no version resources: the size is 0 and the error
// kResourceTypeNotFound for every file, and the other two fail with it.
uint32_t FileVersionInfoSize(std::u16string_view path, uint32_t* error);
bool FileVersionInfo(std::u16string_view path, uint32_t size,
                     std::vector<uint8_t>* data, uint32_t* error);
bool QueryFixedFileVersion(const std::vector<uint8_t>& data,
                           FixedFileVersion* info, uint32_t* error);

// IsWow64Process for this process: an x86-64 process never runs under
// WoW64; returns true (the call succeeded) and sets *wow64.
bool IsWow64Process(bool* wow64, uint32_t* error);

}  // namespace platform

#endif  // PLATFORM_HTTP_SIMPLE_H_
