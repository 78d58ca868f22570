/*
 * Checks flags whose value and default live in variables of the defining code, from registration
 * through parsing, validation, setting modes and saved state. Parse() goes through abseil's
 * private accessor, so each test can pick the setting mode and the source, and then looks at the
 * flag, its storage or the captured log. Flags() hands out one shared set of flags, so a test that
 * changes one of them has to put it back. Tests that need a fresh history register a flag of their
 * own over static variables.
 */
#include "base/commandlineflags.h"

#include <cstdint>
#include <string>

#include "absl/flags/commandlineflag.h"
#include "absl/flags/internal/private_handle_accessor.h"
#include "absl/flags/reflection.h"
#include "base/testing/log_capture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using absl::flags_internal::PrivateHandleAccessor;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Storage owned by the "defining code", as older-style flags have it.
int32_t int_value = 5, int_default = 5;
int64_t i64_value = 1, i64_default = 1;
uint64_t u64_value = 1, u64_default = 1;
double double_value = 0.5, double_default = 0.5;
bool bool_value = false, bool_default = false;
std::string string_value = "x", string_default = "x";
int32_t unknown_value = 0, unknown_default = 0;

// Flags() fills these members by position and they all have the same pointer type, so a swapped
// pair would still compile and point the tests at the wrong flags.
struct Registered {
  CommandLineV1Flag* i32;
  CommandLineV1Flag* i64;
  CommandLineV1Flag* u64;
  CommandLineV1Flag* dbl;
  CommandLineV1Flag* boolean;
  CommandLineV1Flag* str;
  CommandLineV1Flag* unknown;
};

// The static local registers the set once, on the first call, so the tests can run in any order
// and still get the same pointers.
Registered& Flags() {
  static Registered r = {
      RegisterCommandLineV1Flag("v1_int", "int32", "an int", __FILE__,
                                &int_value, &int_default),
      RegisterCommandLineV1Flag("v1_i64", "google::int64", nullptr, __FILE__,
                                &i64_value, &i64_default),
      RegisterCommandLineV1Flag("v1_u64", "uint64", "", __FILE__, &u64_value,
                                &u64_default),
      RegisterCommandLineV1Flag("v1_double", "double", "a double", __FILE__,
                                &double_value, &double_default),
      RegisterCommandLineV1Flag("v1_bool", "bool", "a bool", __FILE__,
                                &bool_value, &bool_default),
      RegisterCommandLineV1Flag("v1_string", "::string", "a string", __FILE__,
                                &string_value, &string_default),
      RegisterCommandLineV1Flag("v1_unknown", "float", "?", __FILE__,
                                &unknown_value, &unknown_default),
  };
  return r;
}

// The default source is a change made by program code, which does not mark the flag as given on
// the command line. The error pointer is dereferenced without a check, so it must not be null.
bool Parse(CommandLineV1Flag* flag, const std::string& text, std::string* error,
           absl::flags_internal::FlagSettingMode mode =
               absl::flags_internal::SET_FLAGS_VALUE,
           absl::flags_internal::ValueSource source =
               absl::flags_internal::kProgrammaticChange) {
  return PrivateHandleAccessor::ParseFrom(*flag, text, mode, source, *error);
}

// A validator gets the flag's name and the candidate value; its second parameter has to match the
// flag's type for SetValidator to take it.
bool NonNegative(const char*, int32_t v) { return v >= 0; }
bool Small(const char*, int32_t v) { return v < 100; }
bool NotEmpty(const char*, const std::string& v) { return !v.empty(); }
// Kept variable so that a value accepted earlier can stop passing while the validator stays the
// same: 500 is below 1000 but not below 100.
int32_t limit = 1000;
bool BelowLimit(const char*, int32_t v) { return v < limit; }

TEST(CommandLineV1FlagTest, RegistersInAbseilsRegistry) {
  Registered& f = Flags();
  const absl::CommandLineFlag* found = absl::FindCommandLineFlag("v1_int");
  // Compares addresses: the registry must hand back the very object that registration returned. It
  // is an ASSERT because the lines below dereference the result.
  ASSERT_EQ(found, f.i32);
  EXPECT_EQ(found->Name(), "v1_int");
  EXPECT_EQ(found->Help(), "an int");
  // This flag was registered with a null help text, which has to read as empty.
  EXPECT_EQ(f.i64->Help(), "");
  // A substring search, since __FILE__ may carry a directory prefix that depends on how the build
  // is run.
  EXPECT_NE(found->Filename().find("commandlineflags_test.cc"),
            std::string::npos);
  EXPECT_FALSE(found->IsRetired());
  EXPECT_EQ(found->TryGet<int32_t>(), 5);
  EXPECT_EQ(f.str->TryGet<std::string>(), "x");
  // The type must match exactly: 5 would fit in an int64, yet nothing is converted and the result
  // is empty.
  EXPECT_FALSE(found->TryGet<int64_t>().has_value());
  // Qualified type names lose everything up to the last colon.
  EXPECT_EQ(f.i64->type_name(), "int64");
  EXPECT_EQ(f.str->type_name(), "string");
  EXPECT_EQ(f.i64->type(), V1FlagType::kInt64);
}

TEST(CommandLineV1FlagTest, UnknownTypeIsLoggedAndHoldsNothing) {
  // The capture has to exist before the registration below, because that call is what logs the
  // error.
  base_testing::ScopedLogCapture capture;
  // The flag stays registered after the test returns and still refers to these variables, so they
  // need static lifetime.
  static int32_t value = 0, dflt = 0;
  CommandLineV1Flag* flag = RegisterCommandLineV1Flag(
      "v1_unknown2", "mystery::float", "", __FILE__, &value, &dflt);
  EXPECT_THAT(capture.Tagged(), Contains("E Unknown flag type 'float'"));
  EXPECT_EQ(flag->type(), V1FlagType::kUnknown);
  // The storage holds 0, but with no known type there is no way to print it, so the text is empty
  // and not "0".
  EXPECT_EQ(flag->CurrentValue(), "");
  std::string error;
  EXPECT_FALSE(Parse(flag, "1.5", &error));
  // With an unknown type the message has no type word before "flag", unlike the "int32 flag" form.
  EXPECT_EQ(error, "Illegal value '1.5' specified for flag 'v1_unknown2'");
  // No validator of any type fits it.
  EXPECT_FALSE(flag->SetValidator(&NonNegative));
}

TEST(CommandLineV1FlagTest, RefusalTexts) {
  Registered& f = Flags();
  // Two of the refusals are about range, not syntax: 99999999999 is above the int32 maximum of
  // 2147483647, and -1 is a number that an unsigned type cannot hold. Neither may wrap around or
  // be clamped.
  struct Case {
    CommandLineV1Flag* flag;
    const char* text;
    const char* error;
  } cases[] = {
      {f.i32, "abc", "Illegal value 'abc' specified for int32 flag 'v1_int'"},
      {f.i32, "99999999999",
       "Illegal value '99999999999' specified for int32 flag 'v1_int'"},
      {f.i64, "1x", "Illegal value '1x' specified for int64 flag 'v1_i64'"},
      {f.u64, "-1", "Illegal value '-1' specified for uint64 flag 'v1_u64'"},
      {f.dbl, "half",
       "Illegal value 'half' specified for double flag 'v1_double'"},
      {f.boolean, "maybe",
       "Illegal value 'maybe' specified for bool flag 'v1_bool'"},
  };
  for (const Case& c : cases) {
    // Read at run time and not written as a literal, so the check does not depend on what other
    // tests left in the shared flags.
    const std::string before = c.flag->CurrentValue();
    std::string error;
    EXPECT_FALSE(Parse(c.flag, c.text, &error)) << c.text;
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(c.flag->CurrentValue(), before)
        << "a refused value changes nothing";
  }
}

TEST(CommandLineV1FlagTest, ValidatorSeesEveryNewValue) {
  Registered& f = Flags();
  ASSERT_TRUE(f.i32->SetValidator(&NonNegative));
  std::string error;
  EXPECT_FALSE(Parse(f.i32, "-1", &error));
  // "-1" parses as an int32, so the refusal comes from the validator and has a different wording
  // from a parse failure.
  EXPECT_EQ(error, "Failed validation of new value '-1' for flag 'v1_int'");
  EXPECT_EQ(f.i32->CurrentValue(), "5");
  EXPECT_TRUE(Parse(f.i32, "7", &error));
  // Reads the variable itself, to show that an accepted value reaches the defining code's storage.
  EXPECT_EQ(int_value, 7);
  EXPECT_TRUE(PrivateHandleAccessor::ValidateInputValue(*f.i32, "3"))
      << "checking changes nothing";
  EXPECT_EQ(int_value, 7);

  ASSERT_TRUE(f.str->SetValidator(&NotEmpty));
  // An empty text is a legal string value, so only the validator can turn it down.
  EXPECT_FALSE(Parse(f.str, "", &error));
  EXPECT_EQ(error, "Failed validation of new value '' for flag 'v1_string'");

  // Back to the start for the other cases.
  EXPECT_TRUE(f.i32->ClearValidator());
  // A validator left behind would make a later SetValidator() with a different function fail, and
  // the registry test expects v1_int to hold 5 again.
  EXPECT_TRUE(f.str->ClearValidator());
  EXPECT_TRUE(Parse(f.i32, "5", &error, absl::flags_internal::SET_FLAGS_VALUE));
}

TEST(CommandLineV1FlagTest, SetValidatorRules) {
  static int32_t value = 0, dflt = 0;
  CommandLineV1Flag* flag = RegisterCommandLineV1Flag(
      "v1_validated", "int32", "", __FILE__, &value, &dflt);
  base_testing::ScopedLogCapture capture;
  // Later counts are compared with this one, so the test does not rely on where counting starts.
  const int64_t count = flag->modification_count();
  EXPECT_TRUE(flag->SetValidator(&NonNegative));
  EXPECT_EQ(flag->modification_count(), count + 1);
  EXPECT_TRUE(flag->SetValidator(&NonNegative)) << "the same one again";
  // Setting the validator that is already there succeeds without counting as a modification.
  EXPECT_EQ(flag->modification_count(), count + 1);
  // The current value 0 would pass Small, so the refusal is due to the validator already in place
  // and not to the value.
  EXPECT_FALSE(flag->SetValidator(&Small));
  EXPECT_THAT(capture.Tagged(),
              ElementsAre("W Ignoring SetValidator() for flag 'v1_validated': "
                          "validate-fn already registered"));
  EXPECT_TRUE(flag->ClearValidator());
  // Removing a validator is a modification like adding one, hence one add plus one removal.
  EXPECT_EQ(flag->modification_count(), count + 2);
  EXPECT_TRUE(flag->SetValidator(&Small));
  // A validator for another type than the flag's is refused.
  EXPECT_FALSE(flag->SetValidator(&NotEmpty));
}

TEST(CommandLineV1FlagTest, SettingModes) {
  static int32_t value = 1, dflt = 1;
  CommandLineV1Flag* flag = RegisterCommandLineV1Flag("v1_modes", "int32", "",
                                                      __FILE__, &value, &dflt);
  std::string error;
  using absl::flags_internal::kCommandLine;
  using absl::flags_internal::SET_FLAG_IF_DEFAULT;
  using absl::flags_internal::SET_FLAGS_DEFAULT;
  using absl::flags_internal::SET_FLAGS_VALUE;

  // A new default moves an unmodified value along.
  EXPECT_TRUE(Parse(flag, "2", &error, SET_FLAGS_DEFAULT));
  EXPECT_EQ(flag->DefaultValue(), "2");
  EXPECT_EQ(flag->CurrentValue(), "2");
  // The value went from 1 to 2 only by following the default, so the flag still counts as
  // unmodified and the conditional set below takes effect.
  EXPECT_FALSE(flag->IsModified());

  EXPECT_TRUE(Parse(flag, "3", &error, SET_FLAG_IF_DEFAULT));
  EXPECT_EQ(flag->CurrentValue(), "3");
  EXPECT_TRUE(flag->IsModified());
  EXPECT_TRUE(Parse(flag, "4", &error, SET_FLAG_IF_DEFAULT))
      << "succeeds, changes nothing";
  // The 3 set before made the flag modified, so the conditional 4 is dropped although the call
  // reports success.
  EXPECT_EQ(flag->CurrentValue(), "3");

  // Once modified, a new default leaves the value alone.
  EXPECT_TRUE(Parse(flag, "9", &error, SET_FLAGS_DEFAULT));
  EXPECT_EQ(flag->DefaultValue(), "9");
  EXPECT_EQ(flag->CurrentValue(), "3");

  // Every change so far used the default source of Parse(), so none of them left the command-line
  // mark.
  EXPECT_FALSE(PrivateHandleAccessor::IsSpecifiedOnCommandLine(*flag));
  EXPECT_TRUE(Parse(flag, "6", &error, SET_FLAGS_VALUE, kCommandLine));
  EXPECT_TRUE(PrivateHandleAccessor::IsSpecifiedOnCommandLine(*flag));
  EXPECT_EQ(value, 6);
}

TEST(CommandLineV1FlagTest, DirectChangeOfTheStorageCountsAsModified) {
  static std::string value = "a", dflt = "a";
  CommandLineV1Flag* flag = RegisterCommandLineV1Flag("v1_direct", "string", "",
                                                      __FILE__, &value, &dflt);
  EXPECT_FALSE(flag->IsModified());
  value = "b";  // the defining code assigns its variable
  // No flag method runs on a plain assignment, so the flag has to notice the change when it is
  // next asked; here "b" differs from the default "a".
  EXPECT_TRUE(flag->IsModified());
  std::string error;
  EXPECT_TRUE(
      Parse(flag, "c", &error, absl::flags_internal::SET_FLAG_IF_DEFAULT));
  EXPECT_EQ(value, "b");
}

TEST(CommandLineV1FlagTest, IsValidChecksTheDefaultUntilModified) {
  static int32_t value = -5, dflt = -5;
  CommandLineV1Flag* flag = RegisterCommandLineV1Flag("v1_valid", "int32", "",
                                                      __FILE__, &value, &dflt);
  EXPECT_TRUE(flag->IsValid());
  // Installing a validator does not test the value already held: -5 fails NonNegative, yet the
  // call succeeds and only IsValid() shows the mismatch.
  ASSERT_TRUE(flag->SetValidator(&NonNegative));
  EXPECT_FALSE(flag->IsValid());
  std::string error;
  ASSERT_TRUE(Parse(flag, "1", &error));
  // The default is still -5, so a true result means the current value 1 is now the one being
  // judged.
  EXPECT_TRUE(flag->IsValid());
}

TEST(CommandLineV1FlagTest, SaveAndRestore) {
  static double value = 1.5, dflt = 1.5;
  CommandLineV1Flag* flag = RegisterCommandLineV1Flag("v1_saved", "double", "",
                                                      __FILE__, &value, &dflt);
  std::unique_ptr<absl::flags_internal::FlagStateInterface> state =
      PrivateHandleAccessor::SaveState(*flag);
  {
    // The inner block ends this capture before the next one starts, so the final log check sees
    // only the second restore.
    base_testing::ScopedLogCapture capture;
    state->Restore();
    EXPECT_THAT(capture.Tagged(), IsEmpty())
        << "nothing changed, nothing logged";
  }
  std::string error;
  // Changes the value, the modified state and the command-line mark at once; the restore has to
  // undo all three.
  ASSERT_TRUE(Parse(flag, "2.25", &error, absl::flags_internal::SET_FLAGS_VALUE,
                    absl::flags_internal::kCommandLine));
  base_testing::ScopedLogCapture capture;
  state->Restore();
  EXPECT_EQ(value, 1.5);
  EXPECT_FALSE(flag->IsModified());
  EXPECT_FALSE(PrivateHandleAccessor::IsSpecifiedOnCommandLine(*flag));
  EXPECT_THAT(capture.Tagged(),
              ElementsAre("I Restore saved value of v1_saved to: 1.5"));
}

TEST(CommandLineV1FlagTest, RestoredValueThatFailsItsValidatorIsReported) {
  static int32_t value = 500, dflt = 500;
  CommandLineV1Flag* flag = RegisterCommandLineV1Flag(
      "v1_revalidated", "int32", "", __FILE__, &value, &dflt);
  ASSERT_TRUE(flag->SetValidator(&BelowLimit));
  auto state = PrivateHandleAccessor::SaveState(*flag);
  std::string error;
  // Moves the value away from 500 first, because restoring an unchanged flag does nothing and logs
  // nothing.
  ASSERT_TRUE(Parse(flag, "10", &error));
  limit = 100;  // 500 no longer passes
  base_testing::ScopedLogCapture capture;
  state->Restore();
  // A failed validation does not stop the restore: 500 comes back, with a warning logged ahead of
  // the usual line.
  EXPECT_EQ(value, 500);
  EXPECT_THAT(
      capture.Tagged(),
      ElementsAre(
          "W Saved value 500 did not pass validation for flag v1_revalidated",
          "I Restore saved value of v1_revalidated to: 500"));
  // The limit is shared at namespace scope, so it is put back for a repeated run in the same
  // process.
  limit = 1000;
}

}  // namespace
}  // namespace base
