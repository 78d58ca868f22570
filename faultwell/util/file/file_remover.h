// FileRemover: removes the file it holds when destroyed or given another
// path, unless the path was released first. A report being written holds its
// files this way, so a write that never completes leaves nothing behind.
#ifndef FAULTWELL_UTIL_FILE_FILE_REMOVER_H_
#define FAULTWELL_UTIL_FILE_FILE_REMOVER_H_

#include "mini_petrine/base/file_path.h"

namespace faultwell {

class FileRemover {
 public:
  FileRemover() = default;
  explicit FileRemover(const base::FilePath& path) : path_(path) {}
  FileRemover(const FileRemover&) = delete;
  FileRemover& operator=(const FileRemover&) = delete;
  ~FileRemover();

  // Removes the file held (with LoggingRemoveFile), then holds `path`.
  // Giving it the path it already holds is a programming error.
  void reset(const base::FilePath& path = base::FilePath());

  // Hands the path out; nothing will be removed.
  base::FilePath release();

  const base::FilePath& get() const { return path_; }

 private:
  base::FilePath path_;
};

}  // namespace faultwell

#endif  // FAULTWELL_UTIL_FILE_FILE_REMOVER_H_
