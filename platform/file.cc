/*
 * Carries out Windows-style file calls on top of POSIX ones, with plain descriptors as file
 * handles. A failing call returns false, null or an invalid value after setting a Windows error
 * code, either translated from errno or chosen where a more exact one is known. Searches are heap
 * objects: FindFirstFile creates one and fills in the first entry, FindNextFile advances it and
 * FindClose frees it. Attributes and search results describe a symbolic link itself, with a
 * separate look at its target to tell whether it is a directory.
 */
#include "platform/file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/error_text.h"

namespace platform {

// A null dir marks a search for one name, whose only result FindFirstFile has already delivered.
// Otherwise the object owns the open stream until FindClose.
class DirectorySearch {
 public:
  // Single-entry searches hold no directory stream.
  DIR* dir = nullptr;
  std::string directory;
};

namespace {

// 134774 days of 86400 seconds.
constexpr uint64_t kSecondsFrom1601To1970 = 11644473600ull;

bool Fail(int error) {
  // Takes the error as an argument, so callers can save errno before clean-up that might change
  // it.
  SetLastErrorFromErrno(error);
  return false;
}

bool FailWith(uint32_t code) {
  SetLastError(code);
  return false;
}

uint64_t ToFiletime(const struct timespec& ts) {
  // Counts 100-nanosecond steps since 1601: 0 seconds and 500 nanoseconds give 116444736000000005.
  // A time before 1970 also works, as the unsigned sum wraps back: -1 second becomes 11644473599.
  return (static_cast<uint64_t>(ts.tv_sec) + kSecondsFrom1601To1970) *
             10000000ull +
         static_cast<uint64_t>(ts.tv_nsec) / 100;
}

// Attributes of what lstat found; `target_is_directory` for a link.
void FillFindData(const struct stat& st, bool target_is_directory,
                  FindData* data) {
  data->reparse_tag = 0;
  if (S_ISLNK(st.st_mode)) {
    data->attributes = kAttributeReparsePoint |
                       (target_is_directory ? kAttributeDirectory : 0);
    data->reparse_tag = kReparseTagSymlink;
  } else if (S_ISDIR(st.st_mode)) {
    data->attributes = kAttributeDirectory;
  } else {
    data->attributes = kAttributeNormal;
  }
  // Directories report 0; for a link this is the size of the link itself, not of its target.
  data->size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  data->last_write_time = ToFiletime(st.st_mtim);
}

bool LinkTargetIsDirectory(int dir_fd, const char* path) {
  struct stat target;
  // Flag 0 follows links, so a dangling link counts as not being a directory.
  return fstatat(dir_fd, path, &target, 0) == 0 && S_ISDIR(target.st_mode);
}

std::string LastComponent(const std::string& path) {
  const auto slash = path.find_last_of('/');
  // A path ending in a slash gives an empty component.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

NativeFile CreateFile(const std::string& path, uint32_t access,
                      uint32_t disposition, uint32_t flags) {
  int oflags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  switch (disposition) {
    case kCreateNew:
      // O_EXCL makes the call fail if the name exists, even as a dangling link.
      oflags |= O_CREAT | O_EXCL;
      break;
    case kCreateAlways:
      oflags |= O_CREAT | O_TRUNC;
      break;
    case kOpenExisting:
      break;
    case kOpenAlways:
      oflags |= O_CREAT;
      break;
    default:
      SetLastError(kErrorInvalidParameter);
      return kInvalidFile;
  }
  if (flags & kFlagOpenReparsePoint) {
    // The entry itself, link or not, for its attributes and times.
    oflags = O_CLOEXEC | O_PATH | O_NOFOLLOW;
    // O_PATH can neither create nor truncate, so only opening an existing entry makes sense here.
    if (disposition != kOpenExisting) {
      SetLastError(kErrorInvalidParameter);
      return kInvalidFile;
    }
  } else if ((access & kGenericRead) && (access & kGenericWrite)) {
    oflags |= O_RDWR;
  } else if (access & kGenericWrite) {
    oflags |= O_WRONLY;
  } else {
    // Also used when neither read nor write access is asked for, for example to query times.
    oflags |= O_RDONLY;
  }
  int fd;
  do {
    // New files are readable and writable by the owner only, less whatever the umask removes.
    fd = open(path.c_str(), oflags, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == EEXIST)
      SetLastError(kErrorFileExists);
    else
      SetLastErrorFromErrno(errno);
    return kInvalidFile;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    // Saved because close may overwrite errno.
    const int error = errno;
    close(fd);
    SetLastErrorFromErrno(error);
    return kInvalidFile;
  }
  // Linux opens a directory for reading without complaint, so the refusal has to be made here.
  if (S_ISDIR(st.st_mode) && !(flags & kFlagBackupSemantics)) {
    close(fd);
    SetLastError(kErrorAccessDenied);
    return kInvalidFile;
  }
  // An O_PATH descriptor does not accept F_SETFL.
  if (!(oflags & O_PATH)) {
    // O_NONBLOCK only kept the open from waiting for a FIFO's writer.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  return fd;
}

bool CloseFile(NativeFile file) {
  if (file < 0) return FailWith(kErrorInvalidHandle);
  // Linux releases the descriptor even when close reports EINTR.
  if (close(file) != 0 && errno != EINTR) return Fail(errno);
  return true;
}

bool LockFile(NativeFile file, bool exclusive, bool fail_immediately) {
  struct flock lock = {};
  lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end, however far the file grows
  // These locks belong to the open file description, not the process, so two separate opens in one
  // process conflict, while duplicated descriptors share a lock.
  const int command = fail_immediately ? F_OFD_SETLK : F_OFD_SETLKW;
  for (;;) {
    if (fcntl(file, command, &lock) == 0) return true;
    // A signal can interrupt the waiting form, which then starts again.
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) {
      return FailWith(kErrorLockViolation);
    }
    return Fail(errno);
  }
}

bool UnlockFile(NativeFile file) {
  // Zero start and length cover the whole file, the same range that LockFile takes.
  struct flock lock = {};
  lock.l_type = F_UNLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(file, F_OFD_SETLK, &lock) != 0) return Fail(errno);
  return true;
}

bool SeekFile(NativeFile file, int64_t distance, int origin,
              int64_t* new_position) {
  int whence;
  switch (origin) {
    case kFileBegin:
      whence = SEEK_SET;
      break;
    case kFileCurrent:
      whence = SEEK_CUR;
      break;
    case kFileEnd:
      whence = SEEK_END;
      break;
    default:
      return FailWith(kErrorInvalidParameter);
  }
  const off_t result = lseek(file, static_cast<off_t>(distance), whence);
  if (result < 0) {
    // The origin was checked above, so EINVAL points to a position out of range, such as moving by
    // -20 from position 10.
    if (errno == EINVAL) return FailWith(kErrorNegativeSeek);
    return Fail(errno);
  }
  if (new_position != nullptr) *new_position = result;
  return true;
}

bool SetEndOfFile(NativeFile file) {
  // Moving by 0 reads the position without changing it; the file is then cut there, or extended
  // with zeros if it is shorter.
  const off_t position = lseek(file, 0, SEEK_CUR);
  if (position < 0) return Fail(errno);
  int result;
  do {
    result = ftruncate(file, position);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return Fail(errno);
  return true;
}

bool ReadFile(NativeFile file, void* buffer, uint32_t size, uint32_t* count) {
  *count = 0;
  ssize_t got;
  do {
    // May return fewer bytes than asked for; success with a count of 0 for a non-zero size means
    // end of file.
    got = read(file, buffer, size);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return Fail(errno);
  *count = static_cast<uint32_t>(got);
  return true;
}

bool WriteFile(NativeFile file, const void* data, uint32_t size,
               uint32_t* count) {
  *count = 0;
  ssize_t put;
  do {
    // A short write is still a success, so callers must compare the count with the size.
    put = write(file, data, size);
  } while (put < 0 && errno == EINTR);
  if (put < 0) return Fail(errno);
  *count = static_cast<uint32_t>(put);
  return true;
}

bool GetFileLastWriteTime(NativeFile file, uint64_t* filetime) {
  struct stat st;
  if (fstat(file, &st) != 0) return Fail(errno);
  *filetime = ToFiletime(st.st_mtim);
  return true;
}

uint32_t GetFileAttributes(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    SetLastErrorFromErrno(errno);
    return kInvalidFileAttributes;
  }
  FindData data;
  FillFindData(
      st, S_ISLNK(st.st_mode) && LinkTargetIsDirectory(AT_FDCWD, path.c_str()),
      &data);
  return data.attributes;
}

bool GetFileSizeByPath(const std::string& path, uint64_t* size) {
  struct stat st;
  // Unlike GetFileAttributes, this follows links and gives the target's size.
  if (stat(path.c_str(), &st) != 0) return Fail(errno);
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool DeleteFile(const std::string& path) {
  if (unlink(path.c_str()) != 0) return Fail(errno);
  return true;
}

bool RemoveDirectory(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // A link to a directory is removed as the link; one to anything else is
    // not a directory.
    if (!LinkTargetIsDirectory(AT_FDCWD, path.c_str())) {
      return FailWith(kErrorDirectory);
    }
    // Only the link goes; the directory it points to and its contents are untouched.
    if (unlink(path.c_str()) != 0) return Fail(errno);
    return true;
  }
  if (rmdir(path.c_str()) != 0) {
    if (errno == ENOTDIR) return FailWith(kErrorDirectory);
    if (errno == EEXIST) return FailWith(kErrorDirNotEmpty);
    return Fail(errno);
  }
  return true;
}

bool CreateDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0) {
    if (errno == ENOENT) return FailWith(kErrorPathNotFound);
    return Fail(errno);
  }
  return true;
}

SearchHandle FindFirstFile(const std::string& pattern, FindData* data) {
  const std::string last = LastComponent(pattern);
  // Only a last component of exactly * lists a directory; anything else is looked up as a literal
  // name.
  if (last != "*") {
    struct stat st;
    if (pattern.empty() || lstat(pattern.c_str(), &st) != 0) {
      if (pattern.empty() || errno == ENOENT)
        SetLastError(kErrorFileNotFound);
      else
        SetLastErrorFromErrno(errno);
      return nullptr;
    }
    FillFindData(
        st,
        S_ISLNK(st.st_mode) && LinkTargetIsDirectory(AT_FDCWD, pattern.c_str()),
        data);
    data->name = last;
    return new DirectorySearch;
  }
  std::string directory = pattern.substr(0, pattern.size() - 1);
  if (directory.empty()) directory = ".";
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT)
      SetLastError(kErrorPathNotFound);
    else if (errno == ENOTDIR)
      SetLastError(kErrorDirectory);
    else
      SetLastErrorFromErrno(errno);
    return nullptr;
  }
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    // After a successful fdopendir the stream owns the descriptor, so it is closed by hand only on
    // this path.
    close(fd);
    SetLastErrorFromErrno(error);
    return nullptr;
  }
  auto* search = new DirectorySearch;
  search->dir = dir;
  search->directory = directory;
  if (!FindNextFile(search, data)) {
    // Even an empty directory lists "." and "..".
    FindClose(search);
    // Set after FindClose, so that this is the error the caller sees.
    SetLastError(kErrorFileNotFound);
    return nullptr;
  }
  return search;
}

bool FindNextFile(SearchHandle search, FindData* data) {
  if (search == nullptr) return FailWith(kErrorInvalidHandle);
  if (search->dir == nullptr) return FailWith(kErrorNoMoreFiles);
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* entry = readdir(search->dir);
    if (entry == nullptr) {
      if (errno != 0) return Fail(errno);
      return FailWith(kErrorNoMoreFiles);
    }
    struct stat st;
    // Names are resolved against the open directory, so a later change of working directory does
    // not affect the search.
    const int dir_fd = dirfd(search->dir);
    if (fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;  // removed since it was listed
    }
    FillFindData(
        st, S_ISLNK(st.st_mode) && LinkTargetIsDirectory(dir_fd, entry->d_name),
        data);
    data->name = entry->d_name;
    return true;
  }
}

bool FindClose(SearchHandle search) {
  if (search == nullptr) return FailWith(kErrorInvalidHandle);
  const bool ok = search->dir == nullptr || closedir(search->dir) == 0;
  // Taken before the delete, which could change errno. The object is freed even when closedir
  // fails, so the handle must not be used again.
  const int error = errno;
  delete search;
  if (!ok) return Fail(error);
  return true;
}

}  // namespace platform
