/*
 * Runs DirectoryReader over real temporary directories. A helper drains a listing into a set, so
 * the tests compare names without depending on the order the system gives. They cover an empty
 * directory, a second Open on a reader already used, and paths that cannot be listed.
 */
#include "faultwell/util/file/directory_reader.h"

#include <sys/stat.h>

#include <set>
#include <string>

#include "faultwell/test/test_support.h"
#include "gtest/gtest.h"
#include "mini_petrine/base/utf_string_conversions.h"

namespace faultwell {
namespace {

std::set<std::string> List(DirectoryReader* reader) {
  std::set<std::string> names;
  base::FilePath name;
  DirectoryReader::Result result;
  while ((result = reader->NextFile(&name)) ==
         DirectoryReader::Result::kSuccess) {
    names.insert(base::UTF16ToUTF8(name.value()));
  }
  // The loop also stops on kError, so this tells a finished listing from one cut short.
  EXPECT_EQ(result, DirectoryReader::Result::kNoMoreFiles);
  return names;
}

TEST(DirectoryReaderTest, EmptyDirectoryHasNoEntries) {
  test::ScopedTempDir dir;
  DirectoryReader reader;
  ASSERT_TRUE(reader.Open(dir.path()));
  base::FilePath name;
  EXPECT_EQ(reader.NextFile(&name), DirectoryReader::Result::kNoMoreFiles);
  // Asking again after the end must give the end again, not an error or a stale name.
  EXPECT_EQ(reader.NextFile(&name), DirectoryReader::Result::kNoMoreFiles);
}

TEST(DirectoryReaderTest, ListsNamesWithoutTheDotEntries) {
  test::ScopedTempDir dir;
  test::WriteBytes(dir.Utf8("a.dmp"), "");
  test::WriteBytes(dir.Utf8(".hidden"), "");
  ASSERT_EQ(mkdir(dir.Utf8("sub").c_str(), 0700), 0);
  // Lies one level down, so it must be missing from the first listing and alone in the second.
  test::WriteBytes(dir.Utf8("sub/below"), "");
  DirectoryReader reader;
  ASSERT_TRUE(reader.Open(dir.path()));
  EXPECT_EQ(List(&reader), (std::set<std::string>{"a.dmp", ".hidden", "sub"}));
  // Opening again starts a new listing.
  ASSERT_TRUE(reader.Open(dir.Child("sub")));
  EXPECT_EQ(List(&reader), (std::set<std::string>{"below"}));
}

TEST(DirectoryReaderTest, FailuresAreLogged) {
  test::ScopedTempDir dir;
  test::WriteBytes(dir.Utf8("file"), "");
  const struct {
    base::FilePath path;
    std::string message;
  } kCases[] = {
      {base::FilePath(), "Empty directory path"},
      {dir.Child("missing"), "FindFirstFile: No such file or directory (3)"},
      {dir.Child("file"), "FindFirstFile: Not a directory (267)"},
  };
  for (const auto& c : kCases) {
    test::LogCapture log;
    DirectoryReader reader;
    EXPECT_FALSE(reader.Open(c.path));
    // Compared before NextFile is called, so just the message from Open counts.
    EXPECT_EQ(log.Messages(), std::vector<std::string>{c.message});
    base::FilePath name;
    EXPECT_EQ(reader.NextFile(&name), DirectoryReader::Result::kError);
  }
}

}  // namespace
}  // namespace faultwell
