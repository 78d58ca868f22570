// Readers over a file handle: a borrowing one and one that owns its file.
#ifndef FAULTWELL_UTIL_FILE_FILE_READER_H_
#define FAULTWELL_UTIL_FILE_FILE_READER_H_

#include <stddef.h>

#include "faultwell/util/file/file_io.h"
#include "faultwell/util/file/file_seeker.h"
#include "faultwell/util/file/scoped_handle.h"
#include "mini_petrine/base/file_path.h"

namespace faultwell {

class FileReaderInterface : public virtual FileSeekerInterface {
 public:
  ~FileReaderInterface() override = default;
  // A positive count, 0 at the end of data, -1 (logged) on failure.
  virtual FileOperationResult Read(void* data, size_t size) = 0;
};

// Reads a handle it does not own.
class WeakFileHandleFileReader : public FileReaderInterface {
 public:
  explicit WeakFileHandleFileReader(FileHandle file) : file_(file) {}
  WeakFileHandleFileReader(const WeakFileHandleFileReader&) = delete;
  WeakFileHandleFileReader& operator=(const WeakFileHandleFileReader&) = delete;
  ~WeakFileHandleFileReader() override = default;

  FileOperationResult Read(void* data, size_t size) override;
  FileOffset Seek(FileOffset offset, int whence) override;

  void set_file_handle(FileHandle file) { file_ = file; }

 private:
  FileHandle file_;
};

// Owns the file it reads; closed on destruction.
class FileReader : public FileReaderInterface {
 public:
  FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader() override;

  // Opening a second file on the same reader is a programming error.
  bool Open(const base::FilePath& path);

  FileOperationResult Read(void* data, size_t size) override;
  FileOffset Seek(FileOffset offset, int whence) override;

 private:
  ScopedFileHANDLE file_;
  WeakFileHandleFileReader weak_file_handle_file_reader_;
};

}  // namespace faultwell

#endif  // FAULTWELL_UTIL_FILE_FILE_READER_H_
