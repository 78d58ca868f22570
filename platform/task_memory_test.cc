/*
 * Checks that zero-byte requests give separate blocks and that a planned allocation failure
 * strikes once and can be called off.
 */
#include "platform/task_memory.h"

#include <cstring>

#include "gtest/gtest.h"

namespace platform {
namespace {

TEST(TaskMemoryTest, ZeroByteBlocksAreDistinctAndFreeable) {
  void* a = TaskMemAlloc(0);
  void* b = TaskMemAlloc(0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  TaskMemFree(a);
  TaskMemFree(b);
  TaskMemFree(nullptr);
}

TEST(TaskMemoryTest, PlannedFailureHitsExactlyOneAllocation) {
  // The counter runs 2, 1, 0, -1: two calls succeed, the third finds 0 and fails, and the fourth
  // finds -1 and allocates normally.
  FailTaskMemAllocAfterForTesting(2);
  void* first = TaskMemAlloc(8);
  void* second = TaskMemAlloc(8);
  void* third = TaskMemAlloc(8);
  void* fourth = TaskMemAlloc(8);
  EXPECT_NE(first, nullptr);
  EXPECT_NE(second, nullptr);
  EXPECT_EQ(third, nullptr);
  EXPECT_NE(fourth, nullptr);
  std::memset(fourth, 0, 8);
  TaskMemFree(first);
  TaskMemFree(second);
  TaskMemFree(fourth);

  FailTaskMemAllocAfterForTesting(0);
  // Replaces the plan before any allocation has used it.
  FailTaskMemAllocAfterForTesting(-1);
  void* unplanned = TaskMemAlloc(1);
  EXPECT_NE(unplanned, nullptr);
  TaskMemFree(unplanned);
}

}  // namespace
}  // namespace platform
