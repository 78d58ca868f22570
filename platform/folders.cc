/*
 * Finds per-user folders from the environment and creates directory trees. Both lookups accept an
 * environment value only if IsAbsolute does, trim its trailing slashes and convert it to UTF-16,
 * where an empty result means failure. CreateDirectoryTree converts the other way and calls mkdir
 * from the root downwards, turning system errors into the header's numbers through ErrorFromErrno.
 */
#include "platform/folders.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <optional>

#include "platform/env.h"
#include "platform/utf16.h"

namespace platform {
namespace {

bool IsAbsolute(const std::optional<std::string>& value) {
  return value.has_value() && !value->empty() && (*value)[0] == '/' &&
         value->find('\0') == std::string::npos;
}

std::u16string ToUtf16OrEmpty(const std::string& text) {
  std::optional<std::u16string> wide = Utf8ToUtf16Strict(text);
  return wide.has_value() ? *wide : std::u16string();
}

// Stops at one character so the root survives: "/data//" becomes "/data", but "///" becomes "/".
void StripTrailingSlashes(std::string* text) {
  while (text->size() > 1 && text->back() == '/') text->pop_back();
}

uint32_t ErrorFromErrno(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
    case EROFS:
      return kFolderErrorAccessDenied;
    case ENOTDIR:
    case ENOENT:
    case ELOOP:
      return kFolderErrorPathNotFound;
    case ENAMETOOLONG:
      return kFolderErrorFilenameTooLong;
    case ENOSPC:
    case EDQUOT:
      return kFolderErrorDiskFull;
    default:
      return kFolderErrorIoDevice;
  }
}

}  // namespace

int32_t GetLocalAppDataFolder(std::u16string* path) {
  path->clear();
  std::optional<std::string> folder;
  std::optional<std::string> xdg = GetEnvironmentVariable("XDG_DATA_HOME");
  if (IsAbsolute(xdg)) {
    folder = *xdg;
  } else {
    std::optional<std::string> home = GetEnvironmentVariable("HOME");
    if (IsAbsolute(home)) {
      StripTrailingSlashes(&*home);
      // A root home is replaced by nothing, giving "/.local/share" and not "//.local/share".
      folder = (*home == "/" ? std::string() : *home) + "/.local/share";
    }
  }
  if (!folder.has_value()) return kFolderNotFound;
  StripTrailingSlashes(&*folder);
  std::u16string wide = ToUtf16OrEmpty(*folder);
  // An absolute value that is not valid UTF-8 ends here; there is no second try with HOME.
  if (wide.empty()) return kFolderNotFound;
  *path = std::move(wide);
  return kFolderOk;
}

uint32_t GetTempFolder(uint32_t max_units, std::u16string* path) {
  path->clear();
  std::optional<std::string> tmpdir = GetEnvironmentVariable("TMPDIR");
  std::string folder = IsAbsolute(tmpdir) ? *tmpdir : std::string("/tmp");
  StripTrailingSlashes(&folder);
  if (folder != "/") folder += '/';
  std::u16string wide = ToUtf16OrEmpty(folder);
  if (wide.empty() || wide.size() + 1 > max_units) return 0;
  *path = std::move(wide);
  return static_cast<uint32_t>(path->size());
}

uint32_t CreateDirectoryTree(std::u16string_view path) {
  std::optional<std::string> narrow = Utf16ToUtf8Strict(path);
  if (!narrow.has_value()) return kFolderErrorInvalidName;
  const std::string& text = *narrow;
  if (text.empty() || text[0] != '/' || text.find('\0') != std::string::npos) {
    return kFolderErrorBadPathname;
  }
  // Walk the components from the root; each prefix that ends at a separator
  // (or at the end) is made when missing.
  bool created_last = false;
  size_t pos = 1;
  while (pos <= text.size()) {
    size_t next = text.find('/', pos);
    if (next == std::string::npos) next = text.size();
    // An empty component, as between the slashes of "/a//b", is skipped.
    if (next > pos) {
      const std::string prefix = text.substr(0, next);
      // Trailing slashes do not count as a further component: in "/a/b//", "b" is the last one.
      const bool last = text.find_first_not_of('/', next) == std::string::npos;
      if (mkdir(prefix.c_str(), 0700) == 0) {
        created_last = last;
      } else if (errno == EEXIST) {
        // stat follows links, so a symbolic link to a directory is accepted as a component.
        struct stat st;
        if (stat(prefix.c_str(), &st) != 0) return ErrorFromErrno(errno);
        if (!S_ISDIR(st.st_mode)) {
          return last ? kFolderErrorDirectory : kFolderErrorPathNotFound;
        }
        created_last = false;
      } else {
        return ErrorFromErrno(errno);
      }
      if (last) break;
    }
    pos = next + 1;
  }
  // Only the last component decides the result. For "/" the loop creates nothing, so the answer is
  // 183. Directories made before a failure stay in place.
  return created_last ? 0 : kFolderErrorAlreadyExists;
}

}  // namespace platform
