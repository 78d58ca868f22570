/*
 * Sends one HTTP request through the platform client and collects the answer. Execution opens a
 * session, a connection and a request in that order, adds the headers, streams the body, and only
 * then receives the response, checks its status and reads its content. The first failure ends the
 * run with false; failed platform calls are logged under their WinHTTP name, while a failing body
 * stream is not logged. The user agent is rebuilt for each run from the version information of two
 * system modules.
 */
#include "faultwell/util/net/http_transport_win.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "mini_petrine/base/logging.h"
#include "mini_petrine/base/string_printf.h"
#include "mini_petrine/base/utf_string_conversions.h"

namespace faultwell {
namespace {

// Both bits of this value must be set for the system version to appear in the user agent;
// 0x00040000 alone does not pass.
constexpr uint32_t kVosNtWindows32 = 0x00040004;

// Owns one HINTERNET; closing failures are logged.
struct ScopedHINTERNETTraits {
  static platform::HttpHandle* InvalidValue() { return nullptr; }
  static void Free(platform::HttpHandle* handle) {
    if (uint32_t error = platform::CloseHttpHandle(handle)) {
      LOG(ERROR) << WinHttpMessage("WinHttpCloseHandle", error);
    }
  }
};

// Sole owner of a handle: copying is deleted because two owners would close the same handle twice.
// A null handle is allowed and is not closed, so the result of a failed open can be wrapped first
// and tested afterwards.
class ScopedHINTERNET {
 public:
  explicit ScopedHINTERNET(platform::HttpHandle* handle) : handle_(handle) {}
  ScopedHINTERNET(const ScopedHINTERNET&) = delete;
  ScopedHINTERNET& operator=(const ScopedHINTERNET&) = delete;
  ~ScopedHINTERNET() {
    if (handle_ != ScopedHINTERNETTraits::InvalidValue())
      ScopedHINTERNETTraits::Free(handle_);
  }
  platform::HttpHandle* get() const { return handle_; }
  bool is_valid() const {
    return handle_ != ScopedHINTERNETTraits::InvalidValue();
  }

 private:
  platform::HttpHandle* handle_;
};

std::u16string Wide(const std::string& text) { return base::UTF8ToUTF16(text); }

// An unsigned decimal: an optional '+', then digits only, within 64 bits.
std::optional<uint64_t> ParseContentLength(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // The limit is tested before multiplying, so value never wraps. For 18446744073709551616 the
  // last digit is 6 and the limit is 1844674407370955160; value is 1844674407370955161 by then, so
  // the text is refused. With a last digit of 5 the limit is one higher and the number fits.
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = c - '0';
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10)
      return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// A name or value with a line break or another control byte would let the
// caller's text end the header early and add lines of its own.
bool HasControlByte(const std::string& text) {
  // The unsigned type matters: as signed chars, UTF-8 bytes from 0x80 up would be negative,
  // compare below 0x20 and be refused.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// An empty write succeeds without a platform call. The body loop depends on this, because its last
// round has no data to write.
bool WriteAll(platform::HttpHandle* request, const void* data, size_t size) {
  if (size == 0) return true;
  if (uint32_t error = platform::HttpWriteData(request, data, size)) {
    LOG(ERROR) << WinHttpMessage("WinHttpWriteData", error);
    return false;
  }
  return true;
}

}  // namespace

// Error 0x2ee2 from WinHttpOpen gives "WinHttpOpen: The operation timed out (0x2ee2)". If the
// platform has no text for the code, both the lookup error and the original code are printed, so
// the code is not lost.
std::string WinHttpMessage(const char* name, uint32_t error) {
  std::optional<std::string> text = platform::HttpErrorText(error);
  if (!text.has_value()) {
    return base::StringPrintf(
        "%s: error 0x%lx while retrieving error 0x%lx", name,
        static_cast<unsigned long>(platform::kHttpNoMessageText),
        static_cast<unsigned long>(error));
  }
  return base::StringPrintf("%s: %s (0x%lx)", name, text->c_str(),
                            static_cast<unsigned long>(error));
}

// Works in three steps, each needing the one before: ask for the size, read that many bytes, then
// pick out the fixed part. The caller may use info only after a true result.
bool GetModuleVersionAndType(const base::FilePath& path,
                             platform::FixedFileVersion* info) {
  uint32_t error = 0;
  const uint32_t size = platform::FileVersionInfoSize(path.value(), &error);
  if (size == 0) {
    // A module without version information is an ordinary case and stays quiet; other errors are
    // logged as warnings.
    if (error != platform::kResourceTypeNotFound) {
      logging::Win32ErrorLogMessage(__func__, __FILE__, __LINE__,
                                    logging::LOG_WARNING, error)
              .stream()
          << "GetFileVersionInfoSize: " << path;
    }
    return false;
  }
  std::vector<uint8_t> data;
  if (!platform::FileVersionInfo(path.value(), size, &data, &error)) {
    logging::Win32ErrorLogMessage(__func__, __FILE__, __LINE__,
                                  logging::LOG_WARNING, error)
            .stream()
        << "GetFileVersionInfo: " << path;
    return false;
  }
  if (!platform::QueryFixedFileVersion(data, info, &error)) {
    logging::Win32ErrorLogMessage(__func__, __FILE__, __LINE__,
                                  logging::LOG_WARNING, error)
            .stream()
        << "VerQueryValue";
    return false;
  }
  // Flag bits outside the mask are not valid, so they are cleared before the caller sees them.
  info->file_flags &= info->file_flags_mask;
  return true;
}

std::string UserAgent() {
  std::string user_agent =
      base::StringPrintf("%s/%s WinHTTP", "Faultwell", "0.8.0");
  platform::FixedFileVersion version;
  if (GetModuleVersionAndType(base::FilePath(u"winhttp.dll"), &version)) {
    // Each 32-bit half packs two 16-bit numbers, the higher one first: file_version_ms 0x00060003
    // prints as 6.3.
    base::StringAppendF(
        &user_agent, "/%lu.%lu.%lu.%lu",
        static_cast<unsigned long>(version.file_version_ms >> 16),
        static_cast<unsigned long>(version.file_version_ms & 0xFFFF),
        static_cast<unsigned long>(version.file_version_ls >> 16),
        static_cast<unsigned long>(version.file_version_ls & 0xFFFF));
  }
  // The same version variable is reused; the short-circuit keeps file_os from being tested when
  // the second lookup fails.
  if (GetModuleVersionAndType(base::FilePath(u"kernel32.dll"), &version) &&
      (version.file_os & kVosNtWindows32) == kVosNtWindows32) {
    base::StringAppendF(
        &user_agent, " Windows_NT/%lu.%lu.%lu.%lu (",
        static_cast<unsigned long>(version.file_version_ms >> 16),
        static_cast<unsigned long>(version.file_version_ms & 0xFFFF),
        static_cast<unsigned long>(version.file_version_ls >> 16),
        static_cast<unsigned long>(version.file_version_ls & 0xFFFF));
    user_agent += "x64";
    bool wow64 = false;
    uint32_t error = 0;
    // A failed query is only logged; the user agent is still completed, without the WoW64 mark.
    if (!platform::IsWow64Process(&wow64, &error)) {
      logging::Win32ErrorLogMessage(__func__, __FILE__, __LINE__,
                                    logging::LOG_WARNING, error)
              .stream()
          << "IsWow64Process";
    } else if (wow64) {
      user_agent += "; WoW64";
    }
    user_agent += ")";
  }
  return user_agent;
}

HTTPTransportWin::HTTPTransportWin() = default;
HTTPTransportWin::~HTTPTransportWin() = default;

bool HTTPTransportWin::ExecuteSynchronously(std::string* response_body) {
  uint32_t error = 0;
  // The three handles are locals, so they close in reverse order on every return: request, then
  // connection, then session.
  ScopedHINTERNET session(platform::HttpOpenSession(Wide(UserAgent()), &error));
  if (!session.is_valid()) {
    LOG(ERROR) << WinHttpMessage("WinHttpOpen", error);
    return false;
  }

  // Seconds become milliseconds, 10 giving 10000. The same limit is passed for all four timeouts,
  // so it bounds each phase rather than the whole run.
  const int timeout_ms = static_cast<int>(timeout() * 1000);
  if ((error = platform::HttpSetTimeouts(session.get(), timeout_ms, timeout_ms,
                                         timeout_ms, timeout_ms))) {
    LOG(ERROR) << WinHttpMessage("WinHttpSetTimeouts", error);
    return false;
  }

  platform::HttpUrlParts parts;
  // With "?product=x#fragment" in parts.extra, the cut below keeps "?product=x". Without a '#',
  // find returns npos and substr keeps everything.
  if ((error = platform::HttpCrackUrl(Wide(url()), &parts))) {
    LOG(ERROR) << WinHttpMessage("WinHttpCrackUrl", error);
    return false;
  }
  // The fragment stays with the client.
  std::u16string object_name =
      parts.path + parts.extra.substr(0, parts.extra.find(u'#'));

  ScopedHINTERNET connect(
      platform::HttpConnect(session.get(), parts.host, parts.port, &error));
  if (!connect.is_valid()) {
    LOG(ERROR) << WinHttpMessage("WinHttpConnect", error);
    return false;
  }

  ScopedHINTERNET request(platform::HttpOpenRequest(
      connect.get(), Wide(method()), object_name, parts.secure, &error));
  if (!request.is_valid()) {
    LOG(ERROR) << WinHttpMessage("WinHttpOpenRequest", error);
    return false;
  }

  // The body length comes from a Content-Length header, whatever its
  // letter case (sending it on beside a chunked body would make the request
  // malformed); without a valid one the body goes out chunked.
  bool chunked = true;
  uint64_t content_length = 0;
  for (const auto& [name, value] : headers()) {
    // This check comes before the Content-Length branch, so that header is covered too. The
    // failure is logged as if the platform call had refused the header, and nothing has been sent
    // yet.
    if (HasControlByte(name) || HasControlByte(value)) {
      LOG(ERROR) << WinHttpMessage("WinHttpAddRequestHeaders",
                                   platform::kHttpInvalidHeader);
      return false;
    }
    if (absl::EqualsIgnoreCase(name, "Content-Length")) {
      std::optional<uint64_t> length = ParseContentLength(value);
      if (length.has_value()) {
        content_length = *length;
        chunked = false;
      }
      // The header is skipped whether or not its value parsed; a valid length travels through the
      // send call instead.
      continue;
    }
    if ((error = platform::HttpAddRequestHeaders(
             request.get(), Wide(name + ": " + value + "\r\n")))) {
      LOG(ERROR) << WinHttpMessage("WinHttpAddRequestHeaders", error);
      return false;
    }
  }
  // Stays 0 for a chunked body, whose length is not known in advance.
  uint32_t total_length = 0;
  if (chunked) {
    if ((error = platform::HttpAddRequestHeaders(
             request.get(), u"Transfer-Encoding: chunked\r\n"))) {
      LOG(ERROR) << WinHttpMessage("WinHttpAddRequestHeaders", error);
      return false;
    }
  } else if (content_length <= std::numeric_limits<uint32_t>::max()) {
    total_length = static_cast<uint32_t>(content_length);
  }

  // Only the headers go out here; the body follows through separate writes.
  if ((error = platform::HttpSendRequest(request.get(), total_length))) {
    LOG(ERROR) << WinHttpMessage("WinHttpSendRequest", error);
    return false;
  }

  constexpr size_t kChunkSize = 32768;
  std::vector<uint8_t> buffer(kChunkSize);
  for (;;) {
    const int64_t got =
        body_stream() == nullptr
            ? 0
            : body_stream()->GetBytesBuffer(buffer.data(), kChunkSize);
    // Returning before any further write leaves a chunked body without its closing chunk, so the
    // server cannot mistake it for a complete one.
    if (got < 0) return false;
    if (chunked) {
      // The size line is hexadecimal without leading zeros: 43 bytes give "2b".
      const std::string size_line =
          base::StringPrintf("%llx\r\n", static_cast<unsigned long long>(got));
      if (!WriteAll(request.get(), size_line.data(), size_line.size()) ||
          !WriteAll(request.get(), buffer.data(), static_cast<size_t>(got)) ||
          !WriteAll(request.get(), "\r\n", 2)) {
        return false;
      }
    } else if (!WriteAll(request.get(), buffer.data(),
                         static_cast<size_t>(got))) {
      return false;
    }
    // The end is tested after writing, because a chunked body needs this last round: got is 0, so
    // "0", a line end and another line end form the closing chunk. Breaking earlier would leave
    // the body open.
    if (got == 0) break;
  }

  if ((error = platform::HttpReceiveResponse(request.get()))) {
    LOG(ERROR) << WinHttpMessage("WinHttpReceiveResponse", error);
    return false;
  }

  uint32_t status = 0;
  if ((error = platform::HttpQueryStatusCode(request.get(), &status))) {
    LOG(ERROR) << WinHttpMessage("WinHttpQueryHeaders", error);
    return false;
  }
  // The status is checked before response_body is touched, so a refused answer leaves the caller's
  // string as it was.
  if (status < 200 || status > 203) {
    LOG(ERROR) << base::StringPrintf("HTTP status %lu",
                                     static_cast<unsigned long>(status));
    return false;
  }

  // A null response_body means the caller wants only the result, and the content is not read. If a
  // later read fails, the string keeps the pieces that arrived before it.
  if (response_body != nullptr) {
    response_body->clear();
    char piece[4096];
    for (;;) {
      size_t read = 0;
      if ((error = platform::HttpReadData(request.get(), piece, sizeof(piece),
                                          &read))) {
        LOG(ERROR) << WinHttpMessage("WinHttpReadData", error);
        return false;
      }
      // A successful read of 0 bytes marks the end of the content.
      if (read == 0) break;
      response_body->append(piece, read);
    }
  }
  return true;
}

std::unique_ptr<HTTPTransport> HTTPTransport::Create() {
  return std::make_unique<HTTPTransportWin>();
}

}  // namespace faultwell
