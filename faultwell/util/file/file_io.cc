/*
 * Wraps the platform's file calls so that failures come back as results, with a log line where the
 * caller wants one. The public open routines funnel into one helper that takes access, disposition
 * and a log flag. Reads are built in layers: ReadFile makes a single system call, FileIORead adds
 * the optional message, and the loops above it gather short transfers until the buffer is full,
 * the data ends or a read fails. Writes go through WriteAll, which repeats a one-shot Write until
 * nothing is left. Messages that carry the system error must be logged straight after the failing
 * call, before another call can replace that error.
 */
#include "faultwell/util/file/file_io.h"

#include <algorithm>

#include "mini_petrine/base/logging.h"
#include "mini_petrine/base/utf_string_conversions.h"
#include "platform/error_text.h"

namespace faultwell {
namespace {

// The width of the system's transfer counts, for the checks' texts.
using DWORD = uint32_t;

// Sizes are capped to this before being narrowed to 32 bits. Without the cap a 64-bit size of
// 0x100000000 would be cast to 0, and a read would then look like the end of the data.
constexpr size_t kMaxTransfer = 0xFFFFFFFFu;

uint32_t Disposition(FileWriteMode mode) {
  switch (mode) {
    case FileWriteMode::kOpenExisting:
      return platform::kOpenExisting;
    case FileWriteMode::kOpenOrCreate:
      return platform::kOpenAlways;
    case FileWriteMode::kCreateOrTruncate:
      return platform::kCreateAlways;
    case FileWriteMode::kCreateNew:
      return platform::kCreateNew;
  }
  return 0;  // refused by the system
}

FileHandle Open(const base::FilePath& path, uint32_t access,
                uint32_t disposition, bool log) {
  const FileHandle file = platform::CreateFile(base::UTF16ToUTF8(path.value()),
                                               access, disposition, 0);
  if (file == kInvalidFileHandle && log) {
    PLOG(ERROR) << "CreateFile " << path;
  }
  return file;
}

}  // namespace

FileHandle LoggingOpenFileForRead(const base::FilePath& path) {
  return Open(path, platform::kGenericRead, platform::kOpenExisting, true);
}

FileHandle LoggingOpenFileForWrite(const base::FilePath& path,
                                   FileWriteMode mode,
                                   FilePermissions permissions) {
  return Open(path, platform::kGenericWrite, Disposition(mode), true);
}

FileHandle LoggingOpenFileForReadAndWrite(const base::FilePath& path,
                                          FileWriteMode mode,
                                          FilePermissions permissions) {
  return Open(path, platform::kGenericRead | platform::kGenericWrite,
              Disposition(mode), true);
}

FileHandle OpenFileForReadAndWrite(const base::FilePath& path,
                                   FileWriteMode mode,
                                   FilePermissions permissions) {
  return Open(path, platform::kGenericRead | platform::kGenericWrite,
              Disposition(mode), false);
}

FileLockingResult LoggingLockFile(FileHandle file, FileLocking locking,
                                  FileLockingBlocking blocking) {
  if (platform::LockFile(file, locking == FileLocking::kExclusive,
                         blocking == FileLockingBlocking::kNonBlocking)) {
    return FileLockingResult::kSuccess;
  }
  // A lock held elsewhere is an expected outcome, so it is told apart by its error code and
  // returned without a log line. Other errors fall through to the message.
  if (platform::GetLastError() == platform::kErrorLockViolation) {
    return FileLockingResult::kWouldBlock;
  }
  PLOG(ERROR) << "LockFileEx";
  return FileLockingResult::kError;
}

bool LoggingUnlockFile(FileHandle file) {
  if (!platform::UnlockFile(file)) {
    PLOG(ERROR) << "UnlockFileEx";
    return false;
  }
  return true;
}

FileOffset LoggingSeekFile(FileHandle file, FileOffset offset, int whence) {
  int origin;
  switch (whence) {
    case 0:
      origin = platform::kFileBegin;
      break;
    case 1:
      origin = platform::kFileCurrent;
      break;
    case 2:
      origin = platform::kFileEnd;
      break;
    default:
      // Ends the process: a whence outside 0..2 is a caller's mistake, not a runtime failure.
      NOTREACHED();
  }
  int64_t position;
  if (!platform::SeekFile(file, offset, origin, &position)) {
    PLOG(ERROR) << "SetFilePointerEx";
    return -1;
  }
  return position;
}

bool LoggingTruncateFile(FileHandle file) {
  // SetEndOfFile cuts the file at the current position, so the position must be 0 first; otherwise
  // the bytes before it would survive. Comparing with 0 also catches the -1 of a failed seek,
  // which has already been logged. Afterwards the handle stands at the start.
  if (LoggingSeekFile(file, 0, 0) != 0) return false;
  if (!platform::SetEndOfFile(file)) {
    PLOG(ERROR) << "SetEndOfFile";
    return false;
  }
  return true;
}

bool LoggingCloseFile(FileHandle file) {
  if (!platform::CloseFile(file)) {
    PLOG(ERROR) << "CloseHandle";
    return false;
  }
  return true;
}

void CheckedCloseFile(FileHandle file) { CHECK(LoggingCloseFile(file)); }

namespace internal {

FileOperationResult NativeWriteFile(FileHandle file, const void* data,
                                    size_t size) {
  const DWORD request = static_cast<DWORD>(std::min(size, kMaxTransfer));
  DWORD bytes_written;
  if (!platform::WriteFile(file, data, request, &bytes_written)) return -1;
  CHECK_NE(bytes_written, static_cast<DWORD>(-1));
  return bytes_written;
}

bool WriteAllInternal::WriteAll(const void* data, size_t size) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    // Write may take less than it was offered. With 10 bytes and a first write of 4, next moves on
    // by 4 and the second call is offered the remaining 6. A size of 0 makes no call and succeeds.
    const FileOperationResult written = Write(next, size);
    // A write that moves nothing would repeat for ever.
    if (written <= 0) return false;
    next += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

bool ReadExactly(ReadFunction read, FileHandle file, bool can_log, void* buffer,
                 size_t size) {
  char* next = static_cast<char*>(buffer);
  size_t total = 0;
  while (total < size) {
    const FileOperationResult got =
        read(file, can_log, next + total, size - total);
    // No message here: the read function was given can_log and reports its own failure.
    if (got < 0) return false;
    if (got == 0) break;
    total += static_cast<size_t>(got);
  }
  // Reached with a short total when the data ended early: a 20-byte file asked for 40 bytes gives
  // "expected 40, observed 20".
  if (total < size) {
    LOG_IF(ERROR, can_log) << "ReadExactly: expected " << size << ", observed "
                           << total;
    return false;
  }
  return true;
}

}  // namespace internal

FileOperationResult ReadFile(FileHandle file, void* buffer, size_t size) {
  const DWORD request = static_cast<DWORD>(std::min(size, kMaxTransfer));
  DWORD bytes_read;
  if (!platform::ReadFile(file, buffer, request, &bytes_read)) {
    // A pipe whose writer has closed reports an error where a file would report 0 bytes; turning
    // it into 0 lets the loops treat both as the end.
    return platform::GetLastError() == platform::kErrorBrokenPipe ? 0 : -1;
  }
  CHECK_NE(bytes_read, static_cast<DWORD>(-1));
  // Zero bytes end the data for every kind of file: repeating the read on a
  // pipe whose writer is gone would spin.
  return bytes_read;
}

FileOperationResult FileIORead(FileHandle file, bool can_log, void* buffer,
                               size_t size) {
  const FileOperationResult got = ReadFile(file, buffer, size);
  if (got < 0) {
    if (can_log) PLOG(ERROR) << "ReadFile";
    return -1;
  }
  return got;
}

bool LoggingReadFully(FileHandle file, void* buffer, size_t size) {
  return internal::ReadExactly(&FileIORead, file, true, buffer, size);
}

namespace {

// Differs from ReadExactly in that early end of data is a success with a smaller total. A failed
// read gives -1 even when earlier reads brought bytes in; their count is lost, though they are
// already in the buffer.
FileOperationResult ReadUpTo(FileHandle file, bool can_log, void* buffer,
                             size_t size) {
  char* next = static_cast<char*>(buffer);
  size_t total = 0;
  while (total < size) {
    const FileOperationResult got =
        FileIORead(file, can_log, next + total, size - total);
    if (got < 0) return -1;
    if (got == 0) break;
    total += static_cast<size_t>(got);
  }
  return static_cast<FileOperationResult>(total);
}

}  // namespace

FileOperationResult ReadFileUpTo(FileHandle file, void* buffer, size_t size) {
  return ReadUpTo(file, false, buffer, size);
}

FileOperationResult LoggingReadFileUpTo(FileHandle file, void* buffer,
                                        size_t size) {
  return ReadUpTo(file, true, buffer, size);
}

FileOperationResult FileIOWriteAll::Write(const void* data, size_t size) {
  return internal::NativeWriteFile(file_, data, size);
}

bool LoggingWriteFile(FileHandle file, const void* data, size_t size) {
  FileIOWriteAll writer(file);
  if (!writer.WriteAll(data, size)) {
    // Logged once for the whole request, however many partial writes came before.
    PLOG(ERROR) << "WriteFile";
    return false;
  }
  return true;
}

}  // namespace faultwell
