/*
 * Implements both writers over one set of calls: FileWriter opens and closes the file and forwards
 * its writes and seeks to a borrowing writer that is given the same handle. Open must succeed
 * before anything is written, and after Close the same object can open another file.
 */
#include "faultwell/util/file/file_writer.h"

#include "mini_petrine/base/logging.h"

namespace faultwell {

bool WeakFileHandleFileWriter::Write(const void* data, size_t size) {
  return LoggingWriteFile(file_, data, size);
}

bool WeakFileHandleFileWriter::WriteIoVec(std::vector<WritableIoVec>* iovecs) {
  if (iovecs == nullptr || iovecs->empty()) {
    LOG(ERROR) << "WriteIoVec(): no iovecs";
    return false;
  }
  bool result = false;
  for (const WritableIoVec& iov : *iovecs) {
    // Elements before a failing one stay written; nothing is rolled back.
    result = Write(iov.iov_base, iov.iov_len);
    if (!result) break;
  }
  return result;
}

FileOffset WeakFileHandleFileWriter::Seek(FileOffset offset, int whence) {
  return LoggingSeekFile(file_, offset, whence);
}

FileWriter::FileWriter()
    : file_(), weak_file_handle_file_writer_(kInvalidFileHandle) {}

FileWriter::~FileWriter() = default;

bool FileWriter::Open(const base::FilePath& path, FileWriteMode write_mode,
                      FilePermissions permissions) {
  CHECK(!file_.is_valid());
  file_.reset(LoggingOpenFileForWrite(path, write_mode, permissions));
  // A failed open leaves file_ empty, so Open may be tried again.
  if (!file_.is_valid()) return false;
  weak_file_handle_file_writer_.set_file_handle(file_.get());
  return true;
}

void FileWriter::Close() {
  CHECK(file_.is_valid());
  // The borrowed copy is dropped before the close, so the inner writer never keeps a handle that
  // has been closed.
  weak_file_handle_file_writer_.set_file_handle(kInvalidFileHandle);
  file_.reset();
}

bool FileWriter::Write(const void* data, size_t size) {
  return weak_file_handle_file_writer_.Write(data, size);
}

bool FileWriter::WriteIoVec(std::vector<WritableIoVec>* iovecs) {
  return weak_file_handle_file_writer_.WriteIoVec(iovecs);
}

FileOffset FileWriter::Seek(FileOffset offset, int whence) {
  return weak_file_handle_file_writer_.Seek(offset, whence);
}

}  // namespace faultwell
