// The user's local application-data folder, the temporary folder and the
// creation of directory trees, as the Windows shell gives them.
//
// Local application data (SHGetKnownFolderPath with FOLDERID_LocalAppData)
// is $XDG_DATA_HOME when that is an absolute path, else $HOME/.local/share
// ($HOME must be absolute). The temporary folder (GetTempPathW) is $TMPDIR
// when that is an absolute path, else /tmp, always with a trailing '/'.
// Neither folder is created by asking for it. Environment values go through
// platform/env, so a process with raised privileges sees none of them.
//
// CreateDirectoryTree (SHCreateDirectoryExW) makes every missing directory
// of an absolute path, each owner-only (0700), because these folders hold
// crash reports and annotations of the user. Results keep the Windows error
// numbers that callers compare and print:
//   0    created
//   183  ERROR_ALREADY_EXISTS: the path already is a directory
//   3    ERROR_PATH_NOT_FOUND: a component on the way is not a directory
//   5    ERROR_ACCESS_DENIED: no permission to create or search a component
//   161  ERROR_BAD_PATHNAME: empty or relative path, or a NUL inside it
//   123  ERROR_INVALID_NAME: the UTF-16 text is malformed
//   206  ERROR_FILENAME_EXCED_RANGE: a component or the path is too long
//   267  ERROR_DIRECTORY: the path names an existing non-directory (Windows
//        would report it as existing; a caller would then take a file for
//        its folder)
//   other failures: 1117 ERROR_IO_DEVICE, 112 ERROR_DISK_FULL
//
// Paths are UTF-16 (char16_t) text with '/' separators; they are converted
// to UTF-8 strictly before they reach the file system. Thread-safe.
#ifndef PLATFORM_FOLDERS_H_
#define PLATFORM_FOLDERS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

inline constexpr uint32_t kFolderErrorPathNotFound = 3;
inline constexpr uint32_t kFolderErrorAccessDenied = 5;
inline constexpr uint32_t kFolderErrorDiskFull = 112;
inline constexpr uint32_t kFolderErrorInvalidName = 123;
inline constexpr uint32_t kFolderErrorBadPathname = 161;
inline constexpr uint32_t kFolderErrorAlreadyExists = 183;
inline constexpr uint32_t kFolderErrorFilenameTooLong = 206;
inline constexpr uint32_t kFolderErrorDirectory = 267;
inline constexpr uint32_t kFolderErrorIoDevice = 1117;

// HRESULTs of the known-folder lookup.
inline constexpr int32_t kFolderOk = 0;
// E_FAIL: no usable environment value names the folder.
inline constexpr int32_t kFolderNotFound = static_cast<int32_t>(0x80004005u);

// Sets *path to the local application-data folder (no trailing separator)
// and returns kFolderOk, or returns kFolderNotFound and leaves *path empty.
int32_t GetLocalAppDataFolder(std::u16string* path);

// The temporary folder with its trailing '/', at most `max_units` UTF-16
// units including the terminating NUL the Windows call would write; returns
// the length without the NUL, or 0 (and empties *path) when the folder's
// name does not fit.
uint32_t GetTempFolder(uint32_t max_units, std::u16string* path);

// Creates every missing directory of `path`; the result numbers above.
uint32_t CreateDirectoryTree(std::u16string_view path);

}  // namespace platform

#endif  // PLATFORM_FOLDERS_H_
