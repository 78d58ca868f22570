// HTTP requests in the shape of the Windows Internet API (WinINet).
//
// The network backend performs each exchange as a sequence of WinINet calls:
// open a session, connect to a server, open a request, add headers, send,
// query the status and headers, read the body, close the handles. This module
// offers the same sequence, with the same handle kinds, option numbers, flag
// values, query levels and ERROR_INTERNET_* numbers, over libcurl.
//
// How the Windows behaviour maps:
// - Handles are opaque values from one process-wide table, so a stale, closed
//   or wrong-kind handle is answered with an error (6 or 12018), never a
//   crash. Closing a parent does not invalidate its children: a request keeps
//   what it needs of its session until it is closed itself.
// - Every exchange is HTTP/1.1; the request goes to "https" exactly when the
//   request was opened with kFlagSecure, else to "http". The object is sent
//   verbatim as the request target. On the wire go only Host, User-Agent (the
//   session's agent), Content-Length (with a body), Accept-Encoding "gzip,
//   deflate" (with decoding on) and the request's own headers: libcurl's
//   defaults (Accept, Content-Type, Expect) are suppressed.
// - Redirects are never followed: a 3xx answer is returned as it is.
// - TLS is always verified, peer and host name; the trusted CAs are those of
//   the build setting ORRERY_INET_CA_BUNDLE (a PEM file; empty = the system
//   store).
// - The proxy: kOpenTypePreconfig uses the system's configuration, which on
//   this platform is the usual proxy environment variables (http_proxy,
//   https_proxy, all_proxy, no_proxy); kOpenTypeDirect uses none. Loopback
//   hosts (localhost, 127.x.x.x, [::1]) are always reached directly. Through
//   a proxy, a plain request's target is the whole URL, as proxies need it.
// - Connections: libcurl cannot share a connection between threads running at
//   once, so each request runs on an easy handle of its own. When a response
//   has been received completely, closing the request keeps that handle,
//   and with it the open socket, in an idle list of its session per secure
//   flag, host and port (at most kMaxConnsPerServer's value, 20 unless set);
//   the next request to that server takes it. A request closed with data still
//   unread on the wire drops its connection. A connect handle is thus only a
//   name for a server; closing it closes no socket. DNS answers and TLS
//   sessions are shared across all requests of a session.
// - SendRequest returns once the final response headers are in (interim 1xx
//   answers are skipped); ReadFile then pulls the body through a bounded
//   buffer, filling the caller's buffer until it is full or the body ends.
// - Time-outs: kOptionConnectTimeout bounds setting up the connection (TCP
//   and TLS), kOptionSendTimeout and kOptionReceiveTimeout bound how long a
//   call waits without any byte going out or coming in. 0 means no limit.
//   Options set on a session apply to connects made from it afterwards, a
//   connect's to requests opened from it.
// - Cancellation: given a request's cancel flag (SetCancelFlag), a call
//   blocked on the network ends within 100 ms of the flag being set, with
//   12017; so does one whose request handle is closed meanwhile.
// - Header names and values with CR, LF or other control bytes are refused
//   (12153), so a header can never split the request.
//
// Errors: a failed call returns false (or a null handle) and sets the
// calling thread's last error (LastError()), never to 0. Network failures map
// to: 12029 cannot connect, 12007 name not resolved, 12002 time-out, 12005 bad
// URL, host or port, 12157 TLS failure, 12037 certificate expired or not yet
// valid, 12038 certificate for another name, 12045 certificate from an unknown
// issuer, 12169 any other certificate fault, 12030 a send failure or a body
// shorter than announced, 12031 connection reset, 12152 a malformed answer,
// 12175 a body that cannot be decoded, 12017 cancelled, 12004 anything else.
//
// All functions are safe to call from any thread; calls on one request handle
// are serialised.
#ifndef PLATFORM_INET_H_
#define PLATFORM_INET_H_

#include <atomic>
#include <cstdint>
#include <string>

namespace platform {
namespace inet {

// An opaque handle; null means none.
struct HandleTag;
using Handle = HandleTag*;

// Error numbers (Windows' ERROR_* and ERROR_INTERNET_* / ERROR_HTTP_* values).
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorInsufficientBuffer = 122;
inline constexpr uint32_t kErrorTimeout = 12002;
inline constexpr uint32_t kErrorInternalError = 12004;
inline constexpr uint32_t kErrorInvalidUrl = 12005;
inline constexpr uint32_t kErrorNameNotResolved = 12007;
inline constexpr uint32_t kErrorInvalidOption = 12009;
inline constexpr uint32_t kErrorOperationCancelled = 12017;
inline constexpr uint32_t kErrorIncorrectHandleType = 12018;
inline constexpr uint32_t kErrorIncorrectHandleState = 12019;
inline constexpr uint32_t kErrorCannotConnect = 12029;
inline constexpr uint32_t kErrorConnectionAborted = 12030;
inline constexpr uint32_t kErrorConnectionReset = 12031;
inline constexpr uint32_t kErrorSecCertDateInvalid = 12037;
inline constexpr uint32_t kErrorSecCertCnInvalid = 12038;
inline constexpr uint32_t kErrorInvalidCa = 12045;
inline constexpr uint32_t kErrorHeaderNotFound = 12150;
inline constexpr uint32_t kErrorInvalidServerResponse = 12152;
inline constexpr uint32_t kErrorInvalidHeader = 12153;
inline constexpr uint32_t kErrorInvalidQueryRequest = 12154;
inline constexpr uint32_t kErrorSecureChannelError = 12157;
inline constexpr uint32_t kErrorSecInvalidCert = 12169;
inline constexpr uint32_t kErrorDecodingFailed = 12175;

// OpenSession access types (INTERNET_OPEN_TYPE_*).
inline constexpr uint32_t kOpenTypePreconfig = 0;
inline constexpr uint32_t kOpenTypeDirect = 1;

// Connect service (INTERNET_SERVICE_HTTP); the only one there is.
inline constexpr uint32_t kServiceHttp = 3;

// Options (INTERNET_OPTION_*), each a 32-bit value.
inline constexpr uint32_t kOptionConnectTimeout = 2;  // ms
inline constexpr uint32_t kOptionSendTimeout = 5;     // ms
inline constexpr uint32_t kOptionReceiveTimeout = 6;  // ms
inline constexpr uint32_t kOptionHttpDecoding = 65;   // 1: decode gzip/deflate
inline constexpr uint32_t kOptionMaxConnsPerServer =
    73;  // idle connections kept

// OpenRequest flags (INTERNET_FLAG_*). Only kFlagSecure changes anything:
// there is no cache and no user interface, and connections are always kept.
inline constexpr uint32_t kFlagReload = 0x80000000u;
inline constexpr uint32_t kFlagNoCacheWrite = 0x04000000u;
inline constexpr uint32_t kFlagSecure = 0x00800000u;
inline constexpr uint32_t kFlagKeepConnection = 0x00400000u;
inline constexpr uint32_t kFlagNoUi = 0x00000200u;

// AddRequestHeaders modifier (HTTP_ADDREQ_FLAG_ADD).
inline constexpr uint32_t kAddRequestFlagAdd = 0x20000000u;

// QueryInfo levels (HTTP_QUERY_*), optionally with kQueryFlagNumber.
inline constexpr uint32_t kQueryContentLength = 5;
inline constexpr uint32_t kQueryStatusCode = 19;
inline constexpr uint32_t kQueryStatusText = 20;
inline constexpr uint32_t kQueryRawHeaders = 21;
inline constexpr uint32_t kQueryFlagNumber = 0x20000000u;

// InternetOpenA. `agent` is sent as the User-Agent of every request (none
// when null or empty). `flags` must be 0 (no asynchronous mode).
Handle OpenSession(const char* agent, uint32_t access_type, uint32_t flags);

// InternetSetOptionA with a 32-bit value.
bool SetOption(Handle handle, uint32_t option, uint32_t value);

// InternetConnectA for kServiceHttp. `host` is a name or an address (an IPv6
// address with or without brackets); `port` 0 means the default of the
// scheme (80, or 443 for kFlagSecure). An empty or malformed host, or a port
// outside 0-65535, fails with 12005. No network traffic happens here.
Handle Connect(Handle session, const char* host, int port, uint32_t service,
               uint32_t flags);

// HttpOpenRequestA. `verb` null means "GET"; `object` null or empty means
// "/". An object with spaces, control bytes or bytes above 0x7E fails with
// 12005 (escape them first).
Handle OpenRequest(Handle connection, const char* verb, const char* object,
                   uint32_t flags);

// HttpAddRequestHeadersA with modifiers 0 or kAddRequestFlagAdd: `headers`
// holds one or more "Name: value" lines separated by CRLF, `length` its
// length (or -1 for a NUL-terminated text). A block with a malformed line or
// a control byte anywhere in a name or value adds nothing and fails with
// 12153.
bool AddRequestHeaders(Handle request, const char* headers, int64_t length,
                       uint32_t modifiers);

// Per-request cancellation: once *flag is true, a blocked call on `request`
// ends with 12017. The flag must outlive the handle (or be unset with null).
bool SetCancelFlag(Handle request, const std::atomic<bool>* flag);

// HttpSendRequestA: sends the request with `body` (length `body_length`)
// and waits for the final response headers. A body goes with a
// Content-Length; POST and PUT always carry one (0 when there is no body).
bool SendRequest(Handle request, const void* body, uint32_t body_length);
// The same with the body handed over instead of copied (a body of more than
// 4 GiB - 1 bytes is refused with ERROR_INVALID_PARAMETER, as the length
// above cannot name it).
bool SendRequest(Handle request, std::string body);

// HttpQueryInfoA on a sent request. With kQueryFlagNumber the answer is a
// uint32 (*length must be at least 4). Text answers are NUL-terminated; for
// kQueryRawHeaders each line (the status line first) ends with a NUL and one
// more NUL ends the list. When `buffer` is null or *length too small it fails
// with 122 and sets *length to the size needed; on success *length is the
// size written without the final NUL. A header that is absent fails with
// 12150.
bool QueryInfo(Handle request, uint32_t info_level, void* buffer,
               uint32_t* length);

// InternetReadFile: reads up to `size` body bytes into `buffer`, waiting
// until that many have arrived or the body has ended; *read = 0 means the
// end. Bytes received before a failure are returned first, the failure on
// the next call.
bool ReadFile(Handle request, void* buffer, uint32_t size, uint32_t* read);

// InternetCloseHandle. Closing an unknown or already closed handle fails
// with 6.
bool CloseHandle(Handle handle);

// GetLastError after a failed call of this module, on the calling thread.
uint32_t LastError();

// Tests only: consulted at the start of every QueryInfo; a hook that returns
// an error number makes that call fail with it (0 lets it proceed). Null
// removes the hook.
using QueryFaultHook = uint32_t (*)(uint32_t info_level,
                                    uint32_t buffer_length);
void SetQueryFaultHookForTesting(QueryFaultHook hook);

}  // namespace inet
}  // namespace platform

#endif  // PLATFORM_INET_H_
