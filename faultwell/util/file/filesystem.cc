/*
 * Answers questions about paths and removes entries through the platform's file calls, turning
 * each base::FilePath into UTF-8 first. IsDirectory and IsRegularFile read the same attribute
 * bits, and the size routines build on them, so their treatment of links carries over. The removal
 * routines differ on links: LoggingRemoveFile accepts a link to a directory, while
 * LoggingRemoveDirectory refuses a symbolic link, and the two share LoggingRemoveDirectoryImpl.
 */
#include "faultwell/util/file/filesystem.h"

#include "faultwell/util/file/directory_reader.h"
#include "faultwell/util/file/scoped_handle.h"
#include "mini_petrine/base/logging.h"
#include "mini_petrine/base/utf_string_conversions.h"
#include "platform/file.h"

namespace faultwell {
namespace {

std::string Utf8(const base::FilePath& path) {
  return base::UTF16ToUTF8(path.value());
}

// GetFileAttributesW with its message; kInvalidFileAttributes on failure.
uint32_t LoggingGetFileAttributes(const base::FilePath& path) {
  const uint32_t attributes = platform::GetFileAttributes(Utf8(path));
  if (attributes == platform::kInvalidFileAttributes) {
    PLOG(ERROR) << "GetFileAttributes " << path;
  }
  return attributes;
}

}  // namespace

// 10,000,000 units make a second, and 11,644,473,600 seconds lie between the two epochs. For
// 125911584000000001 the quotient 12591158400 gives 946684800 seconds, and the remainder 1 gives
// 100 ns.
timespec FiletimeToTimespec(uint64_t filetime) {
  timespec result;
  result.tv_sec = static_cast<time_t>(filetime / 10000000 - 11644473600ll);
  result.tv_nsec = static_cast<long>((filetime % 10000000) * 100);
  return result;
}

bool FileModificationTime(const base::FilePath& path, timespec* mtime) {
  uint32_t flags = platform::kFlagOpenReparsePoint;
  // CreateFile opens a directory, or a link to one, only with backup semantics.
  if (IsDirectory(path, true)) flags |= platform::kFlagBackupSemantics;
  ScopedFileHANDLE file(platform::CreateFile(Utf8(path), platform::kGenericRead,
                                             platform::kOpenExisting, flags));
  if (!file.is_valid()) {
    PLOG(ERROR) << "CreateFile " << path;
    return false;
  }
  uint64_t filetime;
  if (!platform::GetFileLastWriteTime(file.get(), &filetime)) {
    PLOG(ERROR) << "GetFileTime " << path;
    return false;
  }
  *mtime = FiletimeToTimespec(filetime);
  return true;
}

bool IsDirectory(const base::FilePath& path, bool allow_symlinks) {
  const uint32_t attributes = LoggingGetFileAttributes(path);
  if (attributes == platform::kInvalidFileAttributes) return false;
  // A link to a directory carries both bits, so the reparse bit is tested first; otherwise the
  // link would pass as a directory.
  if (!allow_symlinks && (attributes & platform::kAttributeReparsePoint)) {
    return false;
  }
  return (attributes & platform::kAttributeDirectory) != 0;
}

bool IsRegularFile(const base::FilePath& path) {
  const uint32_t attributes = LoggingGetFileAttributes(path);
  if (attributes == platform::kInvalidFileAttributes) return false;
  return (attributes & (platform::kAttributeDirectory |
                        platform::kAttributeReparsePoint)) == 0;
}

bool LoggingRemoveFile(const base::FilePath& path) {
  // Read without logging: if this fails, DeleteFile below is still tried and reports the error.
  const uint32_t attributes = platform::GetFileAttributes(Utf8(path));
  const uint32_t directory_link =
      platform::kAttributeDirectory | platform::kAttributeReparsePoint;
  // Both bits must be set. A link to a directory needs RemoveDirectory, while a plain directory
  // goes on to DeleteFile, which refuses it.
  if (attributes != platform::kInvalidFileAttributes &&
      (attributes & directory_link) == directory_link) {
    return LoggingRemoveDirectoryImpl(path);
  }
  if (!platform::DeleteFile(Utf8(path))) {
    PLOG(ERROR) << "DeleteFile " << path;
    return false;
  }
  return true;
}

bool LoggingRemoveDirectoryImpl(const base::FilePath& path) {
  if (!platform::RemoveDirectory(Utf8(path))) {
    PLOG(ERROR) << "RemoveDirectory " << path;
    return false;
  }
  return true;
}

bool LoggingRemoveDirectory(const base::FilePath& path) {
  if (IsSymbolicLink(path)) {
    LOG(ERROR) << "Not a directory " << path;
    return false;
  }
  return LoggingRemoveDirectoryImpl(path);
}

bool IsSymbolicLink(const base::FilePath& path) {
  platform::FindData data;
  ScopedSearchHANDLE search(platform::FindFirstFile(Utf8(path), &data));
  if (!search.is_valid()) {
    PLOG(ERROR) << "FindFirstFileEx " << path;
    return false;
  }
  search.reset();
  // The tag counts only on a reparse point, and other kinds of reparse point are not symbolic
  // links.
  return (data.attributes & platform::kAttributeReparsePoint) &&
         data.reparse_tag == platform::kReparseTagSymlink;
}

uint64_t GetFileSize(const base::FilePath& path) {
  if (!IsRegularFile(path)) return 0;
  uint64_t size;
  if (!platform::GetFileSizeByPath(Utf8(path), &size)) {
    PLOG(ERROR) << "stat " << path;
    return 0;
  }
  return size;
}

uint64_t DirectorySize(const base::FilePath& path) {
  if (!IsDirectory(path, false)) return 0;
  DirectoryReader reader;
  if (!reader.Open(path)) return 0;
  uint64_t total = 0;
  base::FilePath name;
  while (reader.NextFile(&name) == DirectoryReader::Result::kSuccess) {
    const base::FilePath child = path.Append(name);
    // A link to a directory fails this test and goes to GetFileSize, which gives 0 for it, so a
    // link back up the tree cannot cause endless recursion.
    if (IsDirectory(child, false)) {
      total += DirectorySize(child);
    } else {
      total += GetFileSize(child);
    }
  }
  return total;
}

}  // namespace faultwell
