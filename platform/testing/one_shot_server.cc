/*
 * Serves one scripted HTTP exchange on a loopback port from a background thread. The constructor
 * listens before it starts the thread, so a client may connect as soon as it knows the port. The
 * thread alone appends to received_, and Received joins it before reading, which is why no lock is
 * needed.
 */
#include "platform/testing/one_shot_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "absl/strings/match.h"
#include "absl/strings/numbers.h"

namespace platform_testing {

OneShotServer::OneShotServer(std::string response, bool wait_for_request)
    : response_(std::move(response)), wait_for_request_(wait_for_request) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  // The port was left 0 for the system to choose, so the chosen one is read back.
  getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  listen(listener_, 1);
  thread_ = std::thread([this] { Serve(); });
}

OneShotServer::~OneShotServer() {
  // On Linux this makes a pending accept fail, so the join can finish when no client ever came.
  shutdown(listener_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  close(listener_);
}

std::string OneShotServer::Received() {
  if (thread_.joinable()) thread_.join();
  return received_;
}

void OneShotServer::Serve() {
  int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  char buffer[4096];
  while (!Complete()) {
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n <= 0) break;
    received_.append(buffer, n);
    if (!wait_for_request_) break;
  }
  size_t off = 0;
  while (off < response_.size()) {
    ssize_t n = write(fd, response_.data() + off, response_.size() - off);
    if (n <= 0) break;
    off += n;
  }
  close(fd);
}

bool OneShotServer::Complete() const {
  size_t head_end = received_.find("\r\n\r\n");
  if (head_end == std::string::npos) return false;
  std::string head = received_.substr(0, head_end);
  if (absl::StrContains(head, "Transfer-Encoding: chunked")) {
    return absl::EndsWith(received_, "\r\n0\r\n\r\n");
  }
  size_t at = head.find("Content-Length: ");
  uint64_t length = 0;
  if (at != std::string::npos) {
    size_t end = head.find("\r\n", at);
    // 16 is the length of "Content-Length: ". When this header is the last one, end is npos and
    // the count simply reaches the end of head.
    if (!absl::SimpleAtoi(head.substr(at + 16, end - at - 16), &length))
      length = 0;
  }
  // The 4 is the blank-line marker: with head_end 50 and length 10, 64 bytes are needed.
  return received_.size() >= head_end + 4 + length;
}

}  // namespace platform_testing
