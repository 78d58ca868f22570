// Writers over a file handle: a borrowing one and one that owns its file.
#ifndef FAULTWELL_UTIL_FILE_FILE_WRITER_H_
#define FAULTWELL_UTIL_FILE_FILE_WRITER_H_

#include <stddef.h>

#include <vector>

#include "faultwell/util/file/file_io.h"
#include "faultwell/util/file/file_seeker.h"
#include "faultwell/util/file/scoped_handle.h"
#include "mini_petrine/base/file_path.h"

namespace faultwell {

struct WritableIoVec {
  const void* iov_base;
  size_t iov_len;
};

class FileWriterInterface : public virtual FileSeekerInterface {
 public:
  ~FileWriterInterface() override = default;
  // Everything or false (logged).
  virtual bool Write(const void* data, size_t size) = 0;
  // Each element in order, stopping at the first that fails; an empty list
  // is refused.
  virtual bool WriteIoVec(std::vector<WritableIoVec>* iovecs) = 0;
};

// Writes a handle it does not own.
class WeakFileHandleFileWriter : public FileWriterInterface {
 public:
  explicit WeakFileHandleFileWriter(FileHandle file) : file_(file) {}
  WeakFileHandleFileWriter(const WeakFileHandleFileWriter&) = delete;
  WeakFileHandleFileWriter& operator=(const WeakFileHandleFileWriter&) = delete;
  ~WeakFileHandleFileWriter() override = default;

  bool Write(const void* data, size_t size) override;
  bool WriteIoVec(std::vector<WritableIoVec>* iovecs) override;
  FileOffset Seek(FileOffset offset, int whence) override;

  void set_file_handle(FileHandle file) { file_ = file; }

 private:
  FileHandle file_;
};

// Owns the file it writes; closed on Close or destruction.
class FileWriter : public FileWriterInterface {
 public:
  FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  ~FileWriter() override;

  // Opening a second file on the same writer is a programming error.
  bool Open(const base::FilePath& path, FileWriteMode write_mode,
            FilePermissions permissions);
  // Closing without an open file is a programming error.
  void Close();

  bool Write(const void* data, size_t size) override;
  bool WriteIoVec(std::vector<WritableIoVec>* iovecs) override;
  FileOffset Seek(FileOffset offset, int whence) override;

 private:
  ScopedFileHANDLE file_;
  WeakFileHandleFileWriter weak_file_handle_file_writer_;
};

}  // namespace faultwell

#endif  // FAULTWELL_UTIL_FILE_FILE_WRITER_H_
