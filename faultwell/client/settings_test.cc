/*
 * Exercises the settings file through real files in a temporary directory: creation, updates of
 * single fields, repair of damage, failure when the directory is missing, and locking against
 * another process. The usual pattern is to write known bytes, run an operation on a Settings or
 * SettingsReader, and compare the raw bytes on disk with the expected ones. Captured log messages
 * are compared as well, because they show how often damaged content was checked.
 */
#include "faultwell/client/settings.h"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "faultwell/test/test_support.h"
#include "gtest/gtest.h"
#include "mini_petrine/base/logging.h"
#include "platform/file.h"

namespace faultwell {
namespace {

using test::LogCapture;
using test::ReadBytes;
using test::WriteBytes;

// The 40 bytes of a valid file with the given options and a fixed client id.
std::string ValidFile(uint32_t options) {
  SettingsData data;
  // Magic and version keep their defaults, which is what makes the file valid. The other fields
  // get nonzero values so that an update which loses or clears one of them shows up in a byte
  // comparison.
  data.options = options;
  data.reserved = 0x01020304;
  data.last_upload_attempt_time = 0x1122334455667788;
  for (int i = 0; i < 16; ++i) {
    // The id bytes run from 0xA0 to 0xAF, a fixed pattern that lets the repair test tell the old
    // identity from a fresh one.
    reinterpret_cast<unsigned char*>(&data.client_id)[i] =
        static_cast<unsigned char>(0xA0 + i);
  }
  return std::string(reinterpret_cast<const char*>(&data), sizeof(data));
}

SettingsData Parse(const std::string& bytes) {
  SettingsData data;
  EXPECT_GE(bytes.size(), sizeof(data));
  // The copy is capped at the input's size, so a short input fails the expectation above without
  // reading past its end; fields beyond it keep their defaults.
  memcpy(&data, bytes.data(), std::min(bytes.size(), sizeof(data)));
  return data;
}

void ExpectDefaultsWithFreshId(const std::string& bytes) {
  ASSERT_EQ(bytes.size(), 40u);
  const SettingsData data = Parse(bytes);
  EXPECT_EQ(data.magic, kSettingsMagic);
  EXPECT_EQ(data.version, 1u);
  EXPECT_EQ(data.options, 0u);
  EXPECT_EQ(data.reserved, 0u);
  EXPECT_EQ(data.last_upload_attempt_time, 0);
  const std::string text = data.client_id.ToText();
  // In the 8-4-4-4-12 text form, index 14 (8 + 1 + 4 + 1) is the first digit of the third group,
  // the UUID version; 4 marks a random UUID.
  EXPECT_EQ(text[14], '4') << text;
}

class SettingsTest : public testing::Test {
 protected:
  std::string File() { return dir_.Utf8("settings.dat"); }
  base::FilePath Path() { return dir_.Child("settings.dat"); }

  test::ScopedTempDir dir_;
};

TEST_F(SettingsTest, FirstInitializeCreatesTheFileSilently) {
  Settings settings(Path());
  EXPECT_EQ(settings.state(), SettingsState::kConstructed);
  LogCapture log;
  ASSERT_TRUE(settings.Initialize());
  // A file that does not exist yet is the normal first run, so creating it must not log an error.
  EXPECT_EQ(log.Text(), "");
  EXPECT_EQ(settings.state(), SettingsState::kInitialized);
  ExpectDefaultsWithFreshId(ReadBytes(File()));
  struct stat st;
  ASSERT_EQ(stat(File().c_str(), &st), 0);
  // The mask keeps only the permission bits: read and write for the owner, nothing for group or
  // others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A second object on the same file reads the same installation.
  Settings other(Path());
  // This Initialize finds a valid file and must leave it alone; a rewrite here would give the
  // installation a second client id.
  ASSERT_TRUE(other.Initialize());
  UUID first, second;
  ASSERT_TRUE(settings.ReadClientId(&first));
  ASSERT_TRUE(other.ReadClientId(&second));
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, Parse(ReadBytes(File())).client_id);
}

TEST_F(SettingsTest, UpdatesChangeOnlyTheirField) {
  // Options 6 sets bits 1 and 2 and leaves bit 0 clear. Enabling uploads must give 6 | 1 = 7, and
  // disabling them must return to 6, with the unknown bits kept.
  WriteBytes(File(), ValidFile(6));
  Settings settings(Path());
  ASSERT_TRUE(settings.Initialize());
  ASSERT_TRUE(settings.SetUploadsEnabled(true));
  std::string expected = ValidFile(7);
  EXPECT_EQ(ReadBytes(File()), expected);
  ASSERT_TRUE(settings.SetUploadsEnabled(false));
  EXPECT_EQ(ReadBytes(File()), ValidFile(6));
  ASSERT_TRUE(settings.StoreLastUploadAttemptTime(946684800));
  SettingsData data = Parse(ValidFile(6));
  data.last_upload_attempt_time = 946684800;
  EXPECT_EQ(ReadBytes(File()),
            std::string(reinterpret_cast<const char*>(&data), sizeof(data)));
}

TEST_F(SettingsTest, BytesAfterTheFirst40AreReadPastAndDroppedByAnUpdate) {
  WriteBytes(File(), ValidFile(0) + std::string(20, 'z'));
  Settings settings(Path());
  LogCapture log;
  SettingsData data;
  ASSERT_TRUE(settings.Load(&data));
  EXPECT_EQ(data.options, 0u);
  // A read accepts the 60 bytes (40 + 20) and leaves them as they are; the update further down is
  // what cuts the file to 40.
  EXPECT_EQ(ReadBytes(File()).size(), 60u);
  ASSERT_TRUE(settings.Initialize());
  ASSERT_TRUE(settings.SetUploadsEnabled(true));
  EXPECT_EQ(ReadBytes(File()), ValidFile(1));
  EXPECT_TRUE(log.Messages().empty());
}

TEST_F(SettingsTest, DamagedFilesAreRepairedWithANewIdentity) {
  std::string wrong_magic = ValidFile(1);
  // Zeroing the first four bytes spoils only the magic. The expected message prints the constant
  // in decimal: 0x46576473 is 1180132467.
  memset(wrong_magic.data(), 0, 4);
  std::string wrong_version = ValidFile(1);
  // Byte 4 is the low byte of the little-endian version field, so the version now reads as 2.
  wrong_version[4] = 2;
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::string> messages;
  } kCases[] = {
      {"20 bytes",
       ValidFile(1).substr(0, 20),
       {"Settings file too small: minimum 40, observed 20"}},
      {"39 bytes",
       ValidFile(1).substr(0, 39),
       {"Settings file too small: minimum 40, observed 39"}},
      {"wrong magic", wrong_magic, {"Settings magic is not 1180132467"}},
      {"wrong version", wrong_version, {"Settings version is not 1"}},
      {"empty", "", {}},
  };
  // Every way in repairs: the locked read, the update, the client id.
  enum Way { kLoad, kUpdate, kClientId };
  for (Way way : {kLoad, kUpdate, kClientId}) {
    for (const auto& c : kCases) {
      // The damage is written anew for each combination, because the previous round left a
      // repaired file behind.
      WriteBytes(File(), c.bytes);
      Settings settings(Path());
      LogCapture log;
      UUID id;
      switch (way) {
        case kLoad: {
          SettingsData data;
          ASSERT_TRUE(settings.Load(&data)) << c.name;
          id = data.client_id;
          break;
        }
        case kUpdate:
          ASSERT_TRUE(settings.SetUploadsEnabled(false)) << c.name;
          // An update returns no settings, so the new id has to be taken from the file.
          id = Parse(ReadBytes(File())).client_id;
          break;
        case kClientId:
          ASSERT_TRUE(settings.ReadClientId(&id)) << c.name;
          break;
      }
      // A locked read checks once under its shared lock and once more under
      // the repair's exclusive one (another process may have repaired the
      // file in between), so it reports the damage twice.
      std::vector<std::string> expected = c.messages;
      if (way != kUpdate) {
        expected.insert(expected.end(), c.messages.begin(), c.messages.end());
      }
      EXPECT_EQ(log.Messages(), expected) << c.name << " way " << way;
      const std::string repaired = ReadBytes(File());
      ExpectDefaultsWithFreshId(repaired);
      EXPECT_EQ(id, Parse(repaired).client_id) << c.name;
      // The old id must not survive even where its bytes are intact, as in the wrong-magic and
      // wrong-version files.
      EXPECT_NE(id, Parse(ValidFile(1)).client_id) << c.name;
    }
  }
}

TEST_F(SettingsTest, TheUnlockedReaderNeitherLocksNorRepairs) {
  WriteBytes(File(), ValidFile(1).substr(0, 20));
  SettingsReader reader(Path());
  LogCapture log;
  SettingsData data;
  EXPECT_FALSE(reader.Load(&data));
  UUID id;
  // A marker value: ReadClientId must leave its output untouched when the read fails.
  id.time_low = 7;
  EXPECT_FALSE(reader.ReadClientId(&id));
  EXPECT_EQ(id.time_low, 7u);
  EXPECT_EQ(ReadBytes(File()), ValidFile(1).substr(0, 20));
  // One message for each of the two failed reads, since ReadClientId goes through Load as well.
  EXPECT_EQ(log.Messages().size(), 2u);
}

TEST_F(SettingsTest, AMissingDirectoryFailsWithoutRepair) {
  Settings settings(dir_.Child("no/settings.dat"));
  LogCapture log;
  EXPECT_FALSE(settings.Initialize());
  // A failed Initialize stays in kInitializing and never reaches kInitialized.
  EXPECT_EQ(settings.state(), SettingsState::kInitializing);
  SettingsData data;
  EXPECT_FALSE(settings.Load(&data));
  EXPECT_FALSE(settings.SetUploadsEnabled(true));
  UUID id;
  EXPECT_FALSE(settings.ReadClientId(&id));
  const auto messages = log.Messages();
  ASSERT_FALSE(messages.empty());
  // Searching with rfind from position 0 tests for a prefix, so the rest of the message is left
  // open.
  EXPECT_EQ(messages[0].rfind("CreateFile " + dir_.Utf8("no/settings.dat"), 0),
            0u);
}

TEST_F(SettingsTest, RecoverWithoutAHandleOpensItsOwn) {
  WriteBytes(File(), "short");
  Settings settings(Path());
  SettingsData data;
  ASSERT_TRUE(settings.RecoverSettings(kInvalidFileHandle, &data));
  ExpectDefaultsWithFreshId(ReadBytes(File()));
  Settings missing(dir_.Child("no/settings.dat"));
  LogCapture log;
  EXPECT_FALSE(missing.RecoverSettings(kInvalidFileHandle, &data));
  const auto messages = log.Messages();
  ASSERT_FALSE(messages.empty());
  // Only the last message is compared; the failed open may log its own before it.
  EXPECT_EQ(messages.back(), "Invalid file handle");
}

TEST_F(SettingsTest, ASharedLockLetsLoadThroughAndHoldsAnUpdate) {
  WriteBytes(File(), ValidFile(0));
  test::ForkedChild child([&](test::ForkedChild& self) {
    // The lock is held by a separate process, as the crash handler would hold it. The child
    // reports 'L' or 'E', and also exits with 1 when it could not lock.
    const platform::NativeFile file = platform::CreateFile(
        File(), platform::kGenericRead, platform::kOpenExisting, 0);
    const bool locked = platform::LockFile(file, false, false);
    self.Ready(locked ? 'L' : 'E');
    self.WaitUntilReleased();
    return locked ? 0 : 1;
  });
  ASSERT_EQ(child.WaitUntilReady(), 'L');

  Settings settings(Path());
  SettingsData data;
  ASSERT_TRUE(settings.Load(&data));  // shared with shared

  bool updated = false;
  // The update blocks while the child holds its shared lock, so it needs a thread of its own; the
  // main thread must stay free to release the child.
  std::thread update([&] { updated = settings.SetUploadsEnabled(true); });
  // Without this wait the next check could pass merely because the thread had not reached the lock
  // yet.
  ASSERT_TRUE(test::WaitForLockWaiter(File()));
  EXPECT_EQ(ReadBytes(File()), ValidFile(0));  // still waiting
  child.Release();
  // The join must come before reading updated, a plain bool written by the other thread.
  update.join();
  EXPECT_TRUE(updated);
  EXPECT_EQ(ReadBytes(File()), ValidFile(1));
  EXPECT_EQ(child.Wait(), 0);
}

TEST(SettingsDeathTest, AnOpenFunctionOutsideTheThreeIsAProgrammingError) {
  // In this style the child runs the test binary afresh instead of continuing from a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::ScopedTempDir dir;
  EXPECT_DEATH(
      {
        logging::SetLogDestination(logging::kLogToStderr);
        Settings::GetHandleFromOptions(
            dir.Child("s"),
            {3, FileWriteMode::kOpenOrCreate, FilePermissions::kOwnerOnly});
      },
      R"(\] NOTREACHED hit\. )");
}

}  // namespace
}  // namespace faultwell
