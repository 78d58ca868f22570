#include "platform/registry.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/testing/without_privileges.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using ::platform_testing::RunWithoutPrivileges;

constexpr char kKeyPath[] = "SOFTWARE\\Vantor\\Orrery Games";
constexpr char kKeyDir[] = "HKEY_LOCAL_MACHINE/SOFTWARE/Vantor/Orrery Games";

// Which step of a one-call read answered.
enum class RegistryStep {
  kOpenKey,     // the key could not be opened (2 or 5)
  kQueryValue,  // the value could not be read (2, 5, 87, 234 or 1015)
  kCheckType,   // the value exists and fits but has another type
  kDone,        // success
};

// For RegGetValue: accept whatever type the value has.
constexpr uint32_t kRegAnyType = 0xFFFFFFFFu;

// The Windows one-call read over RegistryKey: opens the key, reads one value
// and closes the key again, with the answers of the Windows call. The steps
// run in the order of the open and query calls, so a value too large for the
// buffer answers 234 before its type is looked at; a value of another type
// than `accepted_type` answers its own type number (1, 4 or 11) and leaves
// `data` untouched. The tests read through it the way a host reads a value.
uint32_t RegGetValue(RegistryHive hive, absl::string_view key_path,
                     absl::string_view value_name, uint32_t accepted_type,
                     uint32_t* type, void* data, uint32_t* size,
                     RegistryStep* step = nullptr) {
  RegistryStep unused_step;
  if (step == nullptr) step = &unused_step;
  *step = RegistryStep::kQueryValue;
  if (data != nullptr && size == nullptr) return kRegistryInvalidParameter;

  RegistryKey key;
  uint32_t error = RegistryKey::Open(hive, key_path, &key);
  if (error != kRegistrySuccess) {
    *step = RegistryStep::kOpenKey;
    return error;
  }
  uint32_t stored_type = 0;
  uint32_t needed = 0;
  error = key.QueryValue(value_name, &stored_type, nullptr, &needed);
  if (error != kRegistrySuccess) return error;
  if (type != nullptr) *type = stored_type;
  if (data != nullptr && *size < needed) {
    *size = needed;
    return kRegistryMoreData;
  }
  if (accepted_type != kRegAnyType && stored_type != accepted_type) {
    *step = RegistryStep::kCheckType;
    return stored_type;
  }
  *step = RegistryStep::kDone;
  return key.QueryValue(value_name, nullptr, data, size);
}

// A fresh registry root per test, selected through the environment.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (fs::temp_directory_path() / "registry-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // Readable by others, so a child that drops privileges can walk it.
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read |
                               fs::perms::others_exec);
    ASSERT_EQ(setenv("ORRERY_REGISTRY_ROOT", root_.c_str(), 1), 0);
  }

  void TearDown() override {
    unsetenv("ORRERY_REGISTRY_ROOT");
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Writes a value file `name` in the tree directory `dir` (relative to the
  // root, '/'-separated).
  void WriteFile(const std::string& dir, const std::string& name,
                 const std::string& content) {
    fs::create_directories(root_ / dir);
    std::ofstream out(root_ / dir / name, std::ios::binary);
    out << content;
    ASSERT_TRUE(out.good());
  }
  void WriteValue(const std::string& name, const std::string& content) {
    WriteFile(kKeyDir, name, content);
  }

  fs::path root_;
};

struct Read {
  uint32_t error = 0xDEADBEEF;
  RegistryStep step = RegistryStep::kDone;
  uint32_t type = 0xDEADBEEF;
  uint32_t size = 0;
  uint32_t dword = 0xA5A5A5A5;
};

// The read the recorder's bootstrap makes: one DWORD into a 4-byte buffer.
Read ReadDword(absl::string_view key_path, absl::string_view name) {
  Read r;
  r.size = sizeof(r.dword);
  r.error = RegGetValue(RegistryHive::kLocalMachine, key_path, name, kRegDword,
                        &r.type, &r.dword, &r.size, &r.step);
  return r;
}

TEST_F(RegistryTest, RootComesFromTheEnvironment) {
  EXPECT_EQ(RegistryRoot(), root_.string());
  ASSERT_EQ(setenv("ORRERY_REGISTRY_ROOT", "", 1), 0);
  EXPECT_EQ(RegistryRoot(), "/etc/orrery/registry");
  unsetenv("ORRERY_REGISTRY_ROOT");
  EXPECT_EQ(RegistryRoot(), "/etc/orrery/registry");
}

TEST_F(RegistryTest, DwordReadOfEachValueKind) {
  struct Case {
    const char* name;
    std::string content;
    uint32_t error;
    RegistryStep step;
    uint32_t type;
    uint32_t size;
    uint32_t dword;
  };
  const uint32_t kUntouched = 0xA5A5A5A5;
  const Case cases[] = {
      {"dword", "dword:00000671", 0, RegistryStep::kDone, kRegDword, 4, 1649},
      {"dword_upper", "dword:DEADBEEF", 0, RegistryStep::kDone, kRegDword, 4,
       0xDEADBEEF},
      {"dword_newline", "dword:000005ee\n", 0, RegistryStep::kDone, kRegDword,
       4, 1518},
      {"dword_crlf", "dword:000007d3\r\n", 0, RegistryStep::kDone, kRegDword, 4,
       2003},
      // A short string fits the 4-byte buffer, so the type answers.
      {"short_sz", "sz:abc", kRegSz, RegistryStep::kCheckType, kRegSz, 4,
       kUntouched},
      {"empty_sz", "sz:", kRegSz, RegistryStep::kCheckType, kRegSz, 4,
       kUntouched},
      // Anything larger than the buffer answers "more data" first.
      {"long_sz", "sz:1649", kRegistryMoreData, RegistryStep::kQueryValue,
       kRegSz, 5, kUntouched},
      {"qword", "qword:0000000000000671", kRegistryMoreData,
       RegistryStep::kQueryValue, kRegQword, 8, kUntouched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteValue(c.name, c.content);
    Read r = ReadDword(kKeyPath, c.name);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.step, c.step);
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.size, c.size);
    EXPECT_EQ(r.dword, c.dword);
  }
}

TEST_F(RegistryTest, MissingKeyAndMissingValueAreTwoAtDifferentSteps) {
  // No tree at all under the root.
  Read r = ReadDword(kKeyPath, "LogSource");
  EXPECT_EQ(r.error, kRegistryNotFound);
  EXPECT_EQ(r.step, RegistryStep::kOpenKey);

  // The root itself missing.
  ASSERT_EQ(setenv("ORRERY_REGISTRY_ROOT", (root_ / "nowhere").c_str(), 1), 0);
  r = ReadDword(kKeyPath, "LogSource");
  EXPECT_EQ(r.error, kRegistryNotFound);
  EXPECT_EQ(r.step, RegistryStep::kOpenKey);
  ASSERT_EQ(setenv("ORRERY_REGISTRY_ROOT", root_.c_str(), 1), 0);

  WriteValue("Other", "dword:00000001");
  r = ReadDword(kKeyPath, "LogSource");
  EXPECT_EQ(r.error, kRegistryNotFound);
  EXPECT_EQ(r.step, RegistryStep::kQueryValue);
  EXPECT_EQ(r.dword, 0xA5A5A5A5u);

  // A key component that is a value file is not a key.
  r = ReadDword("SOFTWARE\\Vantor\\Orrery Games\\Other", "LogSource");
  EXPECT_EQ(r.error, kRegistryNotFound);
  EXPECT_EQ(r.step, RegistryStep::kOpenKey);

  // A subkey is not a value of its parent.
  fs::create_directories(root_ / kKeyDir / "LogSource");
  r = ReadDword(kKeyPath, "LogSource");
  EXPECT_EQ(r.error, kRegistryNotFound);
  EXPECT_EQ(r.step, RegistryStep::kQueryValue);
}

TEST_F(RegistryTest, MalformedValueFilesAreCorrupt) {
  const std::string cases[] = {
      "",
      "00000671",
      "dword:",
      "dword:64f",
      "dword:000006710",
      "dword:0000064g",
      "dword: 000064f",
      "dword:+000064f",
      "DWORD:00000671",
      "dword:00000671\n\n",
      "qword:64f",
      "sz",
      std::string("sz:a\0b", 6),
      "binary:00",
  };
  for (const std::string& content : cases) {
    SCOPED_TRACE("content: " + content);
    WriteValue("LogSource", content);
    Read r = ReadDword(kKeyPath, "LogSource");
    EXPECT_EQ(r.error, kRegistryCorrupt);
    EXPECT_EQ(r.step, RegistryStep::kQueryValue);
    EXPECT_EQ(r.dword, 0xA5A5A5A5u);
  }
  // An oversized file is refused without being taken as a value.
  WriteValue("LogSource", "sz:" + std::string(2 << 20, 'x'));
  EXPECT_EQ(ReadDword(kKeyPath, "LogSource").error, kRegistryCorrupt);
}

TEST_F(RegistryTest, SpecialFileWhereAValueBelongsIsUnreadable) {
  fs::create_directories(root_ / kKeyDir);
  ASSERT_EQ(mkfifo((root_ / kKeyDir / "LogSource").c_str(), 0600), 0);
  Read r = ReadDword(kKeyPath, "LogSource");  // must not block on the FIFO
  EXPECT_EQ(r.error, kRegistryAccessDenied);
  EXPECT_EQ(r.step, RegistryStep::kQueryValue);
}

TEST_F(RegistryTest, PermissionDeniedIsUnreadable) {
  WriteValue("LogSource", "dword:00000671");
  WriteFile("HKEY_LOCAL_MACHINE/SOFTWARE/Closed", "LogSource",
            "dword:00000671");
  // Everything readable to others except the value file and the closed key.
  for (const char* dir : {"HKEY_LOCAL_MACHINE", "HKEY_LOCAL_MACHINE/SOFTWARE",
                          "HKEY_LOCAL_MACHINE/SOFTWARE/Vantor", kKeyDir}) {
    ASSERT_EQ(chmod((root_ / dir).c_str(), 0755), 0);
  }
  ASSERT_EQ(chmod((root_ / kKeyDir / "LogSource").c_str(), 0), 0);
  ASSERT_EQ(chmod((root_ / "HKEY_LOCAL_MACHINE/SOFTWARE/Closed").c_str(), 0),
            0);

  EXPECT_EQ(RunWithoutPrivileges([] {
              RegistryKey key;
              uint32_t error = RegistryKey::Open(RegistryHive::kLocalMachine,
                                                 kKeyPath, &key);
              if (error != 0) return 1000 + error;
              uint32_t size = 4, value = 0;
              return key.QueryValue("LogSource", nullptr, &value, &size);
            }),
            kRegistryAccessDenied);
  EXPECT_EQ(RunWithoutPrivileges([] {
              RegistryStep step = RegistryStep::kDone;
              uint32_t size = 4, value = 0;
              uint32_t error = RegGetValue(
                  RegistryHive::kLocalMachine, "SOFTWARE\\Closed", "LogSource",
                  kRegDword, nullptr, &value, &size, &step);
              return step == RegistryStep::kOpenKey ? error : 2000 + error;
            }),
            kRegistryAccessDenied);
  // A closed folder cannot be emptied by an owner who is not root.
  chmod((root_ / "HKEY_LOCAL_MACHINE/SOFTWARE/Closed").c_str(), 0700);
}

TEST_F(RegistryTest, NamesThatCouldLeaveTheTreeAreNotFound) {
  // Readable values just outside the hive and outside the root: a name that
  // escaped would find them.
  WriteFile("outside", "LogSource", "dword:00000671");
  WriteFile("HKEY_LOCAL_MACHINE", "LogSource", "dword:00000671");
  WriteValue("LogSource", "dword:00000671");
  ASSERT_EQ(ReadDword("", "LogSource").error, 0u);  // the hive's own value

  const struct {
    std::string key_path;
    std::string name;
  } cases[] = {
      {"..\\outside", "LogSource"},
      {"SOFTWARE\\..\\..\\outside", "LogSource"},
      {"SOFTWARE\\.\\Vantor\\Orrery Games", "LogSource"},
      {"..", "LogSource"},
      {"SOFTWARE/Vantor/Orrery Games", "LogSource"},
      {"\\SOFTWARE\\Vantor\\Orrery Games", "LogSource"},
      {"SOFTWARE\\Vantor\\Orrery Games\\", "LogSource"},
      {"SOFTWARE\\\\Vantor\\Orrery Games", "LogSource"},
      {std::string("SOFTWARE\\Vantor\0\\Orrery Games", 29), "LogSource"},
      {std::string("SOFTWARE\\Vantor\\Orrery Games\0x", 30), "LogSource"},
      {kKeyPath, "../../../../outside/LogSource"},
      {kKeyPath, "../Orrery Games/LogSource"},
      {kKeyPath, ".."},
      {kKeyPath, "."},
      {kKeyPath, ""},
      {kKeyPath, std::string("LogSource\0", 10)},
      {kKeyPath, std::string("Log\0Source", 10)},
      {"", "../outside/LogSource"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("key path: " + c.key_path + " name: " + c.name);
    Read r = ReadDword(c.key_path, c.name);
    EXPECT_EQ(r.error, kRegistryNotFound);
    EXPECT_EQ(r.dword, 0xA5A5A5A5u);
  }
}

TEST_F(RegistryTest, QuerySizeInAndOut) {
  WriteValue("Dword", "dword:01020304");
  WriteValue("Qword", "qword:0102030405060708");
  WriteValue("Text", "sz:Orrery Games\n");
  RegistryKey key;
  ASSERT_EQ(RegistryKey::Open(RegistryHive::kLocalMachine, kKeyPath, &key), 0u);
  ASSERT_TRUE(key.is_open());

  // Size only, no buffer; type may be left out.
  uint32_t type = 0, size = 0;
  EXPECT_EQ(key.QueryValue("Text", &type, nullptr, &size), 0u);
  EXPECT_EQ(type, kRegSz);
  EXPECT_EQ(size, 13u);  // 12 characters and the NUL
  EXPECT_EQ(key.QueryValue("Text", nullptr, nullptr, nullptr), 0u);

  // A buffer without a size is a caller error.
  char buffer[32];
  EXPECT_EQ(key.QueryValue("Text", &type, buffer, nullptr),
            kRegistryInvalidParameter);

  // One byte short: more data, the size needed, the buffer untouched.
  std::memset(buffer, 'x', sizeof(buffer));
  size = 12;
  type = 0;
  EXPECT_EQ(key.QueryValue("Text", &type, buffer, &size), kRegistryMoreData);
  EXPECT_EQ(size, 13u);
  EXPECT_EQ(type, kRegSz);
  EXPECT_EQ(buffer[0], 'x');

  // A larger buffer: the size becomes the value's own.
  size = sizeof(buffer);
  EXPECT_EQ(key.QueryValue("Text", &type, buffer, &size), 0u);
  EXPECT_EQ(size, 13u);
  EXPECT_EQ(std::string(buffer, size), std::string("Orrery Games\0", 13));
  EXPECT_EQ(buffer[13], 'x');

  uint8_t bytes[8];
  size = sizeof(bytes);
  EXPECT_EQ(key.QueryValue("Qword", &type, bytes, &size), 0u);
  EXPECT_EQ(type, kRegQword);
  EXPECT_EQ(size, 8u);
  EXPECT_THAT(bytes, ::testing::ElementsAre(8, 7, 6, 5, 4, 3, 2, 1));
  size = sizeof(bytes);
  EXPECT_EQ(key.QueryValue("Dword", &type, bytes, &size), 0u);
  EXPECT_EQ(type, kRegDword);
  EXPECT_EQ(size, 4u);
  EXPECT_THAT(std::vector<uint8_t>(bytes, bytes + 4),
              ::testing::ElementsAre(4, 3, 2, 1));

  // Moving the key moves the open directory; a closed key refuses queries.
  RegistryKey moved = std::move(key);
  EXPECT_FALSE(key.is_open());
  EXPECT_EQ(key.QueryValue("Dword", &type, nullptr, &size),
            kRegistryInvalidParameter);
  EXPECT_EQ(moved.QueryValue("Dword", &type, nullptr, &size), 0u);
  moved.Close();
  EXPECT_FALSE(moved.is_open());
}

TEST_F(RegistryTest, GetValueOfEachAcceptedType) {
  WriteValue("Dword", "dword:00000671");
  WriteValue("Qword", "qword:00000001000000ff");
  WriteValue("Text", "sz:hello");
  uint64_t qword = 0;
  uint32_t type = 0, size = sizeof(qword);
  RegistryStep step;
  EXPECT_EQ(RegGetValue(RegistryHive::kLocalMachine, kKeyPath, "Qword",
                        kRegQword, &type, &qword, &size, &step),
            0u);
  EXPECT_EQ(step, RegistryStep::kDone);
  EXPECT_EQ(qword, 0x1000000ffu);

  char text[16];
  size = sizeof(text);
  EXPECT_EQ(RegGetValue(RegistryHive::kLocalMachine, kKeyPath, "Text", kRegSz,
                        &type, text, &size),
            0u);
  EXPECT_STREQ(text, "hello");
  EXPECT_EQ(size, 6u);

  // Any type: the caller looks at the type itself.
  size = sizeof(text);
  EXPECT_EQ(RegGetValue(RegistryHive::kLocalMachine, kKeyPath, "Dword",
                        kRegAnyType, &type, text, &size, &step),
            0u);
  EXPECT_EQ(type, kRegDword);
  EXPECT_EQ(size, 4u);

  // A wrong type answers the stored type, also without a buffer.
  EXPECT_EQ(RegGetValue(RegistryHive::kLocalMachine, kKeyPath, "Qword",
                        kRegDword, &type, nullptr, nullptr, &step),
            kRegQword);
  EXPECT_EQ(step, RegistryStep::kCheckType);
  size = sizeof(text);
  EXPECT_EQ(RegGetValue(RegistryHive::kLocalMachine, kKeyPath, "Dword", kRegSz,
                        &type, text, &size, &step),
            kRegDword);
  EXPECT_EQ(step, RegistryStep::kCheckType);

  EXPECT_EQ(RegGetValue(RegistryHive::kLocalMachine, kKeyPath, "Dword",
                        kRegDword, &type, text, nullptr),
            kRegistryInvalidParameter);
}

}  // namespace
}  // namespace platform
