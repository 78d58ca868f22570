/*
 * Runs the settings under contention from threads of one process: first access through the
 * database, then mixed updates and reads on one shared object. Threads record results in slots of
 * their own, which are compared after the joins.
 */
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "faultwell/client/crash_report_database.h"
#include "faultwell/client/settings.h"
#include "faultwell/test/test_support.h"
#include "gtest/gtest.h"

namespace faultwell {
namespace {

TEST(SettingsThreadsTest, ConcurrentFirstAccessInitialisesOnce) {
  test::ScopedTempDir dir;
  std::unique_ptr<CrashReportDatabase> database =
      CrashReportDatabase::Open(dir.path());
  ASSERT_NE(database, nullptr);
  std::vector<Settings*> seen(8);
  std::vector<std::string> ids(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      seen[i] = database->AccessSettings();
      UUID id;
      if (seen[i]->ReadClientId(&id)) ids[i] = id.ToText();
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(seen[i], seen[0]);
    EXPECT_EQ(seen[i]->state(), SettingsState::kInitialized);
    EXPECT_EQ(ids[i], ids[0]);
  }
  // If every read had failed, the ids would all be equal but empty; the 36 characters of a UUID's
  // text rule that out.
  EXPECT_EQ(ids[0].size(), 36u);
}

TEST(SettingsThreadsTest, UpdatesFromManyThreadsKeepAValidFile) {
  test::ScopedTempDir dir;
  Settings settings(dir.Child("settings.dat"));
  ASSERT_TRUE(settings.Initialize());
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      for (int j = 0; j < 20; ++j) {
        // Odd threads toggle uploads and even ones store times. The final values depend on
        // scheduling, so only the file's size is checked at the end.
        EXPECT_TRUE(i % 2 ? settings.SetUploadsEnabled(j % 2)
                          : settings.StoreLastUploadAttemptTime(j));
        SettingsData data;
        EXPECT_TRUE(settings.Load(&data));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(test::ReadBytes(dir.Utf8("settings.dat")).size(), 40u);
}

}  // namespace
}  // namespace faultwell
