/*
 * Removal happens in reset, which the destructor calls with an empty path; release clears the held
 * path, so that call then removes nothing.
 */
#include "faultwell/util/file/file_remover.h"

#include <utility>

#include "faultwell/util/file/filesystem.h"
#include "mini_petrine/base/logging.h"

namespace faultwell {

FileRemover::~FileRemover() { reset(); }

void FileRemover::reset(const base::FilePath& path) {
  // Taking the held path again would delete the very file about to be held.
  CHECK(path.empty() || path != path_);
  if (!path_.empty()) LoggingRemoveFile(path_);
  path_ = path;
}

base::FilePath FileRemover::release() {
  return std::exchange(path_, base::FilePath());
}

}  // namespace faultwell
