// File attributes and times, and removal of files and directories.
//
// Paths are base::FilePath; messages name them in UTF-8. Every routine
// reports failure in its result after one ERROR line with the system error.
// A symbolic link is a reparse point: IsRegularFile is false for it, and
// IsDirectory counts it only when asked to.
#ifndef FAULTWELL_UTIL_FILE_FILESYSTEM_H_
#define FAULTWELL_UTIL_FILE_FILESYSTEM_H_

#include <stdint.h>
#include <time.h>

#include "mini_petrine/base/file_path.h"

namespace faultwell {

// The last-write time of the entry itself (a link is not followed).
bool FileModificationTime(const base::FilePath& path, timespec* mtime);

// A directory, or with allow_symlinks also a link to one.
bool IsDirectory(const base::FilePath& path, bool allow_symlinks);

// Neither a directory nor a reparse point.
bool IsRegularFile(const base::FilePath& path);

// Removes a file, or a link to a directory.
bool LoggingRemoveFile(const base::FilePath& path);

// Removes an empty directory; a symbolic link is refused ("Not a directory").
bool LoggingRemoveDirectory(const base::FilePath& path);
bool LoggingRemoveDirectoryImpl(const base::FilePath& path);

bool IsSymbolicLink(const base::FilePath& path);

// The size of a regular file; 0 for anything else or on failure.
uint64_t GetFileSize(const base::FilePath& path);

// The sizes of every regular file below a directory (links not descended).
uint64_t DirectorySize(const base::FilePath& path);

// A FILETIME (100-ns units since 1601-01-01) as seconds and nanoseconds since
// 1970-01-01 UTC.
timespec FiletimeToTimespec(uint64_t filetime);

}  // namespace faultwell

#endif  // FAULTWELL_UTIL_FILE_FILESYSTEM_H_
