/*
 * Checks on real files in a temporary directory when a held file is removed and when it survives,
 * and that resetting to the held path ends the process.
 */
#include "faultwell/util/file/file_remover.h"

#include "faultwell/test/test_support.h"
#include "gtest/gtest.h"
#include "mini_petrine/base/logging.h"

namespace faultwell {
namespace {

TEST(FileRemoverTest, RemovesUnlessReleased) {
  test::ScopedTempDir dir;
  for (const char* name : {"a", "b", "c"})
    test::WriteBytes(dir.Utf8(name), "x");
  { FileRemover remover(dir.Child("a")); }
  EXPECT_FALSE(test::PathExists(dir.Utf8("a")));
  {
    FileRemover remover(dir.Child("b"));
    remover.reset(dir.Child("c"));  // b goes now
    EXPECT_FALSE(test::PathExists(dir.Utf8("b")));
    EXPECT_EQ(remover.release(), dir.Child("c"));
    EXPECT_TRUE(remover.get().empty());
  }
  // c outlives the remover because release left an empty path for the destructor.
  EXPECT_TRUE(test::PathExists(dir.Utf8("c")));
  {
    // A file that is already gone only logs.
    test::LogCapture log;
    { FileRemover remover(dir.Child("gone")); }
    EXPECT_EQ(log.Messages().size(), 1u);
  }
}

TEST(FileRemoverDeathTest, GivingItItsOwnPathIsAProgrammingError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::ScopedTempDir dir;
  // The equal path fails the CHECK before anything is removed, so the file need not exist.
  EXPECT_DEATH(
      {
        logging::SetLogDestination(logging::kLogToStderr);
        FileRemover remover(dir.Child("a"));
        remover.reset(dir.Child("a"));
      },
      "Check failed: ");
}

}  // namespace
}  // namespace faultwell
