// Lists the entries of one directory by name, "." and ".." left out.
//
//   DirectoryReader reader;
//   if (reader.Open(dir)) {
//     base::FilePath name;
//     while (reader.NextFile(&name) == DirectoryReader::Result::kSuccess) ...
//   }
//
// Names come without the directory; the order is the system's.
#ifndef FAULTWELL_UTIL_FILE_DIRECTORY_READER_H_
#define FAULTWELL_UTIL_FILE_DIRECTORY_READER_H_

#include "faultwell/util/file/scoped_handle.h"
#include "mini_petrine/base/file_path.h"
#include "platform/file.h"

namespace faultwell {

class DirectoryReader {
 public:
  enum class Result : int { kError = -1, kSuccess = 0, kNoMoreFiles = 1 };

  DirectoryReader() = default;
  DirectoryReader(const DirectoryReader&) = delete;
  DirectoryReader& operator=(const DirectoryReader&) = delete;

  // Starts a listing; a listing already open is closed first. An empty path
  // logs "Empty directory path".
  bool Open(const base::FilePath& path);

  // The next entry's name; kNoMoreFiles at the end, kError (with its
  // message) when the system fails.
  Result NextFile(base::FilePath* name);

 private:
  platform::FindData find_data_;
  ScopedSearchHANDLE handle_;
  bool first_entry_unread_ = false;
};

}  // namespace faultwell

#endif  // FAULTWELL_UTIL_FILE_DIRECTORY_READER_H_
