/*
 * Lists a directory's entries one by one through a find-first/find-next search. Opening the search
 * already fetches an entry into find_data_, so a flag tells NextFile to hand that one out before
 * advancing.
 */
#include "faultwell/util/file/directory_reader.h"

#include "mini_petrine/base/logging.h"
#include "mini_petrine/base/utf_string_conversions.h"
#include "platform/error_text.h"

namespace faultwell {

bool DirectoryReader::Open(const base::FilePath& path) {
  if (path.empty()) {
    LOG(ERROR) << "Empty directory path";
    return false;
  }
  // A failed search leaves no valid handle, so NextFile then reports kError; an empty path returns
  // earlier and leaves any previous listing as it was.
  handle_.reset();
  first_entry_unread_ = false;
  const std::string pattern =
      base::UTF16ToUTF8(path.Append(std::u16string(u"*")).value());
  handle_.reset(platform::FindFirstFile(pattern, &find_data_));
  if (!handle_.is_valid()) {
    PLOG(ERROR) << "FindFirstFile";
    return false;
  }
  first_entry_unread_ = true;
  return true;
}

DirectoryReader::Result DirectoryReader::NextFile(base::FilePath* name) {
  if (!handle_.is_valid()) return Result::kError;
  for (;;) {
    if (first_entry_unread_) {
      first_entry_unread_ = false;
    } else if (!platform::FindNextFile(handle_.get(), &find_data_)) {
      if (platform::GetLastError() == platform::kErrorNoMoreFiles) {
        return Result::kNoMoreFiles;
      }
      PLOG(ERROR) << "FindNextFile";
      return Result::kError;
    }
    // The flag is already cleared here, so continuing advances the search: with ".", ".." and "a",
    // one call returns "a".
    if (find_data_.name == "." || find_data_.name == "..") continue;
    *name = base::FilePath(base::UTF8ToUTF16(find_data_.name));
    return Result::kSuccess;
  }
}

}  // namespace faultwell
