/*
 * Exercises the pipe functions mostly inside one process, with a server thread or a queued
 * connection at the other end, and forks only to get a peer with a different uid. Where there is a
 * server thread, the instance is created first, so a client can connect before the thread reaches
 * accept, and the thread is joined before the results it wrote are read.
 */
#include "platform/pipe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace platform {
namespace {

// The pid keeps names apart between test processes that run side by side, since abstract names are
// shared across a network namespace; the counter does so within one process.
std::string UniqueName(const char* tag) {
  static int counter = 0;
  return std::string("\\\\.\\pipe\\platform_pipe_test_") + tag + "_" +
         std::to_string(getpid()) + "_" + std::to_string(++counter);
}

// Serves one connection on `instance`: reads a request and answers `reply`
// with `descriptors` attached.
std::thread ServeOnce(int instance, std::string reply,
                      std::vector<int> descriptors, std::string* request_seen,
                      PipePeer* peer_seen) {
  // The capture copies reply and descriptors into the thread but only the pointers request_seen
  // and peer_seen, so their targets must outlive the thread and be read after join.
  return std::thread([=] {
    uint32_t error;
    int connection = AcceptPipeClient(instance, peer_seen, &error);
    ASSERT_GE(connection, 0) << error;
    char buffer[64];
    size_t size;
    ASSERT_TRUE(
        ReadPipeMessage(connection, buffer, sizeof(buffer), &size, &error));
    request_seen->assign(buffer, size);
    ASSERT_TRUE(WritePipeMessage(connection, reply.data(), reply.size(),
                                 descriptors.data(), descriptors.size(),
                                 &error));
    ClosePipe(connection);
  });
}

TEST(PipeTest, ExchangeCarriesWholeMessagesAndPeerCredentials) {
  const std::string name = UniqueName("exchange");
  uint32_t error;
  int instance = CreatePipeInstance(name, true, &error);
  ASSERT_GE(instance, 0) << error;
  EXPECT_EQ(fcntl(instance, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  std::string seen;
  PipePeer peer;
  std::thread server =
      ServeOnce(instance, std::string(12, '\x07'), {}, &seen, &peer);

  int connection = ConnectToPipe(name, &error);
  ASSERT_GE(connection, 0) << error;
  // The length is given because the literal holds NUL bytes: 4 bytes and then abc make 7.
  const std::string request("\x02\0\0\0abc", 7);
  char reply[12];
  size_t got;
  EXPECT_TRUE(TransactPipe(connection, request.data(), request.size(), reply,
                           sizeof(reply), &got, nullptr, &error));
  EXPECT_EQ(got, 12u);
  EXPECT_EQ(std::string(reply, got), std::string(12, '\x07'));
  ClosePipe(connection);
  server.join();
  EXPECT_EQ(seen, request);
  EXPECT_EQ(peer.pid, getpid());
  EXPECT_EQ(peer.uid, geteuid());
  ClosePipe(instance);
}

TEST(PipeTest, DescriptorsArriveUnderNewNumbersAndWork) {
  const std::string name = UniqueName("fds");
  uint32_t error;
  int instance = CreatePipeInstance(name, true, &error);
  ASSERT_GE(instance, 0);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  std::string seen;
  PipePeer peer;
  std::thread server = ServeOnce(instance, "ok", {p[1]}, &seen, &peer);
  int connection = ConnectToPipe(name, &error);
  ASSERT_GE(connection, 0);
  char reply[12];
  size_t got;
  std::vector<int> fds;
  ASSERT_TRUE(TransactPipe(connection, "x", 1, reply, sizeof(reply), &got, &fds,
                           &error));
  server.join();
  ASSERT_EQ(fds.size(), 1u);
  // Both ends live in this process and p[1] is still open, so the received duplicate must get
  // another number.
  EXPECT_NE(fds[0], p[1]);
  EXPECT_EQ(fcntl(fds[0], F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  // A byte written to the duplicate and read from p[0] shows that it refers to the same pipe.
  ASSERT_EQ(write(fds[0], "z", 1), 1);
  char c = 0;
  ASSERT_EQ(read(p[0], &c, 1), 1);
  EXPECT_EQ(c, 'z');
  for (int fd : {fds[0], p[0], p[1], connection, instance}) close(fd);
}

TEST(PipeTest, LongerReplyFailsWithMoreData) {
  const std::string name = UniqueName("long");
  uint32_t error;
  int instance = CreatePipeInstance(name, true, &error);
  std::string seen;
  PipePeer peer;
  std::thread server =
      ServeOnce(instance, std::string(16, 'a'), {}, &seen, &peer);
  int connection = ConnectToPipe(name, &error);
  char reply[12];
  size_t got;
  EXPECT_FALSE(TransactPipe(connection, "x", 1, reply, sizeof(reply), &got,
                            nullptr, &error));
  // The 16-byte reply fills the 12-byte buffer; the call fails but still reports the 12 bytes it
  // stored.
  EXPECT_EQ(error, kPipeMoreData);
  EXPECT_EQ(got, 12u);
  server.join();
  close(connection);
  close(instance);
}

TEST(PipeTest, ConnectErrors) {
  uint32_t error;
  const std::string name = UniqueName("none");
  EXPECT_LT(ConnectToPipe(name, &error), 0);
  EXPECT_EQ(error, kPipeNotFound);
  // Only a busy pipe is waited for, so this returns at once with kPipeNotFound and does not time
  // out.
  EXPECT_FALSE(WaitForPipe(name, 10, &error));
  EXPECT_EQ(error, kPipeNotFound);
  EXPECT_LT(ConnectToPipe(std::string(kPipeMaxNameLength + 1, 'n'), &error), 0);
  EXPECT_EQ(error, kPipeInvalidName);
  EXPECT_LT(ConnectToPipe("", &error), 0);
  EXPECT_EQ(error, kPipeInvalidParameter);

  // The name disappears with the last descriptor of its instance.
  int instance = CreatePipeInstance(name, true, &error);
  ASSERT_GE(instance, 0);
  // The name is still held by instance, and asking for a first instance makes the code 5 and not
  // 231.
  EXPECT_LT(CreatePipeInstance(name, true, &error), 0);
  EXPECT_EQ(error, kPipeAccessDenied);
  // The probe needs no accept: the backlog takes the connection.
  EXPECT_TRUE(WaitForPipe(name, 10, &error));
  close(instance);
  EXPECT_LT(ConnectToPipe(name, &error), 0);
  EXPECT_EQ(error, kPipeNotFound);
}

TEST(PipeTest, ServerThatClosesWithoutReplyIsABrokenPipe) {
  const std::string name = UniqueName("closed");
  uint32_t error;
  int instance = CreatePipeInstance(name, true, &error);
  std::thread server([&] {
    uint32_t e;
    int c = AcceptPipeClient(instance, nullptr, &e);
    close(c);
  });
  int connection = ConnectToPipe(name, &error);
  ASSERT_GE(connection, 0);
  // Joining first guarantees that the server end is closed before the request goes out, so the
  // send itself fails.
  server.join();
  char reply[12];
  size_t got;
  EXPECT_FALSE(TransactPipe(connection, "x", 1, reply, sizeof(reply), &got,
                            nullptr, &error));
  EXPECT_EQ(error, kPipeBroken);
  close(connection);
  close(instance);
}

TEST(PipeTest, ServerReadGivesUpOnASilentClient) {
  const std::string name = UniqueName("silent");
  uint32_t error;
  int instance = CreatePipeInstance(name, true, &error);
  // The connection completes in the listen queue before accept, which lets one thread play both
  // ends.
  int client = ConnectToPipe(name, &error);
  ASSERT_GE(client, 0);
  int connection = AcceptPipeClient(instance, nullptr, &error);
  ASSERT_GE(connection, 0);
  char buffer[36];
  size_t size;
  // The client stays open and sends nothing, so only the 20 ms limit can end the wait.
  EXPECT_FALSE(
      ReadPipeMessage(connection, buffer, sizeof(buffer), &size, &error, 20));
  EXPECT_EQ(error, kPipeTimeout);
  for (int fd : {client, connection, instance}) close(fd);
}

// Runs `body` in a child process as another user; returns its exit status.
template <typename Body>
int AsOtherUser(Body body) {
  pid_t pid = fork();
  if (pid == 0) {
    // The group goes first, because after setresuid the process no longer has the privilege to
    // change it. Status 100 marks a failed switch.
    if (setresgid(65534, 65534, 65534) != 0 ||
        setresuid(65534, 65534, 65534) != 0) {
      _exit(100);
    }
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // 200 stands for a child that did not exit by itself, such as one ended by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

TEST(PipeTest, BothEndsRefuseAnotherUser) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to run a peer as another user";
  const std::string name = UniqueName("uid");
  uint32_t error;
  // A client of another user is disconnected by the server...
  int instance = CreatePipeInstance(name, true, &error);
  ASSERT_GE(instance, 0);
  std::thread server([&] {
    uint32_t e;
    PipePeer peer;
    EXPECT_LT(AcceptPipeClient(instance, &peer, &e), 0);
    EXPECT_EQ(e, kPipeAccessDenied);
  });
  // The socket connection itself succeeds, so both checks run: the client compares the server's
  // uid 0 with its own 65534, and the server does the reverse.
  int status = AsOtherUser([&] {
    uint32_t e;
    // The server's uid differs from ours, so the client refuses it as well.
    int fd = ConnectToPipe(name, &e);
    return fd < 0 && e == kPipeAccessDenied ? 0 : 1;
  });
  server.join();
  EXPECT_EQ(status, 0);
  // Frees the name for the second half; the child's inherited copy went when it exited.
  close(instance);

  // ...and a server of another user is refused by the client.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  if (pid == 0) {
    if (setresuid(65534, 65534, 65534) != 0) _exit(100);
    uint32_t e;
    int other = CreatePipeInstance(name, true, &e);
    char c = other >= 0 ? 'y' : 'n';
    // The byte tells the parent whether the name is served, so its connect cannot come too early.
    if (write(ready[1], &c, 1) != 1) _exit(101);
    // The child's descriptor keeps the name alive, so it waits here until it is killed.
    pause();
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_LT(ConnectToPipe(name, &error), 0);
  EXPECT_EQ(error, kPipeAccessDenied);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
}

}  // namespace
}  // namespace platform
