/*
 * Checks the event and module-registration calls by their results. One event is signalled, waited
 * on, signalled from a second thread and then closed, while a forked child tests descriptor
 * numbering so that the test process keeps its own standard streams. The registration test checks
 * the exact list size, so it needs the list to be empty when it starts.
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "gtest/gtest.h"
#include "platform/event.h"
#include "platform/wer.h"

namespace platform {
namespace {

TEST(EventTest, AutoResetSignalsAndTimeouts) {
  uint32_t error;
  int event = CreateEvent(&error);
  ASSERT_GT(event, 2);
  EXPECT_TRUE(IsEvent(event));
  EXPECT_EQ(fcntl(event, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  EXPECT_EQ(WaitForEvent(event, 0, &error), kWaitTimeout);
  ASSERT_TRUE(SetEvent(event, &error));
  ASSERT_TRUE(SetEvent(event, &error));
  EXPECT_EQ(WaitForEvent(event, 0, &error), kWaitObject0);
  // Two signals before one wait let one waiter through, then it is reset.
  EXPECT_EQ(WaitForEvent(event, 10, &error), kWaitTimeout);

  std::thread setter([&] {
    uint32_t e;
    SetEvent(event, &e);
  });
  // Passes whichever thread runs first, because a signal set before the wait is kept.
  EXPECT_EQ(WaitForEvent(event, kInfinite, &error), kWaitObject0);
  setter.join();
  CloseEvent(event);
  EXPECT_EQ(WaitForEvent(event, 0, &error), kWaitFailed);
  EXPECT_FALSE(SetEvent(event, &error));
  EXPECT_EQ(error, kEventInvalidHandle);
  // A descriptor that is open but of another kind must be refused as well.
  int not_event = open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_FALSE(IsEvent(not_event));
  close(not_event);
}

TEST(EventTest, NeverTakesAStandardStreamNumber) {
  pid_t pid = fork();
  if (pid == 0) {
    // With 0, 1 and 2 free, the kernel would hand out 0 as the next descriptor.
    close(0);
    close(1);
    close(2);
    uint32_t error;
    int event = CreateEvent(&error);
    _exit(event > 2 ? 0 : 1);
  }
  int status;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(WerTest, RegistrationsAreRecordedUpdatedAndRemoved) {
  int a = 0, b = 0;
  EXPECT_EQ(RegisterRuntimeExceptionModule(u"", &a), kWerInvalidArgument);
  EXPECT_EQ(RegisterRuntimeExceptionModule(u"/lib/one.so", &a), kWerOk);
  EXPECT_EQ(RegisterRuntimeExceptionModule(u"/lib/two.so", &b), kWerOk);
  // The same path with another context replaces the first entry's context, so the list stays at
  // two.
  EXPECT_EQ(RegisterRuntimeExceptionModule(u"/lib/one.so", &b), kWerOk);
  auto list = RegisteredRuntimeExceptionModules();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].module_path, u"/lib/one.so");
  EXPECT_EQ(list[0].context, &b);
  EXPECT_EQ(UnregisterRuntimeExceptionModule(u"/lib/one.so", &a), kWerNotFound);
  EXPECT_EQ(UnregisterRuntimeExceptionModule(u"/lib/one.so", &b), kWerOk);
  EXPECT_EQ(UnregisterRuntimeExceptionModule(u"/lib/two.so", &b), kWerOk);
  EXPECT_TRUE(RegisteredRuntimeExceptionModules().empty());
}

}  // namespace
}  // namespace platform
