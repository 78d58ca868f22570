// The crash kit's file handles and the routines that open, lock, seek,
// truncate, read, write and close them.
//
// Every routine whose name starts with Logging writes one ERROR line through
// the kit's logging when it fails (with the system error text where the
// system refused), and reports the failure in its result; nothing throws.
// OpenFileForReadAndWrite, internal::NativeWriteFile, ReadFile and
// ReadFileUpTo stay silent. CheckedCloseFile ends the process when a close
// fails: a handle that cannot be closed is a programming error.
//
// Reads loop over short transfers; a read of 0 bytes ends the data for every
// kind of file (a pipe whose writer has gone included), so no loop spins.
// Whole-file locks belong to the handle (platform/file.h): a second handle on
// the same file, in this process or another, waits or gets kWouldBlock.
#ifndef FAULTWELL_UTIL_FILE_FILE_IO_H_
#define FAULTWELL_UTIL_FILE_FILE_IO_H_

#include <stddef.h>
#include <stdint.h>

#include "mini_petrine/base/file_path.h"
#include "platform/file.h"

namespace faultwell {

// A Windows HANDLE; kInvalidFileHandle means none.
using FileHandle = platform::NativeFile;
inline constexpr FileHandle kInvalidFileHandle = platform::kInvalidFile;

// A signed 64-bit position or offset.
using FileOffset = int64_t;

// A byte count: -1 failure, 0 end of data.
using FileOperationResult = int64_t;

enum class FileWriteMode : int {
  kOpenExisting = 0,
  kOpenOrCreate = 1,
  kCreateOrTruncate = 2,
  kCreateNew = 3,
};

// Accepted by the open routines and not used here: every file is created
// owner-only.
enum class FilePermissions : int {
  kOwnerOnly = 0,
  kWorldReadable = 1,
};

enum class FileLocking : int { kShared = 0, kExclusive = 1 };
enum class FileLockingBlocking : int { kBlocking = 0, kNonBlocking = 1 };
enum class FileLockingResult : int {
  kSuccess = 0,
  kWouldBlock = 1,
  kError = 2
};

// Opening. All give kInvalidFileHandle on failure; a mode outside 0..3 is
// refused by the system (invalid parameter).
FileHandle LoggingOpenFileForRead(const base::FilePath& path);
FileHandle LoggingOpenFileForWrite(const base::FilePath& path,
                                   FileWriteMode mode,
                                   FilePermissions permissions);
FileHandle LoggingOpenFileForReadAndWrite(const base::FilePath& path,
                                          FileWriteMode mode,
                                          FilePermissions permissions);
FileHandle OpenFileForReadAndWrite(const base::FilePath& path,
                                   FileWriteMode mode,
                                   FilePermissions permissions);

// Handle operations.
FileLockingResult LoggingLockFile(FileHandle file, FileLocking locking,
                                  FileLockingBlocking blocking);
bool LoggingUnlockFile(FileHandle file);
// whence 0, 1, 2: from the start, the current position, the end. The new
// position, or -1.
FileOffset LoggingSeekFile(FileHandle file, FileOffset offset, int whence);
// Empties the file.
bool LoggingTruncateFile(FileHandle file);
bool LoggingCloseFile(FileHandle file);
void CheckedCloseFile(FileHandle file);

namespace internal {

// One write of at most 0xFFFFFFFF bytes: the count written, or -1.
FileOperationResult NativeWriteFile(FileHandle file, const void* data,
                                    size_t size);

// Writes everything through the one-shot Write, which subclasses give.
class WriteAllInternal {
 public:
  bool WriteAll(const void* data, size_t size);

 protected:
  WriteAllInternal() = default;
  ~WriteAllInternal() = default;
  virtual FileOperationResult Write(const void* data, size_t size) = 0;
};

// Calls `read` on the unfilled rest of the buffer until `size` bytes are in,
// it gives 0 or it fails. Short data logs "ReadExactly: expected N, observed
// M" when can_log.
using ReadFunction = FileOperationResult (*)(FileHandle file, bool can_log,
                                             void* buffer, size_t size);
bool ReadExactly(ReadFunction read, FileHandle file, bool can_log, void* buffer,
                 size_t size);

}  // namespace internal

// Reads of at most 0xFFFFFFFF bytes: a positive count, 0 at the end of data,
// -1 on failure. A broken pipe is the end of data.
FileOperationResult ReadFile(FileHandle file, void* buffer, size_t size);
// ReadFile, logging a failure when can_log.
FileOperationResult FileIORead(FileHandle file, bool can_log, void* buffer,
                               size_t size);
// Exactly `size` bytes or false (with its message).
bool LoggingReadFully(FileHandle file, void* buffer, size_t size);
// Up to `size` bytes: the total, or -1 when any read failed.
FileOperationResult ReadFileUpTo(FileHandle file, void* buffer, size_t size);
FileOperationResult LoggingReadFileUpTo(FileHandle file, void* buffer,
                                        size_t size);
// Everything or false ("WriteFile" with the system error).
bool LoggingWriteFile(FileHandle file, const void* data, size_t size);

// WriteAllInternal over one handle.
class FileIOWriteAll final : public internal::WriteAllInternal {
 public:
  explicit FileIOWriteAll(FileHandle file) : file_(file) {}

 private:
  FileOperationResult Write(const void* data, size_t size) override;

  FileHandle file_;
};

}  // namespace faultwell

#endif  // FAULTWELL_UTIL_FILE_FILE_IO_H_
