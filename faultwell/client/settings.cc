/*
 * Loads and updates a fixed-size settings record in a file that several processes may share.
 * Settings opens the file through OpenLocked, with a shared lock for reading and an exclusive one
 * for changes, and ReadSettings decides whether the contents are usable. If they are not,
 * RecoverSettings replaces them with defaults and a new client id. Initialize comes first: until
 * it succeeds, OpenForUpdate uses a quieter opening sequence that expects the file may not exist.
 */
#include "faultwell/client/settings.h"

#include <string.h>

#include <utility>

#include "mini_petrine/base/logging.h"

namespace faultwell {

// The source is left without a handle, so its own reset() does nothing and the file is released
// once.
LockedSettingsHandle::LockedSettingsHandle(
    LockedSettingsHandle&& other) noexcept
    : file_(std::exchange(other.file_, kInvalidFileHandle)) {}

LockedSettingsHandle& LockedSettingsHandle::operator=(
    LockedSettingsHandle&& other) noexcept {
  // Without this test, a self-move would unlock and close the very file it is meant to keep.
  if (this != &other) {
    reset();
    file_ = std::exchange(other.file_, kInvalidFileHandle);
  }
  return *this;
}

void LockedSettingsHandle::reset() {
  // The member is cleared before the release, so a repeated call finds no handle and returns.
  const FileHandle file = std::exchange(file_, kInvalidFileHandle);
  if (file == kInvalidFileHandle) return;
  LoggingUnlockFile(file);
  CheckedCloseFile(file);
}

SettingsReader::SettingsReader(const base::FilePath& file_path)
    : file_path_(file_path) {}

SettingsReader::~SettingsReader() = default;

// Starts from offset 0 wherever the file position was. log_read_error governs only the read call;
// a short record, a wrong magic or a wrong version is logged regardless. After a failure, out may
// hold zeros or rejected data and must not be used.
bool SettingsReader::ReadSettings(FileHandle file, SettingsData* out,
                                  bool log_read_error) {
  if (LoggingSeekFile(file, 0, 0) != 0) return false;
  *out = SettingsData();
  memset(static_cast<void*>(out), 0, sizeof(*out));
  const FileOperationResult read =
      log_read_error ? LoggingReadFileUpTo(file, out, sizeof(*out))
                     : ReadFileUpTo(file, out, sizeof(*out));
  // An empty file reads 0 bytes and fails here, before the size message.
  if (read <= 0) return false;
  if (static_cast<size_t>(read) < sizeof(*out)) {
    LOG(ERROR) << "Settings file too small: minimum " << sizeof(*out)
               << ", observed " << read;
    return false;
  }
  if (out->magic != kSettingsMagic) {
    LOG(ERROR) << "Settings magic is not " << kSettingsMagic;
    return false;
  }
  if (out->version != kSettingsVersion) {
    LOG(ERROR) << "Settings version is not " << kSettingsVersion;
    return false;
  }
  return true;
}

// Takes no lock and repairs nothing, unlike Settings::Load.
bool SettingsReader::Load(SettingsData* out) {
  const FileHandle file = LoggingOpenFileForRead(file_path_);
  if (file == kInvalidFileHandle) return false;
  const bool result = ReadSettings(file, out, true);
  CheckedCloseFile(file);
  return result;
}

bool SettingsReader::ReadClientId(UUID* out) {
  SettingsData data;
  if (!Load(&data)) return false;
  *out = data.client_id;
  return true;
}

Settings::Settings(const base::FilePath& file_path)
    : SettingsReader(file_path) {}

Settings::~Settings() { state_ = SettingsState::kDestroyed; }

// The function number picks the opening: 0 is read-only and ignores mode and permissions, 1 is
// read-write with logging, and 2 is read-write through the call without logging.
FileHandle Settings::GetHandleFromOptions(
    const base::FilePath& file_path,
    const internal::MakeScopedLockedFileHandleOptions& options) {
  switch (options.function) {
    case 0:
      return LoggingOpenFileForRead(file_path);
    case 1:
      return LoggingOpenFileForReadAndWrite(file_path, options.mode,
                                            options.permissions);
    case 2:
      return OpenFileForReadAndWrite(file_path, options.mode,
                                     options.permissions);
    default:
      NOTREACHED();
  }
}

LockedSettingsHandle Settings::OpenLocked(
    const internal::MakeScopedLockedFileHandleOptions& options,
    FileLocking locking) {
  const FileHandle file = GetHandleFromOptions(file_path_, options);
  if (file == kInvalidFileHandle) return LockedSettingsHandle();
  if (LoggingLockFile(file, locking, FileLockingBlocking::kBlocking) !=
      FileLockingResult::kSuccess) {
    // The lock was not obtained, so the file is closed directly; a LockedSettingsHandle would try
    // to unlock it as well.
    CheckedCloseFile(file);
    return LockedSettingsHandle();
  }
  return LockedSettingsHandle(file);
}

bool Settings::Load(SettingsData* out) {
  LockedSettingsHandle handle =
      OpenLocked({0, FileWriteMode::kOpenExisting, FilePermissions::kOwnerOnly},
                 FileLocking::kShared);
  // A file that cannot be opened is a plain failure; only one that opens but does not read
  // properly is repaired.
  if (!handle.is_valid()) return false;
  if (ReadSettings(handle.get(), out, true)) return true;
  // The repair needs the exclusive lock, which this shared one would block.
  handle.reset();
  return RecoverSettings(kInvalidFileHandle, out);
}

bool Settings::Initialize() {
  state_ = SettingsState::kInitializing;
  SettingsData data;
  // Opening for update already creates or repairs the file, so the data is not needed. On failure
  // state_ stays kInitializing, and the next OpenForUpdate takes the quiet path again.
  LockedSettingsHandle handle = OpenForUpdate(&data);
  if (!handle.is_valid()) return false;
  handle.reset();
  state_ = SettingsState::kInitialized;
  return true;
}

// Returns the file still exclusively locked, so the caller can write back what it read with no
// other lock holder in between.
LockedSettingsHandle Settings::OpenForUpdate(SettingsData* out) {
  LockedSettingsHandle handle;
  bool log_read_error = true;
  if (state_ == SettingsState::kInitialized) {
    handle = OpenLocked(
        {1, FileWriteMode::kOpenOrCreate, FilePermissions::kOwnerOnly},
        FileLocking::kExclusive);
  } else {
    // The first opening says nothing about a missing file (a) or one that
    // another process has just made (b); a file created here is empty, so
    // its reads stay silent too.
    handle = OpenLocked(
        {2, FileWriteMode::kOpenExisting, FilePermissions::kOwnerOnly},
        FileLocking::kExclusive);
    if (!handle.is_valid()) {
      handle = OpenLocked(
          {2, FileWriteMode::kCreateNew, FilePermissions::kOwnerOnly},
          FileLocking::kExclusive);
      if (handle.is_valid()) log_read_error = false;
    }
    // Both quiet attempts can fail when another process creates the file between them; this one
    // accepts either case and logs if it fails.
    if (!handle.is_valid()) {
      handle = OpenLocked(
          {1, FileWriteMode::kOpenOrCreate, FilePermissions::kOwnerOnly},
          FileLocking::kExclusive);
    }
  }
  if (!handle.is_valid()) return LockedSettingsHandle();
  if (ReadSettings(handle.get(), out, log_read_error)) return handle;
  if (RecoverSettings(handle.get(), out)) return handle;
  return LockedSettingsHandle();
}

// The caller must hold the exclusive lock. The steps stop at the first failure, so nothing is
// written unless the rewind and truncation succeeded.
bool Settings::WriteSettings(FileHandle file, const SettingsData& data) {
  return LoggingSeekFile(file, 0, 0) == 0 && LoggingTruncateFile(file) &&
         LoggingWriteFile(file, &data, sizeof(data));
}

bool Settings::RecoverSettings(FileHandle file, SettingsData* out) {
  // Used only when no handle is passed in; it then keeps the lock until this function returns.
  LockedSettingsHandle own;
  if (file == kInvalidFileHandle) {
    own = OpenLocked(
        {1, FileWriteMode::kOpenOrCreate, FilePermissions::kOwnerOnly},
        FileLocking::kExclusive);
    file = own.get();
    // Another process may have repaired the file while this one waited.
    if (file != kInvalidFileHandle && ReadSettings(file, out, true)) {
      return true;
    }
    if (file == kInvalidFileHandle) {
      LOG(ERROR) << "Invalid file handle";
      return false;
    }
  }
  SettingsData defaults;
  // Only the client id is set here, so magic and version must come from the SettingsData defaults
  // for the read-back below to pass.
  const bool generated = defaults.client_id.Generate();
  if (!generated || !WriteSettings(file, defaults)) return false;
  return ReadSettings(file, out, true);
}

// One exclusive lock spans the read, the change and the write, so concurrent updates do not
// overwrite each other, and fields the change does not touch keep their values.
template <typename Change>
bool Settings::Update(Change change) {
  SettingsData data;
  LockedSettingsHandle handle = OpenForUpdate(&data);
  if (!handle.is_valid()) return false;
  change(&data);
  return WriteSettings(handle.get(), data);
}

bool Settings::SetUploadsEnabled(bool enabled) {
  return Update([enabled](SettingsData* data) {
    // Only the uploads bit changes; the other option bits are carried over.
    data->options = enabled ? (data->options | kSettingsUploadsEnabled)
                            : (data->options & ~kSettingsUploadsEnabled);
  });
}

bool Settings::StoreLastUploadAttemptTime(int64_t time) {
  return Update(
      [time](SettingsData* data) { data->last_upload_attempt_time = time; });
}

}  // namespace faultwell
