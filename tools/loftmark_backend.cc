// loftmark_backend: the loopback HTTPS logging backend of the tests as a
// program. It accepts the upload client's requests, answers each one 200
// with no wait, and prints every request it accepted, decoded (headers with
// the bearer token shown by its length only, the log request, each event's
// record batch); a request of any other shape is answered 400 and printed
// with the reason.
//
//   loftmark_backend [port]
//
// Listens on 127.0.0.1 ("localhost" in URLs, as the certificate names it) at
// `port` (default: any free port), with a certificate of the test CA that
// test builds of the HTTP layer trust. The first line on standard error
// names the endpoint; SIGINT or SIGTERM ends it.
#include <signal.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "tests/http_server/test_certificates.h"
#include "tests/loftmark_backend/loftmark_backend.h"

int main(int argc, char** argv) {
  loftmark_backend::Options options;
  if (argc > 2) {
    std::fprintf(stderr, "usage: %s [port]\n", argv[0]);
    return 2;
  }
  if (argc == 2) {
    char* end = nullptr;
    const long port = std::strtol(argv[1], &end, 10);
    if (end == argv[1] || *end != '\0' || port < 1 || port > 65535) {
      std::fprintf(stderr, "not a port: %s\n", argv[1]);
      return 2;
    }
    options.port = static_cast<int>(port);
  }

  // The signals are taken synchronously below, so they must be blocked
  // before the server starts its threads.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::unique_ptr<loftmark_backend::Backend> backend =
      loftmark_backend::Backend::Start(options);
  if (backend == nullptr) {
    std::fprintf(stderr, "cannot listen on port %d\n", options.port);
    return 1;
  }
  std::fprintf(stderr, "Listening on %s (CA %s)\n",
               backend->EndpointUrl().c_str(),
               test_http::CaBundlePath().c_str());
  std::fflush(stderr);

  size_t printed = 0;
  const timespec poll = {0, 100 * 1000 * 1000};
  while (sigtimedwait(&stop_signals, nullptr, &poll) < 0) {
    if (backend->RequestCount() == printed) continue;
    const auto received = backend->Requests();
    for (; printed < received.size(); ++printed) {
      std::printf("== request %zu\n%s", printed + 1,
                  loftmark_backend::Describe(received[printed]).c_str());
    }
    std::fflush(stdout);
  }
  backend->Stop();
  return 0;
}
