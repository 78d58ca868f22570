/*
 * Tests the folder lookups under controlled environment values, and tree creation inside a
 * temporary directory made for each test. Lookup rows set their variables through ScopedEnv, which
 * puts the former values back as the row ends, so rows do not affect each other or later tests.
 * Creation tests compare the returned number and then look at the disk for what was or was not
 * made.
 */
#include "platform/folders.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "gtest/gtest.h"
#include "platform/testing/without_privileges.h"
#include "platform/utf16.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Both helpers dereference the conversion result unchecked, so they take well-formed text only.
// Malformed input has to be assembled by hand, as the surrogate case below does.
std::u16string U16(const std::string& text) { return *Utf8ToUtf16Strict(text); }
std::string U8(const std::u16string& text) { return *Utf16ToUtf8Strict(text); }

// Sets or clears an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied into a string because the pointer from getenv may not survive the setenv or unsetenv
    // that follows.
    if (const char* old = getenv(name)) old_ = old;
    if (value.has_value()) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // A variable that was unset is unset again and not left empty, a difference that getenv
    // callers can see.
    if (old_.has_value()) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

class FoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this buffer, so the string must not be const.
    std::string pattern =
        (fs::temp_directory_path() / "folders-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    // Gives the owner full rights again in case a test took them away, as deleting entries needs
    // write access to the directory. The error_code forms keep a failed cleanup from throwing.
    fs::permissions(root_, fs::perms::owner_all, ignored);
    fs::remove_all(root_, ignored);
  }
  fs::path root_;
};

TEST_F(FoldersTest, LocalAppDataFollowsTheEnvironment) {
  struct Case {
    const char* name;
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    int32_t result;
    std::string path;
  };
  // The byte 0xFF never occurs in UTF-8, so the last row passes the absolute-path check and fails
  // in the conversion. The "/home/u/" row shows that the slash is trimmed before "/.local/share"
  // is added.
  const Case cases[] = {
      {"absolute XDG wins", "/data/xdg", "/home/u", kFolderOk, "/data/xdg"},
      {"trailing slashes dropped", "/data/xdg//", "/home/u", kFolderOk,
       "/data/xdg"},
      {"relative XDG ignored", "rel/xdg", "/home/u", kFolderOk,
       "/home/u/.local/share"},
      {"empty XDG ignored", "", "/home/u/", kFolderOk, "/home/u/.local/share"},
      {"no XDG", std::nullopt, "/home/u", kFolderOk, "/home/u/.local/share"},
      {"home is the root", std::nullopt, "/", kFolderOk, "/.local/share"},
      {"relative HOME", std::nullopt, "home", kFolderNotFound, ""},
      {"nothing set", std::nullopt, std::nullopt, kFolderNotFound, ""},
      {"XDG not UTF-8", "/data/\xff", std::nullopt, kFolderNotFound, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    // Starts non-empty so that the failing rows prove the function clears the output.
    std::u16string path = u"stale";
    EXPECT_EQ(GetLocalAppDataFolder(&path), c.result);
    EXPECT_EQ(U8(path), c.path);
  }
}

TEST_F(FoldersTest, TempFolderEndsWithSeparatorAndHonoursTheBufferSize) {
  struct Case {
    const char* name;
    std::optional<std::string> tmpdir;
    uint32_t max_units;
    std::string path;
  };
  // "/abc" becomes "/abc/", which is 5 units and needs 6 with the NUL: a limit of 6 is just enough
  // and 5 returns 0.
  const Case cases[] = {
      {"TMPDIR", "/var/tmp/x", 261, "/var/tmp/x/"},
      {"TMPDIR with slash", "/var/tmp/x/", 261, "/var/tmp/x/"},
      {"relative TMPDIR", "tmp", 261, "/tmp/"},
      {"unset", std::nullopt, 261, "/tmp/"},
      {"exactly fits with its NUL", "/abc", 6, "/abc/"},
      {"one unit short", "/abc", 5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv tmpdir("TMPDIR", c.tmpdir);
    std::u16string path = u"stale";
    // The paths are ASCII, so the byte count of the expected text equals its UTF-16 length. Rows
    // that fail expect an empty path and therefore 0.
    EXPECT_EQ(GetTempFolder(c.max_units, &path), c.path.size());
    EXPECT_EQ(U8(path), c.path);
  }
}

TEST_F(FoldersTest, CreatesTreesOwnerOnly) {
  const fs::path leaf = root_ / "a" / "b" / "c";
  EXPECT_EQ(CreateDirectoryTree(U16(leaf.string())), 0u);
  // The directories on the way are checked too, since each of them must be owner-only and not just
  // the leaf.
  for (const fs::path& dir : {root_ / "a", root_ / "a" / "b", leaf}) {
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0) << dir;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }
  EXPECT_EQ(CreateDirectoryTree(U16(leaf.string())), kFolderErrorAlreadyExists);
  EXPECT_EQ(CreateDirectoryTree(U16(leaf.string() + "/")),
            kFolderErrorAlreadyExists);
  // Doubled separators are one.
  EXPECT_EQ(CreateDirectoryTree(U16(root_.string() + "//x//y")), 0u);
  EXPECT_TRUE(fs::is_directory(root_ / "x" / "y"));
}

TEST_F(FoldersTest, RefusesWhatIsNotADirectoryTree) {
  { std::ofstream(root_ / "file") << "x"; }
  struct Case {
    const char* name;
    std::u16string path;
    uint32_t result;
  };
  const std::string root = root_.string();
  // The NUL is appended as a counted string because a plain literal would end there. The lone
  // surrogate gives 123 although the path is absolute, as conversion comes before any look at the
  // path. A name of 300 bytes exceeds the usual limit of 255.
  const Case cases[] = {
      {"a file at the end", U16(root + "/file"), kFolderErrorDirectory},
      {"a file on the way", U16(root + "/file/sub"), kFolderErrorPathNotFound},
      {"relative", u"relative/dir", kFolderErrorBadPathname},
      {"empty", u"", kFolderErrorBadPathname},
      {"NUL inside", U16(root) + std::u16string(1, u'\0') + u"x",
       kFolderErrorBadPathname},
      {"unpaired surrogate",
       U16(root + "/") + std::u16string(1, char16_t{0xD800}),
       kFolderErrorInvalidName},
      {"component too long", U16(root + "/" + std::string(300, 'n')),
       kFolderErrorFilenameTooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CreateDirectoryTree(c.path), c.result);
  }
  // The row with a file on the way must leave nothing behind it.
  EXPECT_FALSE(fs::exists(root_ / "file" / "sub"));
}

TEST_F(FoldersTest, ReportsAccessDenied) {
  // Root passes every permission check, so the attempt runs without its
  // privileges; the folder is then read-only to its owner and to others alike.
  const fs::perms walkable = fs::perms::owner_all | fs::perms::others_exec;
  // Search permission stays while write permission is missing, so the refusal comes from creating
  // "sub" and not from reaching "locked".
  const fs::perms read_only = fs::perms::owner_read | fs::perms::owner_exec |
                              fs::perms::others_read | fs::perms::others_exec;
  // mkdtemp makes the directory 0700. Search permission for others lets a different user pass
  // through it to "locked".
  fs::permissions(root_, walkable);
  fs::create_directory(root_ / "locked");
  fs::permissions(root_ / "locked", read_only);
  const std::u16string path = U16((root_ / "locked" / "sub").string());
  EXPECT_EQ(platform_testing::RunWithoutPrivileges(
                [&] { return CreateDirectoryTree(path); }),
            kFolderErrorAccessDenied);
  EXPECT_FALSE(fs::exists(root_ / "locked" / "sub"));
  // TearDown restores only the top directory, so this one gets its rights back here.
  fs::permissions(root_ / "locked", fs::perms::owner_all);
}

}  // namespace
}  // namespace platform
