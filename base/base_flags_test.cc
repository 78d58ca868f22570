/*
 * Checks that the library's flags register with the expected values and that loading it puts
 * abseil in the matching state. One table of names and values drives the in-process check, the
 * probe that prints every value, and the string the printed line is compared with. A default taken
 * from the environment is computed when the flag is set up, so those cases run the probe as a
 * separate process instead of changing variables in this one.
 */
#include <cstdlib>
#include <string>
#include <thread>

#include "absl/container/internal/hashtablez_sampler.h"
#include "absl/flags/commandlineflag.h"
#include "absl/flags/flag.h"
#include "absl/flags/reflection.h"
#include "absl/strings/internal/cordz_functions.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "base/base_flags.h"
#include "base/testing/run_self.h"
#include "gtest/gtest.h"

namespace base {
namespace {

struct FlagDefault {
  const char* name;
  const char* value;
};

// Every flag of these modules with the value it has after load when the
// environment holds none of the library's variables.
const FlagDefault kDefaults[] = {
    {"synch_check_invariants", "false"},
    {"synch_deadlock_detection", "2"},
    {"cordz_mean_interval", "50000"},
    {"copy_sharing_threshold", "512"},
    {"cord_steals_from_rvalue_strings", "false"},
    {"cord_shallow_subcords", "false"},
    {"hashtablez_sample_enabled", "true"},
    {"hashtablez_sample_parameter", "1024"},
    {"hashtablez_max_samples", "1048576"},
    {"pbarenaz_sample_enabled", "true"},
    {"pbarenaz_sample_parameter", "1024"},
    {"pbarenaz_max_samples", "1048576"},
    {"uid", ""},
    {"gid", "=uid"},
    {"nice_priority_level", "0"},
    {"syslog_on_start", "true"},
    {"data_version", ""},
    {"chroot", ""},
    {"silent_init", "false"},
    {"mlock_style", ""},
    {"virtual_memory_limit_mb", "0"},
    {"procfs_prefix", ""},
    {"harden_with_context", "true"},
    {"rpc_trace_context_verbose", "false"},
    {"rpc_trace_context_propagate", "true"},
    {"rpc_trace_context_force_sampling", "false"},
    {"temp_bad_calls_before_init_vantor_returns_action", "3"},
    {"temp_grandfathered_bad_calls_before_init_vantor_returns_action", "-1"},
};

// The ASSERT guards the pointer that the later checks dereference. Default and current value are
// compared separately, so a flag changed after registration fails even when its default is right.
TEST(BaseFlagsTest, EveryFlagHasItsDefault) {
  for (const FlagDefault& f : kDefaults) {
    const absl::CommandLineFlag* flag = absl::FindCommandLineFlag(f.name);
    ASSERT_NE(flag, nullptr) << f.name;
    EXPECT_FALSE(flag->IsRetired()) << f.name;
    EXPECT_EQ(flag->DefaultValue(), f.value) << f.name;
    EXPECT_EQ(flag->CurrentValue(), f.value) << f.name;
    EXPECT_FALSE(flag->Help().empty()) << f.name;
  }
}

TEST(BaseFlagsTest, RetiredNamesAreAcceptedAndIgnored) {
  for (const char* name : {"cord_enable_btree", "cord_enable_ring_buffer"}) {
    const absl::CommandLineFlag* flag = absl::FindCommandLineFlag(name);
    ASSERT_NE(flag, nullptr) << name;
    EXPECT_TRUE(flag->IsRetired()) << name;
  }
}

TEST(BaseFlagsTest, CallbacksPushedTheDefaultsIntoAbseil) {
  // These read abseil's own settings, which the table check above does not touch.
  EXPECT_TRUE(absl::container_internal::IsHashtablezEnabled());
  EXPECT_EQ(absl::cord_internal::get_cordz_mean_interval(), 50000);
}

// With abseil's detection on (its default in this build), taking two locks
// in both orders is a reported cycle that aborts the process.
TEST(BaseFlagsTest, DeadlockDetectionIsOffWhateverTheFlagSays) {
  EXPECT_EQ(absl::GetFlag(FLAGS_synch_deadlock_detection), 2);
  // One thread takes a then b, and later b then a. Each scope releases both locks before the next
  // begins, so nothing can really block; only a lock-graph check would object.
  absl::Mutex a, b;
  {
    absl::MutexLock la(&a);
    absl::MutexLock lb(&b);
  }
  {
    absl::MutexLock lb(&b);
    absl::MutexLock la(&a);
  }
  SUCCEED();
}

// The DISABLED_ prefix keeps GoogleTest from running this in a normal pass; EnvironmentDefaults
// asks for it by name.
TEST(BaseFlagsProbe, DISABLED_Print) {
  std::string out;
  for (const FlagDefault& f : kDefaults) {
    absl::StrAppend(&out, f.name, "=",
                    absl::FindCommandLineFlag(f.name)->CurrentValue(), " ");
  }
  // Take a lock-order cycle too: a child with detection on would abort here.
  absl::Mutex a, b;
  {
    absl::MutexLock la(&a);
    absl::MutexLock lb(&b);
  }
  {
    absl::MutexLock lb(&b);
    absl::MutexLock la(&a);
  }
  // Printed after the locks, so the line is missing if the cycle ended the process.
  printf("probe: %s\n", out.c_str());
}

// Must match the probe's format exactly, trailing space included. With "0" the second entry
// becomes "synch_deadlock_detection=0 " and the others keep their table values.
std::string ExpectedProbe(const std::string& deadlock_value) {
  std::string out;
  for (const FlagDefault& f : kDefaults) {
    absl::StrAppend(&out, f.name, "=",
                    std::string(f.name) == "synch_deadlock_detection"
                        ? deadlock_value
                        : f.value,
                    " ");
  }
  return out;
}

TEST(BaseFlagsTest, EnvironmentDefaults) {
  // Removes variables inherited from the machine running the test; the closing space separates the
  // case's own assignments, which are appended.
  const std::string kClean =
      "-u VANTOR_SYNCH_DEADLOCK_DETECTION -u VANTOR_LOG_DIR -u TEST_TMPDIR "
      "-u VANTOR_LOGTOSTDERR -u VANTOR_ALSOLOGTOSTDERR ";
  // An integer is taken without a range check, hence -7. Text that does not parse gives 2: "often"
  // is no number, and 99999999999 exceeds the int32 maximum of 2147483647.
  struct Case {
    const char* env;
    const char* deadlock_detection;
  } cases[] = {
      {"", "2"},
      {"VANTOR_SYNCH_DEADLOCK_DETECTION=0", "0"},
      {"VANTOR_SYNCH_DEADLOCK_DETECTION=1", "1"},
      {"VANTOR_SYNCH_DEADLOCK_DETECTION=2", "2"},
      {"VANTOR_SYNCH_DEADLOCK_DETECTION=-7", "-7"},
      {"VANTOR_SYNCH_DEADLOCK_DETECTION=often", "2"},
      {"VANTOR_SYNCH_DEADLOCK_DETECTION=", "2"},
      {"VANTOR_SYNCH_DEADLOCK_DETECTION=99999999999", "2"},
      // The other variables of the library change none of these flags.
      {"VANTOR_LOG_DIR=/tmp/x VANTOR_LOGTOSTDERR=0 VANTOR_ALSOLOGTOSTDERR=0 "
       "TEST_TMPDIR=/tmp/y",
       "2"},
  };
  for (const Case& c : cases) {
    const std::string out =
        base_testing::RunSelf(kClean + c.env, "BaseFlagsProbe.DISABLED_Print");
    EXPECT_EQ(base_testing::LineAfter(out, "probe: "),
              ExpectedProbe(c.deadlock_detection))
        << c.env;
  }
}

}  // namespace
}  // namespace base
