// One synchronous HTTP request of the crash kit: a method, a URL, headers
// and a streamed body, returning the response body.
//
// This is the kit's upload transport. Uploading reports is the crash
// handler executable's work, so nothing in this library makes one; it is
// kept whole so the kit behaves the same wherever it is used.
#ifndef FAULTWELL_UTIL_NET_HTTP_TRANSPORT_H_
#define FAULTWELL_UTIL_NET_HTTP_TRANSPORT_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace faultwell {

// The request body, read piece by piece while it is sent.
class HTTPBodyStream {
 public:
  virtual ~HTTPBodyStream() = default;
  // Reads up to `max_length` bytes into `buffer`: the count read (> 0), 0 at
  // the end of the body, or -1 on an error (the request then fails).
  virtual int64_t GetBytesBuffer(uint8_t* buffer, size_t max_length) = 0;
};

class HTTPTransport {
 public:
  // The platform's transport.
  static std::unique_ptr<HTTPTransport> Create();

  HTTPTransport(const HTTPTransport&) = delete;
  HTTPTransport& operator=(const HTTPTransport&) = delete;
  virtual ~HTTPTransport();

  // Sends the request and waits for its answer. True when it was sent, the
  // status was 200 to 203 and, when `response_body` is given, the whole
  // body was read into it; every failure is logged once (a failing body
  // stream excepted).
  virtual bool ExecuteSynchronously(std::string* response_body) = 0;

  void SetURL(const std::string& url) { url_ = url; }
  void SetMethod(const std::string& method) { method_ = method; }
  // A later value for the same name replaces the earlier one. A
  // "Content-Length" header (in any letter case) is not sent as it is: its
  // value becomes the body length; without one the body is sent chunked.
  void SetHeader(const std::string& name, const std::string& value) {
    headers_[name] = value;
  }
  // No stream: an empty body.
  void SetBodyStream(std::unique_ptr<HTTPBodyStream> stream) {
    body_stream_ = std::move(stream);
  }
  // For resolving, connecting, sending and receiving alike.
  void SetTimeout(double seconds) { timeout_ = seconds; }

 protected:
  HTTPTransport();

  const std::string& url() const { return url_; }
  const std::string& method() const { return method_; }
  const std::map<std::string, std::string>& headers() const { return headers_; }
  HTTPBodyStream* body_stream() const { return body_stream_.get(); }
  double timeout() const { return timeout_; }

 private:
  std::string url_;
  std::string method_;
  std::map<std::string, std::string> headers_;
  std::unique_ptr<HTTPBodyStream> body_stream_;
  double timeout_;
};

}  // namespace faultwell

#endif  // FAULTWELL_UTIL_NET_HTTP_TRANSPORT_H_
