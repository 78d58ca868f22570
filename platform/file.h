// Files, whole-file locks and directory listings, as the Windows file calls
// (CreateFileW, LockFileEx, ReadFile, FindFirstFileExW...) give them.
//
// A handle is a file descriptor, opened close-on-exec; kInvalidFile plays
// INVALID_HANDLE_VALUE. Paths are UTF-8 and reach the system unchanged.
// Files are created 0600 and directories 0700: the crash database holds
// what a crash left in memory.
//
// Whole-file locks are open-file-description locks (F_OFD_SETLK and
// F_OFD_SETLKW over the whole file), so like LockFileEx a lock belongs to
// the handle: another handle on the same file, in this process or another,
// waits for it or is refused with kErrorLockViolation (33). Unlike Windows,
// the locks are advisory and a file held open can be deleted.
//
// Attributes follow Windows: a directory has kAttributeDirectory, a regular
// file kAttributeNormal, and a symbolic link is a reparse point with the
// symlink tag (kReparseTagSymlink), plus kAttributeDirectory when it points
// at a directory. Every failure leaves the Windows number in the thread's
// last error (platform/error_text.h): 2 file not found, 3 path not found,
// 5 access denied, 18 no more files, 33 lock violation, 80 file exists,
// 87 invalid parameter, 145 directory not empty, 183 already exists,
// 267 not a directory.
#ifndef PLATFORM_FILE_H_
#define PLATFORM_FILE_H_

#include <cstdint>
#include <string>

namespace platform {

using NativeFile = int;
inline constexpr NativeFile kInvalidFile = -1;

// Access rights.
inline constexpr uint32_t kGenericRead = 0x80000000u;
inline constexpr uint32_t kGenericWrite = 0x40000000u;

// Dispositions.
inline constexpr uint32_t kCreateNew = 1;
inline constexpr uint32_t kCreateAlways = 2;
inline constexpr uint32_t kOpenExisting = 3;
inline constexpr uint32_t kOpenAlways = 4;

// Open flags.
inline constexpr uint32_t kFlagBackupSemantics = 0x02000000u;  // directories
inline constexpr uint32_t kFlagOpenReparsePoint =
    0x00200000u;  // the link itself

// Attributes.
inline constexpr uint32_t kAttributeDirectory = 0x10;
inline constexpr uint32_t kAttributeNormal = 0x80;
inline constexpr uint32_t kAttributeReparsePoint = 0x400;
inline constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFFu;
inline constexpr uint32_t kReparseTagSymlink = 0xA000000Cu;

// Seek origins.
inline constexpr int kFileBegin = 0;
inline constexpr int kFileCurrent = 1;
inline constexpr int kFileEnd = 2;

// CreateFileW. A directory opens only with kFlagBackupSemantics (else 5);
// kFlagOpenReparsePoint opens a symbolic link itself, for its times only.
// Opening never blocks on a FIFO. kInvalidFile on failure.
NativeFile CreateFile(const std::string& path, uint32_t access,
                      uint32_t disposition, uint32_t flags);

// CloseHandle.
bool CloseFile(NativeFile file);

// LockFileEx / UnlockFileEx over the whole file.
bool LockFile(NativeFile file, bool exclusive, bool fail_immediately);
bool UnlockFile(NativeFile file);

// SetFilePointerEx; `new_position` may be null.
bool SeekFile(NativeFile file, int64_t distance, int origin,
              int64_t* new_position);

// SetEndOfFile: the file ends at the current position.
bool SetEndOfFile(NativeFile file);

// ReadFile / WriteFile of one request; a read of 0 bytes is the end of data.
bool ReadFile(NativeFile file, void* buffer, uint32_t size, uint32_t* count);
bool WriteFile(NativeFile file, const void* data, uint32_t size,
               uint32_t* count);

// GetFileTime's last-write time, as a FILETIME (100-ns units since 1601).
bool GetFileLastWriteTime(NativeFile file, uint64_t* filetime);

// GetFileAttributesW, not following a final symbolic link;
// kInvalidFileAttributes on failure.
uint32_t GetFileAttributes(const std::string& path);

// The size _wstat64 gives (following links).
bool GetFileSizeByPath(const std::string& path, uint64_t* size);

// DeleteFileW (not a directory: 5), RemoveDirectoryW (an empty directory, or
// a symbolic link to one), CreateDirectoryW (183 when something is there).
bool DeleteFile(const std::string& path);
bool RemoveDirectory(const std::string& path);
bool CreateDirectory(const std::string& path);

// One entry of a search.
struct FindData {
  uint32_t attributes = 0;
  uint32_t reparse_tag = 0;  // dwReserved0
  uint64_t size = 0;
  uint64_t last_write_time = 0;  // FILETIME
  std::string name;              // no directory part
};

class DirectorySearch;
using SearchHandle = DirectorySearch*;

// FindFirstFileExW. A pattern whose last component is "*" lists the
// directory before it, "." and ".." included, in the system's order; any
// other pattern names one entry. Null on failure (2 or 3).
SearchHandle FindFirstFile(const std::string& pattern, FindData* data);
// FindNextFileW: false with kErrorNoMoreFiles at the end.
bool FindNextFile(SearchHandle search, FindData* data);
// FindClose.
bool FindClose(SearchHandle search);

}  // namespace platform

#endif  // PLATFORM_FILE_H_
