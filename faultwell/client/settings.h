// The report database's settings file, "settings.dat": the installation's
// client UUID, whether uploads are enabled, and the time of the last upload
// attempt, shared with the crash handler process.
//
// The file is exactly the 40 bytes of SettingsData, little-endian. Reads take
// a shared whole-file lock, updates and repairs an exclusive one, each held
// from the open to the close; nothing is cached between calls. A file that
// is too short or carries the wrong magic or version is repaired: rewritten
// with defaults (uploads off, never attempted) and a fresh client UUID, so a
// damaged installation gets a new identity rather than a broken one.
//
// The database owns one Settings and runs Initialize once, on first use
// (which creates the file); the other operations may run on any thread.
#ifndef FAULTWELL_CLIENT_SETTINGS_H_
#define FAULTWELL_CLIENT_SETTINGS_H_

#include <stdint.h>

#include "faultwell/util/file/file_io.h"
#include "faultwell/util/uuid.h"
#include "mini_petrine/base/file_path.h"

namespace faultwell {

inline constexpr uint32_t kSettingsMagic = 0x46576473;  // "sdWF" in the file
inline constexpr uint32_t kSettingsVersion = 1;
inline constexpr uint32_t kSettingsUploadsEnabled = 1 << 0;

// The whole file.
struct SettingsData {
  uint32_t magic = kSettingsMagic;
  uint32_t version = kSettingsVersion;
  uint32_t options = 0;   // bit 0: uploads enabled; other bits kept as found
  uint32_t reserved = 0;  // kept as found
  int64_t last_upload_attempt_time = 0;  // seconds since 1970, 0 = never
  UUID client_id;
};
static_assert(sizeof(SettingsData) == 40, "the settings file is 40 bytes");

enum class SettingsState : int {
  kConstructed = 0,
  kInitializing = 1,
  kInitialized = 2,
  kDestroyed = 3,
};

namespace internal {

// How a locked handle is opened: `function` 0 LoggingOpenFileForRead,
// 1 LoggingOpenFileForReadAndWrite, 2 OpenFileForReadAndWrite (silent).
struct MakeScopedLockedFileHandleOptions {
  int function;
  FileWriteMode mode;
  FilePermissions permissions;
};

}  // namespace internal

// A handle on the settings file with the lock taken on it; releasing it
// unlocks and closes. Empty when the open or the lock failed.
class LockedSettingsHandle {
 public:
  LockedSettingsHandle() = default;
  explicit LockedSettingsHandle(FileHandle file) : file_(file) {}
  LockedSettingsHandle(LockedSettingsHandle&& other) noexcept;
  LockedSettingsHandle& operator=(LockedSettingsHandle&& other) noexcept;
  LockedSettingsHandle(const LockedSettingsHandle&) = delete;
  LockedSettingsHandle& operator=(const LockedSettingsHandle&) = delete;
  ~LockedSettingsHandle() { reset(); }

  bool is_valid() const { return file_ != kInvalidFileHandle; }
  FileHandle get() const { return file_; }
  // Unlocks and closes what is held.
  void reset();

 private:
  FileHandle file_ = kInvalidFileHandle;
};

// Reads the settings file without locking or repairing it.
class SettingsReader {
 public:
  explicit SettingsReader(const base::FilePath& file_path);
  SettingsReader(const SettingsReader&) = delete;
  SettingsReader& operator=(const SettingsReader&) = delete;
  virtual ~SettingsReader();

  // The whole file into `out`; false when it cannot be opened or is damaged.
  virtual bool Load(SettingsData* out);

  // The client UUID, read through Load; `out` is untouched on failure.
  bool ReadClientId(UUID* out);

  // Checks the file's content from its start: at least 40 bytes, the magic,
  // the version. Failed reads are logged only with log_read_error; damage
  // always is.
  static bool ReadSettings(FileHandle file, SettingsData* out,
                           bool log_read_error);

  const base::FilePath& file_path() const { return file_path_; }

 protected:
  base::FilePath file_path_;
  SettingsState state_ = SettingsState::kConstructed;
};

// Reads with a shared lock, repairs, and updates under an exclusive lock.
class Settings : public SettingsReader {
 public:
  explicit Settings(const base::FilePath& file_path);
  ~Settings() override;

  // Creates the file when missing, repairing it when damaged.
  bool Initialize();

  // A locked read; a damaged file is repaired and its new content given.
  bool Load(SettingsData* out) override;

  bool SetUploadsEnabled(bool enabled);
  bool StoreLastUploadAttemptTime(int64_t time);

  // The handle opened as `options` says; a `function` outside 0..2 is a
  // programming error.
  static FileHandle GetHandleFromOptions(
      const base::FilePath& file_path,
      const internal::MakeScopedLockedFileHandleOptions& options);

  // Opens the file for update with an exclusive lock and reads it into
  // `out`, repairing it when damaged; empty when neither works.
  LockedSettingsHandle OpenForUpdate(SettingsData* out);

  // Rewrites the file with defaults and a new client UUID, through `file`
  // when valid (already locked exclusively) or through a handle of its own.
  bool RecoverSettings(FileHandle file, SettingsData* out);

  SettingsState state() const { return state_; }

 private:
  LockedSettingsHandle OpenLocked(
      const internal::MakeScopedLockedFileHandleOptions& options,
      FileLocking locking);
  // Writes `data` over the whole file through a locked handle.
  static bool WriteSettings(FileHandle file, const SettingsData& data);
  // OpenForUpdate, `change` applied, written back.
  template <typename Change>
  bool Update(Change change);
};

}  // namespace faultwell

#endif  // FAULTWELL_CLIENT_SETTINGS_H_
