/*
 * Adapts flags whose value and default live in storage cells owned by the defining code to
 * abseil's flag interface. The type name picks a type tag and a set of value operations at
 * construction, and later calls work on untyped pointers through those two. New text is parsed
 * into a scratch value, validated, and only then copied to a cell. The owner can also write its
 * cell directly, so operations that depend on the modified state first compare the two cells. A
 * change counter helps a saved state tell whether anything happened since it was taken.
 */
#include "base/commandlineflags.h"

#include <string>
#include <utility>

#include "absl/flags/internal/registry.h"
#include "absl/flags/marshalling.h"
#include "absl/flags/usage_config.h"
#include "absl/strings/str_cat.h"
#include "base/logging/log.h"

namespace base {

// A flag of a type name this registry does not know holds nothing and takes
// no value.
struct UnknownV1FlagValue {
  bool operator==(const UnknownV1FlagValue&) const { return true; }
};
// This function and AbslUnparseFlag must stay in the type's own namespace, where abseil's flag
// code finds them by argument-dependent lookup. Returning false makes every attempt to set such a
// flag fail.
bool AbslParseFlag(absl::string_view, UnknownV1FlagValue*, std::string*) {
  return false;
}
std::string AbslUnparseFlag(UnknownV1FlagValue) { return ""; }

namespace {

using absl::flags_internal::FlagOpFn;
using absl::flags_internal::FlagOps;

// The match is exact and case-sensitive, so "Int32" or "int" ends as kUnknown; the flag is still
// built, with that tag.
V1FlagType TypeFromName(const std::string& type_name) {
  struct Known {
    const char* name;
    V1FlagType type;
  };
  static const Known kKnown[] = {
      {"bool", V1FlagType::kBool},     {"int32", V1FlagType::kInt32},
      {"int64", V1FlagType::kInt64},   {"uint64", V1FlagType::kUint64},
      {"double", V1FlagType::kDouble}, {"string", V1FlagType::kString},
  };
  for (const Known& known : kKnown) {
    if (type_name == known.name) return known.type;
  }
  LOG(ERROR) << "Unknown flag type '" << type_name << "'";
  return V1FlagType::kUnknown;
}

FlagOpFn OpsFor(V1FlagType type) {
  switch (type) {
    case V1FlagType::kBool:
      return &FlagOps<bool>;
    case V1FlagType::kInt32:
      return &FlagOps<int32_t>;
    case V1FlagType::kInt64:
      return &FlagOps<int64_t>;
    case V1FlagType::kUint64:
      return &FlagOps<uint64_t>;
    case V1FlagType::kDouble:
      return &FlagOps<double>;
    case V1FlagType::kString:
      return &FlagOps<std::string>;
    case V1FlagType::kUnknown:
      break;
  }
  return &FlagOps<UnknownV1FlagValue>;
}

std::string StripQualifier(const char* type_name) {
  // A null type name becomes empty and then fails the lookup. In "google::int32" the last colon is
  // at index 7, so 8 characters go and "int32" is left.
  absl::string_view name = type_name == nullptr ? "" : type_name;
  const size_t colon = name.rfind(':');
  if (colon != absl::string_view::npos) name.remove_prefix(colon + 1);
  return std::string(name);
}

template <typename T>
bool EqualAs(const void* a, const void* b) {
  return *static_cast<const T*>(a) == *static_cast<const T*>(b);
}

// Calls a validator stored type-erased; Arg is the type its function takes.
template <typename T, typename Arg = T>
bool CallValidator(void (*fn)(), const char* name, const void* value) {
  using Fn = bool (*)(const char*, Arg);
  // A function pointer may be stored as another function type but must be cast back to its exact
  // type before the call. That is why strings pass Arg as const std::string& while T stays
  // std::string.
  return reinterpret_cast<Fn>(fn)(name, *static_cast<const T*>(value));
}

// One lock guards the creation of every flag's own lock.
ABSL_CONST_INIT absl::Mutex lock_creation_lock(absl::kConstInit);

// Owns a scratch value of the flag's type.
class ScratchValue {
 public:
  ScratchValue(FlagOpFn ops, const void* from)
      : ops_(ops), value_(absl::flags_internal::Clone(ops, from)) {}
  ~ScratchValue() { absl::flags_internal::Delete(ops_, value_); }
  ScratchValue(const ScratchValue&) = delete;
  ScratchValue& operator=(const ScratchValue&) = delete;
  void* get() const { return value_; }

 private:
  FlagOpFn ops_;
  void* value_;
};

}  // namespace

// Relies on the declaration order in the header: type_name_, then type_, then ops_, each computed
// from the one before. Only help is copied; name and filename are kept as pointers and must
// outlive the flag.
CommandLineV1Flag::CommandLineV1Flag(const char* name, const char* type_name,
                                     const char* help, const char* filename,
                                     void* current_storage,
                                     void* default_storage)
    : name_(name),
      filename_(filename),
      help_(help == nullptr ? "" : help),
      type_name_(StripQualifier(type_name)),
      type_(TypeFromName(type_name_)),
      ops_(OpsFor(type_)),
      default_storage_(default_storage),
      current_storage_(current_storage) {}

// Creates the flag's mutex on first use with double-checked locking. The acquire load pairs with
// the release store, so a thread that sees the pointer also sees a constructed mutex. The second
// load, under lock_creation_lock, stops two first callers from each installing their own.
absl::Mutex& CommandLineV1Flag::lock() const {
  absl::Mutex* mu = lock_.load(std::memory_order_acquire);
  if (ABSL_PREDICT_TRUE(mu != nullptr)) return *mu;
  absl::MutexLock creation(&lock_creation_lock);
  mu = lock_.load(std::memory_order_relaxed);
  if (mu == nullptr) {
    mu = new absl::Mutex;
    lock_.store(mu, std::memory_order_release);
  }
  return *mu;
}

std::string CommandLineV1Flag::Filename() const {
  return absl::flags_internal::GetUsageConfig().normalize_filename(filename_);
}

std::string CommandLineV1Flag::DefaultValue() const {
  absl::ReaderMutexLock l(&lock());
  return absl::flags_internal::Unparse(ops_, default_storage_);
}

std::string CommandLineV1Flag::CurrentValue() const {
  absl::ReaderMutexLock l(&lock());
  return absl::flags_internal::Unparse(ops_, current_storage_);
}

// Locks exclusively although it is const, because the comparison may set modified_.
bool CommandLineV1Flag::IsModified() const {
  absl::MutexLock l(&lock());
  const_cast<CommandLineV1Flag*>(this)->UpdateModifiedLocked();
  return modified_;
}

bool CommandLineV1Flag::IsValid() const {
  absl::MutexLock l(&lock());
  const_cast<CommandLineV1Flag*>(this)->UpdateModifiedLocked();
  return modified_ || RunValidator(default_storage_);
}

int64_t CommandLineV1Flag::modification_count() const {
  absl::ReaderMutexLock l(&lock());
  return counter_;
}

bool CommandLineV1Flag::Equal(const void* a, const void* b) const {
  switch (type_) {
    case V1FlagType::kBool:
      return EqualAs<bool>(a, b);
    case V1FlagType::kInt32:
      return EqualAs<int32_t>(a, b);
    case V1FlagType::kInt64:
      return EqualAs<int64_t>(a, b);
    case V1FlagType::kUint64:
      return EqualAs<uint64_t>(a, b);
    case V1FlagType::kDouble:
      return EqualAs<double>(a, b);
    case V1FlagType::kString:
      return EqualAs<std::string>(a, b);
    case V1FlagType::kUnknown:
      return true;
  }
  return true;
}

// This latches: once a call has seen the cells differ, modified_ stays true even if they become
// equal again, until a Restore puts back a saved false. It catches values the owner wrote without
// going through ParseFrom.
void CommandLineV1Flag::UpdateModifiedLocked() {
  if (!modified_ && !Equal(current_storage_, default_storage_))
    modified_ = true;
}

// SetValidator compares the tag before storing, so validator_.fn has the signature that the case
// for type_ casts it to. No SetValidator overload exists for kUnknown, so the fatal log marks a
// broken rule, not a user error.
bool CommandLineV1Flag::RunValidator(const void* value) const {
  if (validator_.fn == nullptr) return true;
  switch (type_) {
    case V1FlagType::kBool:
      return CallValidator<bool>(validator_.fn, name_, value);
    case V1FlagType::kInt32:
      return CallValidator<int32_t>(validator_.fn, name_, value);
    case V1FlagType::kInt64:
      return CallValidator<int64_t>(validator_.fn, name_, value);
    case V1FlagType::kUint64:
      return CallValidator<uint64_t>(validator_.fn, name_, value);
    case V1FlagType::kDouble:
      return CallValidator<double>(validator_.fn, name_, value);
    case V1FlagType::kString:
      return CallValidator<std::string, const std::string&>(validator_.fn,
                                                            name_, value);
    case V1FlagType::kUnknown:
      break;
  }
  LOG(FATAL) << "Flag '" << name_
             << "' of encapsulated type should not have a validator";
  return false;
}

bool CommandLineV1Flag::ParseInto(absl::string_view text, void* target,
                                  std::string* error) {
  // Parsing into a copy leaves target untouched when parsing or validation fails.
  ScratchValue scratch(ops_, default_storage_);
  std::string parse_error;
  if (!absl::flags_internal::Parse(ops_, text, scratch.get(), &parse_error)) {
    if (error != nullptr) {
      *error = absl::StrCat("Illegal value '", text, "' specified for",
                            type_ == V1FlagType::kUnknown ? "" : " ",
                            type_ == V1FlagType::kUnknown ? "" : type_name_,
                            " flag '", name_, "'");
      if (!parse_error.empty()) absl::StrAppend(error, "; ", parse_error);
    }
    return false;
  }
  if (!RunValidator(scratch.get())) {
    if (error != nullptr) {
      *error = absl::StrCat("Failed validation of new value '",
                            absl::flags_internal::Unparse(ops_, scratch.get()),
                            "' for flag '", name_, "'");
    }
    return false;
  }
  // A null target makes this a dry run that writes no member, which is why ValidateInputValue can
  // call it under a shared lock.
  if (target != nullptr) {
    ++counter_;
    absl::flags_internal::Copy(ops_, scratch.get(), target);
  }
  return true;
}

bool CommandLineV1Flag::ParseFrom(
    absl::string_view value, absl::flags_internal::FlagSettingMode set_mode,
    absl::flags_internal::ValueSource source, std::string& error) {
  absl::MutexLock l(&lock());
  // Must come before the switch: a cell the owner changed directly counts as modified here, so a
  // new default does not overwrite it.
  UpdateModifiedLocked();
  switch (set_mode) {
    case absl::flags_internal::SET_FLAGS_DEFAULT:
      if (!ParseInto(value, default_storage_, &error)) return false;
      // An unmodified flag follows its default. With both cells at 5, a new default of 8 makes
      // both 8; had the current value been set to 6, it would stay 6.
      if (!modified_) {
        absl::flags_internal::Copy(ops_, default_storage_, current_storage_);
      }
      return true;
    case absl::flags_internal::SET_FLAG_IF_DEFAULT:
      // Succeeds without parsing, so malformed text goes unreported when the flag already has a
      // value of its own.
      if (modified_) return true;
      if (!ParseInto(value, current_storage_, &error)) return false;
      modified_ = true;
      return true;
    case absl::flags_internal::SET_FLAGS_VALUE:
      if (!ParseInto(value, current_storage_, &error)) return false;
      modified_ = true;
      if (source == absl::flags_internal::kCommandLine) on_command_line_ = true;
      return true;
  }
  return false;
}

absl::flags_internal::FlagFastTypeId CommandLineV1Flag::TypeId() const {
  return absl::flags_internal::FastTypeId(ops_);
}

std::unique_ptr<absl::flags_internal::FlagStateInterface>
CommandLineV1Flag::SaveState() {
  absl::MutexLock l(&lock());
  UpdateModifiedLocked();
  return std::unique_ptr<absl::flags_internal::FlagStateInterface>(
      new V1FlagState(this, counter_, validator_, modified_, on_command_line_,
                      absl::flags_internal::Clone(ops_, current_storage_)));
}

void CommandLineV1Flag::Read(void* dst) const {
  absl::ReaderMutexLock l(&lock());
  // Constructs a new object at dst, so dst must be raw storage of the flag's type, not a live
  // value.
  absl::flags_internal::CopyConstruct(ops_, current_storage_, dst);
}

bool CommandLineV1Flag::IsSpecifiedOnCommandLine() const {
  absl::ReaderMutexLock l(&lock());
  return on_command_line_;
}

bool CommandLineV1Flag::ValidateInputValue(absl::string_view value) const {
  absl::ReaderMutexLock l(&lock());
  return const_cast<CommandLineV1Flag*>(this)->ParseInto(value, nullptr,
                                                         nullptr);
}

bool CommandLineV1Flag::InstallValidator(Validator validator) {
  absl::MutexLock l(&lock());
  // Also covers null over null, so clearing a flag without a validator succeeds and leaves
  // counter_ alone. Replacing one validator by another takes a ClearValidator in between.
  // Installing does not run the validator on the value already stored.
  if (validator.fn == validator_.fn) return true;
  if (validator_.fn == nullptr || validator.fn == nullptr) {
    validator_ = validator;
    ++counter_;
    return true;
  }
  LOG(WARNING) << "Ignoring SetValidator() for flag '" << name_
               << "': validate-fn already registered";
  return false;
}

#define BASE_V1_SET_VALIDATOR(kind, arg_type)                               \
  bool CommandLineV1Flag::SetValidator(bool (*fn)(const char*, arg_type)) { \
    if (fn != nullptr && type_ != V1FlagType::kind) {                       \
      LOG(ERROR) << "Validator of type " #arg_type " refused for flag '"    \
                 << name_ << "' of type " << type_name_;                    \
      return false;                                                         \
    }                                                                       \
    return InstallValidator(                                                \
        {V1FlagType::kind, reinterpret_cast<void (*)()>(fn)});              \
  }
// In each overload a null fn skips the type check and clears the validator, whatever the flag's
// type.
BASE_V1_SET_VALIDATOR(kBool, bool)
BASE_V1_SET_VALIDATOR(kInt32, int32_t)
BASE_V1_SET_VALIDATOR(kInt64, int64_t)
BASE_V1_SET_VALIDATOR(kUint64, uint64_t)
BASE_V1_SET_VALIDATOR(kDouble, double)
BASE_V1_SET_VALIDATOR(kString, const std::string&)
#undef BASE_V1_SET_VALIDATOR

bool CommandLineV1Flag::ClearValidator() { return InstallValidator({}); }

void CommandLineV1Flag::Restore(const V1FlagState& state) {
  std::string value;
  {
    absl::MutexLock l(&lock());
    modified_ = state.modified_;
    on_command_line_ = state.on_command_line_;
    // The values are compared as well as the counters, because a direct write by the owner is not
    // counted. When both match, the validator is unchanged too, since each change of it raises
    // counter_.
    if (counter_ == state.counter_ && Equal(current_storage_, state.value_)) {
      return;
    }
    absl::flags_internal::Copy(ops_, state.value_, current_storage_);
    // Restoring counts as a change: saved at 3, set once to 4, restored to 5. The number does not
    // go back, so another saved state cannot mistake this for its own moment.
    ++counter_;
    validator_ = state.validator_;
    value = absl::flags_internal::Unparse(ops_, current_storage_);
  }
  // Runs after the block has released the lock, because ValidateInputValue takes the same
  // non-reentrant mutex. A failure only warns; the saved value is already back in place.
  if (!ValidateInputValue(value)) {
    LOG(WARNING) << "Saved value " << value
                 << " did not pass validation for flag " << name_;
  }
  LOG(INFO) << "Restore saved value of " << name_ << " to: " << value;
}

V1FlagState::V1FlagState(CommandLineV1Flag* flag, int64_t counter,
                         CommandLineV1Flag::Validator validator, bool modified,
                         bool on_command_line, void* value)
    : flag_(flag),
      counter_(counter),
      validator_(validator),
      modified_(modified),
      on_command_line_(on_command_line),
      value_(value) {}

// Frees the cloned value through the flag's operations, so the flag must outlive its saved states.
V1FlagState::~V1FlagState() {
  absl::flags_internal::Delete(flag_->ops_, value_);
}

void V1FlagState::Restore() const { flag_->Restore(*this); }

CommandLineV1Flag* RegisterCommandLineV1Flag(
    const char* name, const char* type_name, const char* help,
    const char* filename, void* current_storage, void* default_storage) {
  // The registry goes on referring to this object after the call, so it must not be deleted.
  auto* flag = new CommandLineV1Flag(name, type_name, help, filename,
                                     current_storage, default_storage);
  absl::flags_internal::RegisterCommandLineFlag(*flag, filename);
  return flag;
}

}  // namespace base
