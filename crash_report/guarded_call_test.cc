/*
 * Checks that the GuardedCall wrappers hand back what the callable returns and, when it throws,
 * print one line to standard error and give false or 0 in place of a result.
 */
#include "crash_report/guarded_call.h"

#include <new>
#include <stdexcept>
#include <string>

#include "gtest/gtest.h"

namespace crash_reporter {
namespace {

// Has no std::exception base, so there is no what() text to print: the expected report stops after
// the entry's name.
struct NotAStandardException {};

// Takes a plain function pointer, so the lambdas passed in must capture nothing.
std::string Captured(void (*run)()) {
  ::testing::internal::CaptureStderr();
  run();
  return ::testing::internal::GetCapturedStderr();
}

TEST(GuardedCallTest, ResultsPassThrough) {
  EXPECT_TRUE(GuardedCall("f", [] { return true; }));
  EXPECT_FALSE(GuardedCall("f", [] { return false; }));
  EXPECT_EQ(GuardedCallCount("f", [] { return 7u; }), 7u);
  int calls = 0;
  GuardedCallVoid("f", [&] { ++calls; });
  EXPECT_EQ(calls, 1);
}

TEST(GuardedCallTest, ExceptionsAreReportedAndBecomeTheFailureValue) {
  EXPECT_EQ(Captured([] {
              EXPECT_FALSE(GuardedCall("add_memory_range", []() -> bool {
                throw std::runtime_error("broken");
              }));
            }),
            "Kestrine: exception in add_memory_range: broken\n");
  EXPECT_EQ(Captured([] {
              EXPECT_EQ(GuardedCallCount(
                            "get_annotations",
                            []() -> unsigned { throw std::bad_alloc(); }),
                        0u);
            }),
            "Kestrine: exception in get_annotations: std::bad_alloc\n");
  EXPECT_EQ(Captured([] {
              GuardedCallVoid("update_annotation",
                              [] { throw NotAStandardException(); });
            }),
            "Kestrine: exception in update_annotation\n");
}

}  // namespace
}  // namespace crash_reporter
