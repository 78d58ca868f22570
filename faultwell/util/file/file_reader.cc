/*
 * Gives file handles a read and seek interface. FileReader owns the file and passes its calls to a
 * borrowing reader, which logs failed reads; Open must succeed before those calls can work.
 */
#include "faultwell/util/file/file_reader.h"

#include <limits>

#include "mini_petrine/base/logging.h"

namespace faultwell {

FileOperationResult WeakFileHandleFileReader::Read(void* data, size_t size) {
  // The count comes back in a signed 64-bit result, so a larger size ends the process.
  CHECK_LE(size, static_cast<uint64_t>(
                     std::numeric_limits<FileOperationResult>::max()));
  const FileOperationResult got = ReadFile(file_, data, size);
  if (got < 0) {
    PLOG(ERROR) << "ReadFile";
    return -1;
  }
  return got;
}

FileOffset WeakFileHandleFileReader::Seek(FileOffset offset, int whence) {
  return LoggingSeekFile(file_, offset, whence);
}

FileReader::FileReader()
    : file_(), weak_file_handle_file_reader_(kInvalidFileHandle) {}

FileReader::~FileReader() = default;

bool FileReader::Open(const base::FilePath& path) {
  CHECK(!file_.is_valid());
  file_.reset(LoggingOpenFileForRead(path));
  // The borrowing reader then keeps its invalid handle, and Open may be tried again.
  if (!file_.is_valid()) return false;
  weak_file_handle_file_reader_.set_file_handle(file_.get());
  return true;
}

FileOperationResult FileReader::Read(void* data, size_t size) {
  return weak_file_handle_file_reader_.Read(data, size);
}

FileOffset FileReader::Seek(FileOffset offset, int whence) {
  return weak_file_handle_file_reader_.Seek(offset, whence);
}

}  // namespace faultwell
