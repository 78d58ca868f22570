/*
 * Table-driven checks of base::FilePath that compare text alone, so no path named here has to
 * exist. P builds each input from a literal, the method under test runs on it, and U8 prints the
 * input of a failing case through operator<<. Windows and POSIX spellings share the tables because
 * both separators count in either kind of path.
 */
#include "mini_petrine/base/file_path.h"

#include <sstream>
#include <string>

#include "gtest/gtest.h"

namespace base {
namespace {

std::string U8(const FilePath& path) {
  std::ostringstream out;
  out << path;
  return out.str();
}

// Reads `text` only up to its NUL, so an input with an embedded NUL must be built with an explicit
// length instead.
FilePath P(const char16_t* text) { return FilePath(std::u16string(text)); }

TEST(FilePathTest, ConstructionStopsAtTheFirstNul) {
  // The length 5 carries the NUL and "cd" into the string; without it the string itself would end
  // at "ab" and the constructor would have nothing to cut.
  EXPECT_EQ(FilePath(std::u16string(u"ab\0cd", 5)).value(), u"ab");
  EXPECT_TRUE(FilePath().empty());
}

TEST(FilePathTest, ParentPath) {
  // Exactly two separators are a root and stay two, while three collapse to one. "C:a" has the
  // parent "C:", not ".", because the drive is kept.
  const struct {
    const char16_t* path;
    const char16_t* parent;
  } kCases[] = {
      {u"C:\\", u"C:\\"},  {u"C:\\a", u"C:\\"}, {u"C:\\a\\b", u"C:\\a"},
      {u"C:a", u"C:"},     {u"C:", u"C:"},      {u"a", u"."},
      {u"", u"."},         {u"\\\\", u"\\\\"},  {u"\\\\server", u"\\\\"},
      {u"\\\\\\", u"\\"},  {u"a\\b\\", u"a"},   {u"a\\b\\\\\\", u"a"},
      {u"/", u"/"},        {u"/a", u"/"},       {u"/a/b/c", u"/a/b"},
      {u"a/b\\c", u"a/b"}, {u"//a", u"//"},     {u"C:\\\\", u"C:\\\\"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(P(c.path).ParentPath().value(), c.parent) << U8(P(c.path));
  }
}

TEST(FilePathTest, LastComponentAndExtensions) {
  // A root is its own last component. For ".hidden" the only dot comes first, so the whole name is
  // the extension and removing it leaves "a/".
  const struct {
    const char16_t* path;
    const char16_t* last;
    const char16_t* extension;
    const char16_t* without_extension;
  } kCases[] = {
      {u"C:\\a\\b.txt", u"b.txt", u".txt", u"C:\\a\\b"},
      {u"a.b.c", u"a.b.c", u".c", u"a.b"},
      {u"/x/y/", u"y", u"", u"/x/y/"},
      {u"C:", u"", u"", u"C:"},
      {u"C:b.dmp", u"b.dmp", u".dmp", u"C:b"},
      {u"dir.d/file", u"file", u"", u"dir.d/file"},
      {u"a/.", u".", u"", u"a/."},
      {u"a/..", u"..", u"", u"a/.."},
      {u"a/.hidden", u".hidden", u".hidden", u"a/"},
      {u"/", u"/", u"", u"/"},
      {u"name.", u"name.", u".", u"name"},
  };
  for (const auto& c : kCases) {
    const FilePath path = P(c.path);
    EXPECT_EQ(path.LastComponent().value(), c.last) << U8(path);
    EXPECT_EQ(path.FinalExtension(), c.extension) << U8(path);
    EXPECT_EQ(path.RemoveFinalExtension().value(), c.without_extension)
        << U8(path);
  }
}

TEST(FilePathTest, Append) {
  const struct {
    const char16_t* path;
    std::u16string component;
    const char16_t* joined;
  } kCases[] = {
      {u".", u"b", u"b"},       {u"C:", u"b", u"C:b"},
      {u"a\\", u"b", u"a/b"},   {u"a//", u"b", u"a/b"},
      {u"", u"b", u"b"},        {u"a", u"b", u"a/b"},
      {u"a", u"", u"a"},        {u"C:\\", u"b", u"C:\\b"},
      {u"/", u"b", u"/b"},      {u"a", std::u16string(u"b\0c", 3), u"a/b"},
      {u"a", u"b/c", u"a/b/c"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(P(c.path).Append(c.component).value(), c.joined) << U8(P(c.path));
    // Both overloads must agree; here the FilePath constructor has already cut "b\0c" to "b"
    // before Append sees it.
    EXPECT_EQ(P(c.path).Append(FilePath(c.component)).value(), c.joined)
        << U8(P(c.path));
  }
}

TEST(FilePathTest, EqualityIgnoresOnlyTheDriveLetterCase) {
  EXPECT_EQ(P(u"c:\\Dir"), P(u"C:\\Dir"));
  EXPECT_NE(P(u"C:\\dir"), P(u"C:\\Dir"));
  EXPECT_NE(P(u"a"), P(u"A"));
  // Separators compare as plain characters, although either one splits a path.
  EXPECT_NE(P(u"a\\b"), P(u"a/b"));
  EXPECT_EQ(P(u"/x"), P(u"/x"));
  EXPECT_NE(P(u"1:x"), P(u"1:X"));
}

TEST(FilePathTest, StreamsAsUTF8) {
  EXPECT_EQ(U8(P(u"/tmp/\u00E9")), "/tmp/\xC3\xA9");
}

}  // namespace
}  // namespace base
