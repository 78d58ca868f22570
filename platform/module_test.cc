/*
 * Checks that GetModuleFileNameOf names the running executable for the address of one of its own
 * globals, and that it empties the output path and returns an error code when the limit is too
 * small or the address lies in no module.
 */
#include "platform/module.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "platform/utf16.h"

namespace platform {
namespace {

int something_in_this_program = 0;

TEST(ModuleTest, FindsTheProgramFileOfAnAddressInIt) {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  ASSERT_GT(n, 0);
  // readlink writes no terminator, hence the one byte held back from the buffer size above.
  self[n] = '\0';
  std::u16string path;
  EXPECT_EQ(GetModuleFileNameOf(&something_in_this_program, 4096, &path), 0u);
  EXPECT_EQ(*Utf16ToUtf8Strict(path), self);

  // The name and its NUL must fit.
  EXPECT_EQ(GetModuleFileNameOf(&something_in_this_program,
                                static_cast<uint32_t>(n), &path),
            kModuleInsufficientBuffer);
  EXPECT_TRUE(path.empty());
  EXPECT_EQ(GetModuleFileNameOf(&something_in_this_program,
                                static_cast<uint32_t>(n + 1), &path),
            0u);
}

TEST(ModuleTest, AnAddressOutsideEveryModule) {
  // Starts non-empty so that the check below proves the call clears it.
  std::u16string path = u"stale";
  EXPECT_EQ(GetModuleFileNameOf(nullptr, 4096, &path), kModuleNotFound);
  EXPECT_TRUE(path.empty());
  int on_the_stack = 0;
  EXPECT_EQ(GetModuleFileNameOf(&on_the_stack, 4096, &path), kModuleNotFound);
}

}  // namespace
}  // namespace platform
