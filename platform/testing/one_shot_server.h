// A plain-HTTP loopback peer for tests of HTTP clients: it serves exactly
// one exchange, records the raw request bytes (the head and a body framed by
// Content-Length or chunked encoding) and answers with a scripted response,
// then closes.
#ifndef PLATFORM_TESTING_ONE_SHOT_SERVER_H_
#define PLATFORM_TESTING_ONE_SHOT_SERVER_H_

#include <cstdint>
#include <string>
#include <thread>

namespace platform_testing {

class OneShotServer {
 public:
  // With `wait_for_request` false it answers as soon as the first bytes
  // arrive, whatever they are.
  explicit OneShotServer(std::string response, bool wait_for_request = true);
  ~OneShotServer();
  OneShotServer(const OneShotServer&) = delete;
  OneShotServer& operator=(const OneShotServer&) = delete;

  uint16_t port() const { return port_; }
  // The bytes received; waits until the exchange is over.
  std::string Received();

 private:
  void Serve();
  bool Complete() const;

  std::string response_;
  bool wait_for_request_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::string received_;
};

}  // namespace platform_testing

#endif  // PLATFORM_TESTING_ONE_SHOT_SERVER_H_
