// The older-style flag registry.
//
// A few flags are defined the older way: the defining code owns two storage
// cells of a plain type (the current value and the default) and registers them
// by name and type name with RegisterCommandLineV1Flag, usually from a static
// initializer. The registered object sits in abseil's flag registry beside the
// abseil flags, so absl::FindCommandLineFlag, parsing by name, saving and
// restoring and the usage output treat both kinds alike.
//
// Type names: "bool", "int32", "int64", "uint64", "double", "string", each
// optionally qualified ("google::int32": everything up to the last colon is
// dropped). Any other type name is logged at ERROR and gives a flag that holds
// nothing and accepts no value.
//
// Values are read under the flag's own lock, shared; every other operation
// takes it exclusively. A validator sees each new value before it is stored.
#ifndef BASE_COMMANDLINEFLAGS_H_
#define BASE_COMMANDLINEFLAGS_H_

#include <cstdint>
#include <memory>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/flags/commandlineflag.h"
#include "absl/flags/internal/commandlineflag.h"
#include "absl/flags/internal/flag.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"

namespace base {

class V1FlagState;

// The value types an older-style flag may have.
enum class V1FlagType {
  kBool,
  kInt32,
  kInt64,
  kUint64,
  kDouble,
  kString,
  kUnknown
};

class CommandLineV1Flag final : public absl::CommandLineFlag {
 public:
  // The storage cells stay owned by the defining code and must outlive the
  // process; `help` may be null.
  CommandLineV1Flag(const char* name, const char* type_name, const char* help,
                    const char* filename, void* current_storage,
                    void* default_storage);

  absl::string_view Name() const override { return name_; }
  std::string Filename() const override;
  std::string Help() const override { return help_; }
  bool IsRetired() const override { return false; }
  std::string DefaultValue() const override;
  std::string CurrentValue() const override;

  V1FlagType type() const { return type_; }
  // The type name as registered, without its qualifier.
  const std::string& type_name() const { return type_name_; }
  // Whether the current value differs from the default or a value was set.
  bool IsModified() const;
  // True when modified; otherwise whether the default passes the validator.
  bool IsValid() const;
  // Number of successful changes of a value or validator.
  int64_t modification_count() const;

  // Installs a validator of the flag's own type. Installing the same one
  // again, or one where none is, succeeds; replacing one by another is
  // refused with a warning, and so (with an error) is a validator of another
  // type than the flag's.
  bool SetValidator(bool (*fn)(const char* name, bool value));
  bool SetValidator(bool (*fn)(const char* name, int32_t value));
  bool SetValidator(bool (*fn)(const char* name, int64_t value));
  bool SetValidator(bool (*fn)(const char* name, uint64_t value));
  bool SetValidator(bool (*fn)(const char* name, double value));
  bool SetValidator(bool (*fn)(const char* name, const std::string& value));
  // Removes the validator (succeeds whether or not one was set).
  bool ClearValidator();

 private:
  friend class V1FlagState;

  // A validator with the value type its function takes; fn is null for none.
  struct Validator {
    V1FlagType type = V1FlagType::kUnknown;
    void (*fn)() = nullptr;
  };

  bool ParseFrom(absl::string_view value,
                 absl::flags_internal::FlagSettingMode set_mode,
                 absl::flags_internal::ValueSource source,
                 std::string& error) override;
  absl::flags_internal::FlagFastTypeId TypeId() const override;
  std::unique_ptr<absl::flags_internal::FlagStateInterface> SaveState()
      override;
  void Read(void* dst) const override;
  bool IsSpecifiedOnCommandLine() const override;
  bool ValidateInputValue(absl::string_view value) const override;
  void CheckDefaultValueParsingRoundtrip() const override {}

  absl::Mutex& lock() const;
  bool InstallValidator(Validator validator);
  void UpdateModifiedLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(lock());
  // Parses `text` into a scratch copy, validates it and, when both pass,
  // counts the change and copies it into `target` (null: just check).
  bool ParseInto(absl::string_view text, void* target, std::string* error)
      ABSL_SHARED_LOCKS_REQUIRED(lock());
  bool RunValidator(const void* value) const ABSL_SHARED_LOCKS_REQUIRED(lock());
  bool Equal(const void* a, const void* b) const;
  void Restore(const V1FlagState& state);

  const char* const name_;
  const char* const filename_;
  const std::string help_;
  const std::string type_name_;
  const V1FlagType type_;
  const absl::flags_internal::FlagOpFn ops_;
  mutable std::atomic<absl::Mutex*> lock_{nullptr};
  bool modified_ ABSL_GUARDED_BY(lock()) = false;
  bool on_command_line_ ABSL_GUARDED_BY(lock()) = false;
  void* const default_storage_;
  void* const current_storage_;
  int64_t counter_ ABSL_GUARDED_BY(lock()) = 0;
  Validator validator_ ABSL_GUARDED_BY(lock());
};

// The saved state of one older-style flag; Restore puts it back.
class V1FlagState final : public absl::flags_internal::FlagStateInterface {
 public:
  ~V1FlagState() override;
  void Restore() const override;

 private:
  friend class CommandLineV1Flag;
  V1FlagState(CommandLineV1Flag* flag, int64_t counter,
              CommandLineV1Flag::Validator validator, bool modified,
              bool on_command_line, void* value);

  CommandLineV1Flag* const flag_;
  const int64_t counter_;
  const CommandLineV1Flag::Validator validator_;
  const bool modified_;
  const bool on_command_line_;
  void* const value_;  // owned, freed through the flag's value operations
};

// Registers an older-style flag in abseil's flag registry and returns it (it
// lives until the process ends). A second flag of the same name ends the
// process, as abseil does for any duplicate.
CommandLineV1Flag* RegisterCommandLineV1Flag(
    const char* name, const char* type_name, const char* help,
    const char* filename, void* current_storage, void* default_storage);

}  // namespace base

#endif  // BASE_COMMANDLINEFLAGS_H_
