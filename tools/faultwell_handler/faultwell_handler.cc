// The stand-in crash handler, faultwell_handler.exe.
//
// A small handler for tests and local use that keeps the handler's contract
// with its hosts: it takes the command line and the inherited descriptors a
// host gives it, serves the registration pipe to processes of its own user
// (a ping gets 12 zero bytes; a registration, whose process id must be the
// peer's, gets three new events and its client is served too), and on a
// request event reads the host's crash or dump record and its annotations
// and writes a text report into the report database. After a crash report it
// ends the host; after a dump it signals the completion event. It uploads
// nothing and ends when its last client has ended.
//
// Environment (tests steer it with these):
//   FAULTWELL_STANDIN_ARGV=<file>   writes its arguments there, each followed
//                                   by a NUL
//   FAULTWELL_STANDIN_MODE=exit-at-start | ignore-crash | no-dump-complete |
//                          short-reply (answers with 8 bytes)
// Exit status: 0 normally, 2 for a command line it does not take, 3 for
// inherited descriptors that are not what the line says.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "faultwell/util/win/registration_protocol_win.h"
#include "platform/env.h"
#include "platform/event.h"
#include "platform/pipe.h"
#include "platform/process.h"
#include "tools/faultwell_handler/host_reader.h"
#include "tools/faultwell_handler/report_writer.h"
#include "tools/faultwell_handler/standin_options.h"

namespace faultwell {
namespace standin {
namespace {

// How long a connected client may take to send its request.
constexpr int kRequestWaitMs = 1000;

enum class Mode {
  kNormal,
  kExitAtStart,
  kIgnoreCrash,
  kNoDumpComplete,
  kShortReply
};

Mode ReadMode() {
  const std::optional<std::string> mode =
      platform::GetEnvironmentVariable("FAULTWELL_STANDIN_MODE");
  if (!mode) return Mode::kNormal;
  if (*mode == "exit-at-start") return Mode::kExitAtStart;
  if (*mode == "ignore-crash") return Mode::kIgnoreCrash;
  if (*mode == "no-dump-complete") return Mode::kNoDumpComplete;
  if (*mode == "short-reply") return Mode::kShortReply;
  return Mode::kNormal;
}

void RecordArguments(int argc, char** argv) {
  const std::optional<std::string> path =
      platform::GetEnvironmentVariable("FAULTWELL_STANDIN_ARGV");
  if (!path || path->empty()) return;
  int fd = open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  for (int i = 0; i < argc; ++i) {
    const size_t length = strlen(argv[i]) + 1;  // with its NUL
    if (write(fd, argv[i], length) != static_cast<ssize_t>(length)) break;
  }
  close(fd);
}

// One process the handler serves.
struct Client {
  pid_t pid = -1;
  int process = -1;  // pidfd
  int request_crash_dump = -1;
  int request_non_crash_dump = -1;
  int non_crash_dump_completed = -1;
  uint64_t crash_exception_information = 0;
  uint64_t non_crash_exception_information = 0;
  bool crash_reported = false;

  ~Client() {
    for (int fd : {process, request_crash_dump, request_non_crash_dump,
                   non_crash_dump_completed}) {
      if (fd >= 0) close(fd);
    }
  }
};

class Handler {
 public:
  Handler(Options options, Mode mode)
      : options_(std::move(options)), mode_(mode) {}

  // Takes over the host named by the command line; false when its
  // descriptors are not what the line says.
  bool AdoptInitialClient();
  int Run();

 private:
  void ServeConnection();
  void Report(Client* client, bool crash);

  Options options_;
  Mode mode_;
  int instance_ = -1;
  std::vector<std::unique_ptr<Client>> clients_;
};

bool Handler::AdoptInitialClient() {
  const InitialClientData& data = options_.initial_client_data;
  auto client = std::make_unique<Client>();
  client->request_crash_dump = HandleToDescriptor(data.request_crash_dump());
  client->request_non_crash_dump =
      HandleToDescriptor(data.request_non_crash_dump());
  client->non_crash_dump_completed =
      HandleToDescriptor(data.non_crash_dump_completed());
  client->process = HandleToDescriptor(data.client_process());
  client->crash_exception_information = data.crash_exception_information();
  client->non_crash_exception_information =
      data.non_crash_exception_information();
  instance_ = HandleToDescriptor(data.first_pipe_instance());
  for (int fd :
       {client->request_crash_dump, client->request_non_crash_dump,
        client->non_crash_dump_completed, client->process, instance_}) {
    if (fd < 0) return false;
    fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  if (!platform::IsEvent(client->request_crash_dump) ||
      !platform::IsEvent(client->request_non_crash_dump) ||
      !platform::IsEvent(client->non_crash_dump_completed)) {
    return false;
  }
  client->pid = platform::ProcessIdOfHandle(client->process);
  if (client->pid <= 0) return false;
  clients_.push_back(std::move(client));
  return true;
}

void Handler::ServeConnection() {
  uint32_t error;
  platform::PipePeer peer;
  int connection = platform::AcceptPipeClient(instance_, &peer, &error);
  if (connection < 0) return;  // another user's process, or gone already
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{connection};
  ClientToServerMessage message;
  size_t size = 0;
  // A client that connects and says nothing must not hold up the crash
  // requests this loop also serves.
  if (!platform::ReadPipeMessage(connection, &message, sizeof(message), &size,
                                 &error, kRequestWaitMs) ||
      size != sizeof(message)) {
    return;
  }
  ServerToClientMessage reply{};
  const size_t reply_size = mode_ == Mode::kShortReply ? 8 : sizeof(reply);
  if (message.type == ClientToServerMessage::kPingRequest) {
    platform::WritePipeMessage(connection, &reply, reply_size, nullptr, 0,
                               &error);
    return;
  }
  if (message.type != ClientToServerMessage::kRegisterRequest ||
      message.version != ClientToServerMessage::kRegistrationVersion ||
      static_cast<pid_t>(message.client_process_id) != peer.pid) {
    return;  // a registration for another process is refused
  }
  auto client = std::make_unique<Client>();
  client->pid = peer.pid;
  client->process = platform::OpenProcessById(peer.pid, &error);
  client->request_crash_dump = platform::CreateEvent(&error);
  client->request_non_crash_dump = platform::CreateEvent(&error);
  client->non_crash_dump_completed = platform::CreateEvent(&error);
  if (client->process < 0 || client->request_crash_dump < 0 ||
      client->request_non_crash_dump < 0 ||
      client->non_crash_dump_completed < 0) {
    return;
  }
  client->crash_exception_information = message.crash_exception_information;
  client->non_crash_exception_information =
      message.non_crash_exception_information;
  const int events[3] = {client->request_crash_dump,
                         client->request_non_crash_dump,
                         client->non_crash_dump_completed};
  reply.request_crash_dump_event = events[0];
  reply.request_non_crash_dump_event = events[1];
  reply.non_crash_dump_completed_event = events[2];
  if (platform::WritePipeMessage(connection, &reply, reply_size, events, 3,
                                 &error)) {
    clients_.push_back(std::move(client));
  }
}

void Handler::Report(Client* client, bool crash) {
  ExceptionDetails details;
  ReadExceptionDetails(client->pid,
                       crash ? client->crash_exception_information
                             : client->non_crash_exception_information,
                       &details);
  const std::string text =
      BuildReport(crash, client->pid, details, options_.annotations,
                  ReadModuleAnnotations(client->pid));
  CommitStandinReport(options_.database, text, options_.attachments);
}

int Handler::Run() {
  while (!clients_.empty()) {
    std::vector<pollfd> fds;
    fds.push_back(pollfd{instance_, POLLIN, 0});
    for (const auto& client : clients_) {
      fds.push_back(pollfd{client->process, POLLIN, 0});
      fds.push_back(pollfd{client->request_crash_dump, POLLIN, 0});
      fds.push_back(pollfd{client->request_non_crash_dump, POLLIN, 0});
    }
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    const size_t polled = clients_.size();
    if (fds[0].revents & POLLIN) ServeConnection();  // may append a client
    uint32_t error;
    size_t i = 0;
    for (size_t j = 0; j < polled; ++j) {
      Client* client = clients_[i].get();
      const pollfd* mine = &fds[1 + 3 * j];
      if (mine[1].revents & POLLIN) {
        platform::WaitForEvent(client->request_crash_dump, 0, &error);
        if (mode_ != Mode::kIgnoreCrash && !client->crash_reported) {
          client->crash_reported = true;
          Report(client, true);
          platform::TerminateProcessByHandle(client->process, &error);
        }
      }
      if (mine[2].revents & POLLIN) {
        platform::WaitForEvent(client->request_non_crash_dump, 0, &error);
        Report(client, false);
        if (mode_ != Mode::kNoDumpComplete) {
          platform::SetEvent(client->non_crash_dump_completed, &error);
        }
      }
      if (mine[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        clients_.erase(clients_.begin() + static_cast<long>(i));
        continue;
      }
      ++i;
    }
  }
  return 0;
}

}  // namespace
}  // namespace standin
}  // namespace faultwell

int main(int argc, char** argv) {
  using namespace faultwell::standin;
  RecordArguments(argc, argv);
  const Mode mode = ReadMode();
  if (mode == Mode::kExitAtStart) return 0;
  signal(SIGPIPE, SIG_IGN);
  Options options;
  if (!ParseOptions(std::vector<std::string>(argv + 1, argv + argc), &options))
    return 2;
  Handler handler(std::move(options), mode);
  if (!handler.AdoptInitialClient()) return 3;
  return handler.Run();
}
