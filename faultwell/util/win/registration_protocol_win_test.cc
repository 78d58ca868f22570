/*
 * Runs the client's side of the protocol against a small server in the same process and compares
 * raw request bytes, received descriptors, logged text and the response. TestServer creates its
 * pipe in the constructor and takes one connection on its own thread; request() joins that thread
 * before it returns the stored bytes, so by then the server's end of the connection is closed as
 * well. Because both ends share one process, their descriptors are counted in one table and the
 * server's process id is the test's own.
 */
#include "faultwell/util/win/registration_protocol_win.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "mini_petrine/base/logging.h"
#include "mini_petrine/base/utf_string_conversions.h"
#include "platform/event.h"
#include "platform/pipe.h"

namespace faultwell {
namespace {

// The process id keeps test processes that run side by side apart, the counter the servers within
// one process.
std::u16string UniquePipeName() {
  static int counter = 0;
  return base::UTF8ToUTF16("\\\\.\\pipe\\protocol_test_" +
                           std::to_string(getpid()) + "_" +
                           std::to_string(++counter));
}

// A test server: one connection, whose request it keeps, answered with
// `reply` and `descriptors`.
class TestServer {
 public:
  // The instance is created before the thread starts, so a client may connect as soon as the
  // constructor returns, even if the thread has not yet reached its accept.
  TestServer(const std::u16string& name, std::string reply,
             std::vector<int> descriptors)
      : instance_(static_cast<int>(CreatePipeInstance(name, true))) {
    EXPECT_GE(instance_, 0);
    // The reply and the descriptor numbers are copied into the thread, which outlives the
    // constructor's parameters. The descriptors themselves stay the test's to close.
    thread_ = std::thread([this, reply, descriptors] {
      uint32_t error;
      int c = platform::AcceptPipeClient(instance_, nullptr, &error);
      if (c < 0) return;
      // Larger than the 36-byte request, so a request that is too long would show in its size.
      char buffer[64];
      size_t size = 0;
      if (platform::ReadPipeMessage(c, buffer, sizeof(buffer), &size, &error)) {
        request_.assign(buffer, size);
      }
      platform::WritePipeMessage(c, reply.data(), reply.size(),
                                 descriptors.data(), descriptors.size(),
                                 &error);
      close(c);
    });
  }
  ~TestServer() {
    // Joined before the instance is closed, because the thread may still be accepting on it.
    // Destroying a std::thread that is still joinable would end the process.
    if (thread_.joinable()) thread_.join();
    close(instance_);
  }
  const std::string& request() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  int instance_;
  std::thread thread_;
  std::string request_;
};

class ProtocolTest : public testing::Test {
 protected:
  // The tests read log lines through CaptureStderr, so the log has to go to stderr.
  void SetUp() override { logging::SetLogDestination(logging::kLogToStderr); }
  void TearDown() override {
    logging::SetLogDestination(logging::kLogToNothing);
  }
};

TEST_F(ProtocolTest, PingIsTypeTwoAndThirtyTwoZeroBytes) {
  const std::u16string name = UniquePipeName();
  // The filler bytes show that only the length of a ping's reply matters, not its content.
  TestServer server(name, std::string(12, '\x55'), {});
  ServerToClientMessage response;
  ASSERT_TRUE(SendToCrashHandlerServer(name, MakePingRequest(), &response));
  // The explicit length keeps the embedded zero bytes; a plain C string would end at the first of
  // them.
  EXPECT_EQ(server.request(),
            std::string("\x02\0\0\0", 4) + std::string(32, '\0'));
}

TEST_F(ProtocolTest, RegisterRequestLayoutAndEventsFromTheReply) {
  const std::u16string name = UniquePipeName();
  uint32_t error;
  int events[3];
  for (int& e : events) e = platform::CreateEvent(&error);
  // The handler's own numbers in the reply mean nothing here.
  std::string reply("\x01\0\0\0\x02\0\0\0\x03\0\0\0", 12);
  TestServer server(name, reply, {events[0], events[1], events[2]});
  ServerToClientMessage response{};
  uint32_t server_pid = 0;
  ASSERT_TRUE(SendToCrashHandlerServer(
      name,
      MakeRegisterRequest(0x01020304, 0x1112131415161718ull,
                          0x2122232425262728ull, 0x3132333435363738ull),
      &response, &server_pid));
  EXPECT_EQ(server_pid, static_cast<uint32_t>(getpid()));
  const std::string request = server.request();
  ASSERT_EQ(request.size(), 36u);
  EXPECT_EQ(request.substr(0, 4), std::string("\0\0\0\0", 4));
  EXPECT_EQ(request.substr(4, 4), std::string("\x01\0\0\0", 4));
  // Little-endian order: 0x01020304 must arrive as 04 03 02 01. The addresses are built the same
  // way, so a swapped byte or field would show.
  EXPECT_EQ(request.substr(8, 4), "\x04\x03\x02\x01");
  EXPECT_EQ(request.substr(12, 8), "\x18\x17\x16\x15\x14\x13\x12\x11");
  EXPECT_EQ(request.substr(20, 8), "\x28\x27\x26\x25\x24\x23\x22\x21");
  EXPECT_EQ(request.substr(28, 8), "\x38\x37\x36\x35\x34\x33\x32\x31");
  // The events arrive as new descriptors of this process.
  const int received[3] = {response.request_crash_dump_event,
                           response.request_non_crash_dump_event,
                           response.non_crash_dump_completed_event};
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(platform::IsEvent(received[i])) << i;
    EXPECT_NE(received[i], events[i]);
    // The number is new but the event is the same: setting the received one lets a wait on the
    // original succeed at once, even with a timeout of 0.
    ASSERT_TRUE(platform::SetEvent(received[i], &error));
    EXPECT_EQ(platform::WaitForEvent(events[i], 0, &error),
              platform::kWaitObject0);
    close(received[i]);
    close(events[i]);
  }
}

// Descriptors open in this process, to see that strays are closed.
int OpenDescriptorCount() {
  int count = 0;
  // F_GETFD fails for a number that is not open, which makes it a probe without side effects.
  // Descriptors from 1024 up are not counted.
  for (int fd = 0; fd < 1024; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0) ++count;
  }
  return count;
}

TEST_F(ProtocolTest, RegistrationRefusesAnythingButThreeEvents) {
  uint32_t error;
  int e1 = platform::CreateEvent(&error);
  int e2 = platform::CreateEvent(&error);
  int file = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // The rows have too few events, too many, or the right count with one descriptor that is no
  // event. An event listed twice still arrives as two descriptors.
  const struct {
    const char* name;
    std::vector<int> descriptors;
  } cases[] = {
      {"none", {}},
      {"two events", {e1, e2}},
      {"a file among them", {e1, e2, file}},
      {"four events", {e1, e2, e1, e2}},
  };
  for (const auto& c : cases) {
    const std::u16string name = UniquePipeName();
    TestServer server(name, std::string(12, '\0'), c.descriptors);
    // Taken once the server's instance is open but before any client connects, so the instance is
    // in both counts and the connection in neither.
    const int before = OpenDescriptorCount();
    ServerToClientMessage response{};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(SendToCrashHandlerServer(name, MakeRegisterRequest(1, 2, 3, 4),
                                          &response))
        << c.name;
    const std::string log = testing::internal::GetCapturedStderr();
    server.request();  // the server's own connection is closed once it is done
    EXPECT_NE(log.find("TransactNamedPipe: expected 3 events, observed " +
                       std::to_string(c.descriptors.size()) + " descriptors"),
              std::string::npos)
        << log;
    EXPECT_EQ(OpenDescriptorCount(), before) << c.name << ": strays closed";
  }
  close(e1);
  close(e2);
  close(file);
}

TEST_F(ProtocolTest, RepliesOfAnotherLengthFail) {
  // For lengths 0 and 16 only the common prefix is required here; the full error text for 16 is
  // checked after the loop.
  const struct {
    size_t length;
    const char* logged;
  } cases[] = {
      {8, "TransactNamedPipe: expected 12, observed 8"},
      {0, "TransactNamedPipe: "},
      {16, "TransactNamedPipe: "},
  };
  for (const auto& c : cases) {
    const std::u16string name = UniquePipeName();
    TestServer server(name, std::string(c.length, '\x01'), {});
    // The sevens differ from the bytes the server sends, so a response written despite the failure
    // would be noticed.
    ServerToClientMessage response{7, 7, 7};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(SendToCrashHandlerServer(name, MakePingRequest(), &response));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(c.logged), std::string::npos) << c.length << ": " << log;
    EXPECT_EQ(response.request_crash_dump_event, 7) << "reply not used";
  }
  // A longer reply is the system's "more data" error.
  const std::u16string name = UniquePipeName();
  // Sixteen bytes do not fit the client's 12-byte reply buffer.
  TestServer server(name, std::string(16, '\x01'), {});
  ServerToClientMessage response;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(SendToCrashHandlerServer(name, MakePingRequest(), &response));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("TransactNamedPipe: "), std::string::npos) << log;
  EXPECT_NE(log.find(": More data is available (234)\n"), std::string::npos)
      << log;
}

TEST_F(ProtocolTest, NoServerFailsAtOnceWithNotFound) {
  ServerToClientMessage response;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(
      SendToCrashHandlerServer(UniquePipeName(), MakePingRequest(), &response));
  const std::string log = testing::internal::GetCapturedStderr();
  // A missing pipe is not a busy one, so the send returns from its first connect attempt, without
  // WaitNamedPipe. The bracket ends the log line's header, which pins the text to the start of the
  // message.
  EXPECT_NE(log.find("] CreateFile: "), std::string::npos) << log;
  EXPECT_NE(log.find("(2)\n"), std::string::npos) << log;
}

TEST_F(ProtocolTest, WaitForABusyPipeIsBounded) {
  // A server that never accepts: once its queue is full the pipe is busy.
  const std::u16string name = UniquePipeName();
  HANDLE instance = CreatePipeInstance(name, true);
  ASSERT_NE(instance, kInvalidHandleValue);
  std::vector<int> queued;
  // Connects until the pipe reports busy; 1000 is only a cap. The connections are kept open so
  // that they go on filling the queue.
  for (int i = 0; i < 1000; ++i) {
    uint32_t error;
    int fd = platform::ConnectToPipe(base::UTF16ToUTF8(name), &error);
    if (fd < 0) {
      ASSERT_EQ(error, platform::kPipeBusy);
      break;
    }
    queued.push_back(fd);
  }
  ServerToClientMessage response;
  bool sent = true;
  testing::internal::CaptureStderr();
  // Nobody empties the queue, so this call uses up kPipeBusyWaitMs and the test takes about five
  // seconds.
  sent = SendToCrashHandlerServer(name, MakePingRequest(), &response);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(sent);
  EXPECT_NE(
      log.find(
          "] WaitNamedPipe: The semaphore timeout period has expired (121)\n"),
      std::string::npos)
      << log;
  for (int fd : queued) close(fd);
  close(static_cast<int>(instance));
}

TEST_F(ProtocolTest, FirstInstanceOfAServedNameFails) {
  const std::u16string name = UniquePipeName();
  HANDLE first = CreatePipeInstance(name, true);
  ASSERT_NE(first, kInvalidHandleValue);
  // The first instance is still open here, so the name counts as served.
  EXPECT_EQ(CreatePipeInstance(name, true), kInvalidHandleValue);
  close(static_cast<int>(first));
  size_t size = 0;
  const void* policy = GetSecurityDescriptorForNamedPipeInstance(&size);
  EXPECT_EQ(size, sizeof(PipeSecurityDescriptor));
  // Equal pointers show that the policy is built once, and the call that a null size is accepted.
  EXPECT_EQ(policy, GetSecurityDescriptorForNamedPipeInstance(nullptr));
  EXPECT_EQ(static_cast<const PipeSecurityDescriptor*>(policy)->owner_uid,
            geteuid());
}

}  // namespace
}  // namespace faultwell
