/*
 * Checks the registry from two sides: what static initializers left in it at load, and how it
 * reacts to misuse. The first test reads the listing and expects exactly two records. The others
 * register duplicates, call the stored functions or register late inside death-test children, so
 * their registry changes do not reach the listing that the first test counts.
 */
#include "base/vantorinit.h"

#include <string>

#include "base/testing/log_capture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace base {
namespace {

void Nothing() {}

TEST(ModuleInitializerTest, LoadRegistersTheTwoFlagGuards) {
  const std::vector<RegisteredInitializer> all = RegisteredModuleInitializers();
  ASSERT_EQ(all.size(), 2u);
  // The listing is in name order: these two first differ at 'e' against 'i', so parsed precedes
  // parsing.
  const char* kNames[] = {"command_line_flags_parsed",
                          "command_line_flags_parsing"};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(all[i].type_name, "module");
    EXPECT_EQ(all[i].name, kNames[i]);
    EXPECT_TRUE(all[i].constructed);
    ASSERT_NE(all[i].record, nullptr);
    EXPECT_STREQ(all[i].record->name, kNames[i]);
    EXPECT_STREQ(all[i].record->type_name, "module");
    EXPECT_EQ(all[i].record->run_state, 0u);
  }
}

// Each case runs in a child process so that the registry of this one keeps
// only what load put there.
TEST(ModuleInitializerDeathTest, DuplicatesEndTheProcess) {
  // Static because the registry points at the records. Both cases can start from `first`, as a
  // child's writes to it do not reach the parent.
  static ModuleInitializer first, second;
  EXPECT_DEATH(
      {
        RegisterModuleInitializer(&first, "t", "dup", &Nothing);
        RegisterModuleInitializer(&first, "t", "dup", &Nothing);
      },
      "Check failed: !idata->initializer_obj_constructed : Multiple "
      "occurrences of initializer 'dup'");
  EXPECT_DEATH(
      {
        RegisterModuleInitializer(&first, "t", "dup", &Nothing);
        RegisterModuleInitializer(&second, "t", "dup", &Nothing);
      },
      "Check failed: idata->initializer_obj == init There is more than one "
      "initializer with name 'dup'");
}

TEST(ModuleInitializerDeathTest, GuardsRefuseToBeCalled) {
  for (const RegisteredInitializer& r : RegisteredModuleInitializers()) {
    // The message is matched as a regular expression, hence the escaped parentheses.
    EXPECT_DEATH(r.record->function(),
                 "Can't call REQUIRE_MODULE_INITIALIZED\\(" + r.name +
                     "\\): InitVantor does it for you.")
        << r.name;
  }
}

TEST(ModuleInitializerDeathTest, LateRegistrationIsReported) {
  static ModuleInitializer late;
  // A late registration is reported but not fatal: the child must get as far as exit(0), and it
  // prints the captured lines to standard error, where the matcher looks.
  EXPECT_EXIT(
      {
        base_testing::ScopedLogCapture capture;
        MarkModuleInitializersRunForTesting("late_type");
        RegisterModuleInitializer(&late, "late_type", "late", &Nothing);
        for (const std::string& line : capture.Tagged())
          fprintf(stderr, "[%s]\n", line.c_str());
        exit(0);
      },
      testing::ExitedWithCode(0),
      "\\[E Registering initializer 'late' too late: some initializers of "
      "type 'late_type' have executed\\]");
}

}  // namespace
}  // namespace base
