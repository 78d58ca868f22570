// Anything with a position that can be moved.
#ifndef FAULTWELL_UTIL_FILE_FILE_SEEKER_H_
#define FAULTWELL_UTIL_FILE_FILE_SEEKER_H_

#include "faultwell/util/file/file_io.h"

namespace faultwell {

class FileSeekerInterface {
 public:
  virtual ~FileSeekerInterface() = default;
  // whence 0, 1, 2: from the start, the current position, the end. The new
  // position, or -1.
  virtual FileOffset Seek(FileOffset offset, int whence) = 0;
};

}  // namespace faultwell

#endif  // FAULTWELL_UTIL_FILE_FILE_SEEKER_H_
