/*
 * Checks group derivation, text parsing, listener order and the registry's bookkeeping through the
 * public interface. The tests work on the one process-wide manager, so what one leaves behind can
 * reach the next. Names under "/t/" therefore have a path of their own in each test, and group
 * listeners, which capture locals by reference, are removed at the end. Settings are locals or
 * owned pointers, so their destruction is what normally unregisters them.
 */
#include "tessel/base/setting.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace tessel {
namespace base {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kLogRequests[] =
    "/tessel/net/AbstractNetworkManager/log_requests";
constexpr char kSimulateFailures[] =
    "/tessel/net/AbstractNetworkManager/simulate_failures";

SettingManager* Manager() { return SettingManager::GetInstance(); }

// Compares addresses without reading the setting, so a test can also ask about one that is already
// destroyed.
bool InGroup(const std::string& group, SettingBase* setting) {
  return Manager()->GetGroupMembers(group).count(setting) != 0;
}

// "//a//b//" has the pieces a and b, so b is the leaf and only "a" remains: the closing slashes do
// not count as an empty leaf.
TEST(TesselSettingGroupNamesTest, PiecesButTheLeaf) {
  const struct {
    const char* name;
    std::vector<std::string> groups;
  } cases[] = {
      {kLogRequests,
       {"tessel", "tessel/net", "tessel/net/AbstractNetworkManager"}},
      {"a/b", {"a"}},
      {"//a//b//", {"a"}},
      {"single", {"single"}},
      {"/single/", {"single"}},
      {"", {}},
      {"///", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SettingGroupNames(c.name), c.groups) << c.name;
}

TEST(TesselSettingTest, NetworkSettingsJoinTheirThreeGroups) {
  Setting<bool> log_requests(kLogRequests, "", false);
  Setting<double> simulate_failures(
      kSimulateFailures, "Fail if randf() < simulate_failures.", 0.0);
  EXPECT_EQ(log_requests.type_descriptor(), "bool");
  // Only the bool constructor fills in a descriptor; the double setting keeps the empty default.
  EXPECT_EQ(simulate_failures.type_descriptor(), "");
  EXPECT_EQ(simulate_failures.documentation(),
            "Fail if randf() < simulate_failures.");
  for (const char* group :
       {"tessel", "tessel/net", "tessel/net/AbstractNetworkManager"}) {
    EXPECT_TRUE(InGroup(group, &log_requests)) << group;
    EXPECT_TRUE(InGroup(group, &simulate_failures)) << group;
  }
  EXPECT_EQ(Manager()->FindSetting(kLogRequests), &log_requests);
  EXPECT_EQ(log_requests.listeners().count("SettingManager"), 1u);
  EXPECT_EQ(log_requests.ValueToText(), "false");
  EXPECT_EQ(simulate_failures.ValueToText(), "0");
}

TEST(TesselSettingTest, DestroyedSettingLeavesTheRegistry) {
  SettingBase* address;
  {
    Setting<bool> setting("/t/leaves/x", "", true);
    address = &setting;
    EXPECT_EQ(Manager()->FindSetting("/t/leaves/x"), address);
  }
  // The end of the block ran the base destructor, which takes the setting out of the name map and
  // out of both its groups.
  EXPECT_EQ(Manager()->FindSetting("/t/leaves/x"), nullptr);
  EXPECT_FALSE(InGroup("t/leaves", address));
  EXPECT_FALSE(InGroup("t", address));
}

TEST(TesselSettingTest, BoolTexts) {
  const struct {
    const char* text;
    bool accepted;
    bool value;  // after the text, starting from false
  } cases[] = {
      {"true", true, true},
      {"  true", true, true},
      {"false and more", true, false},
      {"\ttrue\n", true, true},
      {"", false, false},
      {"   ", false, false},
      {"True", false, false},
      {"1", false, false},
      {"TRUE", false, false},
      {"truex", false, false},
      {"yes", false, false},
  };
  for (const auto& c : cases) {
    // A new setting for each row starts from false with no listener of the row before. For "false
    // and more" the value is false either way, so only the result and the call count show that the
    // text was accepted.
    Setting<bool> setting("/t/bool/value", "", false);
    int calls = 0;
    setting.RegisterListener("count", [&](SettingBase* changed) {
      EXPECT_EQ(changed, &setting);
      ++calls;
    });
    EXPECT_EQ(setting.ValueFromText(c.text), c.accepted) << c.text;
    EXPECT_EQ(setting.Get(), c.value) << c.text;
    EXPECT_EQ(calls, c.accepted ? 1 : 0) << c.text;
  }
}

TEST(TesselSettingTest, DoubleTexts) {
  const struct {
    double value;
    const char* text;
  } written[] = {
      {0.0, "0"},       {0.5, "0.5"},
      {0.1, "0.1"},     {1.0 / 3.0, "0.333333333333"},
      {-2.25, "-2.25"}, {1e20, "1e+20"},
  };
  // 1e20 has an exponent above the 12 digits of precision, so general notation turns to the
  // exponent form; one third is cut after 12 digits.
  for (const auto& c : written) {
    Setting<double> setting("/t/double/value", "", c.value);
    EXPECT_EQ(setting.ValueToText(), c.text) << c.value;
  }
  const struct {
    const char* text;
    bool accepted;
    double value;  // after the text, starting from 1.5
  } read[] = {
      {"0.25 and more", true, 0.25},
      {"  -3", true, -3.0},
      {"1.5", true, 1.5},
      {"", false, 1.5},
      {"abc", false, 1.5},
  };
  // Starting from 1.5 rather than 0 shows that a rejected text keeps the old value, since a failed
  // extraction may itself produce zero.
  for (const auto& c : read) {
    Setting<double> setting("/t/double/value", "", 1.5);
    int calls = 0;
    setting.RegisterListener("count", [&](SettingBase*) { ++calls; });
    EXPECT_EQ(setting.ValueFromText(c.text), c.accepted) << c.text;
    EXPECT_EQ(setting.Get(), c.value) << c.text;
    // An accepted text notifies, even one that keeps the value.
    EXPECT_EQ(calls, c.accepted ? 1 : 0) << c.text;
  }
}

TEST(TesselSettingTest, ListenersRunInByteOrderAndAReplacedOneOnce) {
  Setting<bool> setting("/t/order/x", "", false);
  std::vector<std::string> calls;
  setting.RegisterListener("z", [&](SettingBase*) { calls.push_back("z"); });
  setting.RegisterListener("A",
                           [&](SettingBase*) { calls.push_back("old A"); });
  setting.RegisterListener("A", [&](SettingBase*) { calls.push_back("A"); });
  // The registry's own listener sits between them; a group listener shows it.
  Manager()->RegisterGroupListener("t/order", "probe", [&](SettingBase*) {
    calls.push_back("SettingManager");
  });
  ASSERT_TRUE(setting.ValueFromText("true"));
  // By first byte, A is 65, S is 83 and z is 122. "old A" is absent because the second
  // registration under "A" overwrote its callback.
  EXPECT_THAT(calls, ElementsAre("A", "SettingManager", "z"));
  setting.RemoveListener("A");
  setting.RemoveListener("missing");
  calls.clear();
  ASSERT_TRUE(setting.ValueFromText("false"));
  EXPECT_THAT(calls, ElementsAre("SettingManager", "z"));
  // The manager outlives this test and the probe refers to the local vector, so the probe must go
  // first.
  Manager()->RemoveGroupListener("t/order", "probe");
}

TEST(TesselSettingTest, GroupListenersHearEveryMemberInGroupOrder) {
  Setting<double> first("/t/groups/a/one", "", 0);
  Setting<double> second("/t/groups/two", "", 0);
  std::vector<std::string> calls;
  Manager()->RegisterGroupListener(
      "t/groups/a", "k", [&](SettingBase* changed) {
        calls.push_back("t/groups/a:" + changed->name());
      });
  Manager()->RegisterGroupListener("t", "k", [&](SettingBase* changed) {
    calls.push_back("t:" + changed->name());
  });
  ASSERT_TRUE(first.ValueFromText("1"));
  ASSERT_TRUE(second.ValueFromText("2"));
  // The first setting is in t, t/groups and t/groups/a, so the listener on t runs before the one
  // on t/groups/a although it was added later. The second is only in t and t/groups, so the
  // listener on t/groups/a stays silent for it.
  EXPECT_THAT(calls,
              ElementsAre("t:/t/groups/a/one", "t/groups/a:/t/groups/a/one",
                          "t:/t/groups/two"));
  Manager()->RemoveGroupListener("t/groups/a", "k");
  Manager()->RemoveGroupListener("t", "k");
  // Looking up a group nobody made creates nothing.
  EXPECT_THAT(Manager()->GetGroupMembers("t/never"), IsEmpty());
}

TEST(TesselSettingTest, GroupListenerMayRegisterSettings) {
  Setting<bool> setting("/t/reentry/x", "", false);
  std::unique_ptr<Setting<bool>> made;
  Manager()->RegisterGroupListener("t/reentry", "k", [&](SettingBase*) {
    // The constructor takes the registry lock, so this would deadlock if NotifyGroups still held
    // it while calling listeners.
    if (!made) made = std::make_unique<Setting<bool>>("/t/reentry/y", "", true);
  });
  ASSERT_TRUE(setting.ValueFromText("true"));
  ASSERT_TRUE(made);
  EXPECT_EQ(Manager()->FindSetting("/t/reentry/y"), made.get());
  Manager()->RemoveGroupListener("t/reentry", "k");
}

TEST(TesselSettingTest, ReplacedSettingLeavesItsGroupsWhenDestroyed) {
  // Two owners at once share a name: the second registration replaces the
  // first in the name's entry.
  auto first = std::make_unique<Setting<bool>>("/t/twice/x", "", false);
  auto second = std::make_unique<Setting<bool>>("/t/twice/x", "", false);
  SettingBase* first_address = first.get();
  EXPECT_EQ(Manager()->FindSetting("/t/twice/x"), second.get());
  EXPECT_TRUE(InGroup("t/twice", first_address));
  // The first setting finds its groups through the shared name but is erased from them by address,
  // and the name's entry no longer points at it, so the second one loses nothing.
  first.reset();
  // Gone from its groups; the name still holds the second.
  EXPECT_FALSE(InGroup("t/twice", first_address));
  EXPECT_FALSE(InGroup("t", first_address));
  EXPECT_EQ(Manager()->FindSetting("/t/twice/x"), second.get());
  EXPECT_TRUE(InGroup("t/twice", second.get()));
  second.reset();
  EXPECT_EQ(Manager()->FindSetting("/t/twice/x"), nullptr);
}

TEST(TesselSettingTest, RegisteringAgainKeepsOneRegistration) {
  Setting<bool> setting("/t/again/x", "", false);
  // The constructor has already registered the setting, so this call finds the name taken and
  // removes the setting before entering it anew.
  SettingManager::RegisterSetting(&setting);
  EXPECT_EQ(Manager()->FindSetting("/t/again/x"), &setting);
  EXPECT_EQ(Manager()->GetGroupMembers("t/again").size(), 1u);
  EXPECT_EQ(setting.listeners().count("SettingManager"), 1u);
  // The setting keeps its reference to the registry, so its destructor unregisters it once more
  // and finds nothing left to erase.
  SettingManager::UnregisterSetting(&setting);
  EXPECT_EQ(Manager()->FindSetting("/t/again/x"), nullptr);
  EXPECT_EQ(setting.listeners().count("SettingManager"), 0u);
}

// Owners on several threads make and drop their settings at once, some
// under one shared name: the registry ends empty and consistent.
TEST(TesselSettingTest, SettingsComeAndGoOnSeveralThreads) {
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop changes it while the thread runs.
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        Setting<bool> own("/t/threads/" + std::to_string(t) + "/x", "", false);
        Setting<double> shared("/t/threads/shared", "", 0.5);
        // Only the thread's own name can be checked here: another thread may replace or remove the
        // shared name's entry at any moment.
        EXPECT_EQ(Manager()->FindSetting(own.name()), &own);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Whichever setting took the shared name last also clears the entry when it is destroyed, as no
  // later registration follows.
  EXPECT_EQ(Manager()->FindSetting("/t/threads/shared"), nullptr);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(Manager()->FindSetting("/t/threads/" + std::to_string(t) + "/x"),
              nullptr);
  }
  EXPECT_THAT(Manager()->GetGroupMembers("t/threads"), IsEmpty());
  // Other tests put settings under "t" as well, so this also relies on theirs having been
  // destroyed.
  EXPECT_THAT(Manager()->GetGroupMembers("t"), IsEmpty());
}

}  // namespace
}  // namespace base
}  // namespace tessel
