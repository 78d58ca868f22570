#include "platform/registry.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_split.h"
#include "absl/strings/strip.h"
#include "platform/env.h"

namespace platform {
namespace {

constexpr char kDefaultRoot[] = "/etc/orrery/registry";
constexpr char kRootVariable[] = "ORRERY_REGISTRY_ROOT";

// A value file larger than this is not a value anyone wrote by hand or by an
// installer; refusing it keeps a stray big file from being read into memory.
constexpr size_t kMaxValueFileBytes = 1 << 20;

const char* HiveDirectory(RegistryHive hive) {
  switch (hive) {
    case RegistryHive::kLocalMachine:
      return "HKEY_LOCAL_MACHINE";
  }
  return nullptr;
}

// One path component taken from a caller: it must name an entry of the
// directory it is looked up in, never the directory itself, its parent or
// something deeper.
bool IsSafeComponent(absl::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == absl::string_view::npos &&
         name.find('\0') == absl::string_view::npos;
}

// Errors of opening a key directory. A component that exists but is a file
// is a value, not a key: not found, as for a missing one.
uint32_t KeyOpenError(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
      return kRegistryNotFound;
    default:
      return kRegistryAccessDenied;
  }
}

int OpenDirectoryAt(int dir_fd, const std::string& name) {
  int fd;
  do {
    fd = openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void CloseFd(int fd) {
  if (fd >= 0) close(fd);
}

struct ParsedValue {
  uint32_t type = 0;
  std::string data;  // exactly the bytes a query hands out
};

bool ParseHex(absl::string_view digits, size_t count, uint64_t* out) {
  if (digits.size() != count) return false;
  uint64_t value = 0;
  for (char c : digits) {
    int nibble;
    if (c >= '0' && c <= '9') {
      nibble = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      nibble = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      nibble = c - 'A' + 10;
    } else {
      return false;
    }
    value = (value << 4) | static_cast<uint64_t>(nibble);
  }
  *out = value;
  return true;
}

bool ParseValueText(absl::string_view text, ParsedValue* value) {
  if (!absl::ConsumeSuffix(&text, "\r\n")) absl::ConsumeSuffix(&text, "\n");
  uint64_t number = 0;
  if (absl::ConsumePrefix(&text, "dword:")) {
    if (!ParseHex(text, 8, &number)) return false;
    uint32_t dword = static_cast<uint32_t>(number);
    value->type = kRegDword;
    value->data.assign(reinterpret_cast<const char*>(&dword), sizeof(dword));
    return true;
  }
  if (absl::ConsumePrefix(&text, "qword:")) {
    if (!ParseHex(text, 16, &number)) return false;
    value->type = kRegQword;
    value->data.assign(reinterpret_cast<const char*>(&number), sizeof(number));
    return true;
  }
  if (absl::ConsumePrefix(&text, "sz:")) {
    // A NUL inside would end the string early for every reader.
    if (text.find('\0') != absl::string_view::npos) return false;
    value->type = kRegSz;
    value->data.assign(text.data(), text.size());
    value->data.push_back('\0');
    return true;
  }
  return false;
}

// Reads and parses the value file `name` in the key directory `dir_fd`.
uint32_t ReadValue(int dir_fd, absl::string_view name, ParsedValue* value) {
  if (!IsSafeComponent(name)) return kRegistryNotFound;
  std::string file_name(name);
  // O_NONBLOCK: a FIFO planted where a value belongs must not hang the open.
  int fd;
  do {
    fd = openat(dir_fd, file_name.c_str(),
                O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return (errno == ENOENT || errno == ENAMETOOLONG) ? kRegistryNotFound
                                                      : kRegistryAccessDenied;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    CloseFd(fd);
    return kRegistryAccessDenied;
  }
  if (S_ISDIR(st.st_mode)) {
    // A subkey of that name; the key has no value of that name.
    CloseFd(fd);
    return kRegistryNotFound;
  }
  if (!S_ISREG(st.st_mode)) {
    CloseFd(fd);
    return kRegistryAccessDenied;
  }
  std::string text;
  text.resize(kMaxValueFileBytes + 1);
  size_t filled = 0;
  while (filled < text.size()) {
    ssize_t n = read(fd, &text[filled], text.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      CloseFd(fd);
      return kRegistryAccessDenied;
    }
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  CloseFd(fd);
  if (filled > kMaxValueFileBytes) return kRegistryCorrupt;
  text.resize(filled);
  return ParseValueText(text, value) ? kRegistrySuccess : kRegistryCorrupt;
}

// Hands a parsed value out with the buffer and size rules of a value query.
uint32_t DeliverValue(const ParsedValue& value, void* data, uint32_t* size) {
  uint32_t needed = static_cast<uint32_t>(value.data.size());
  if (data == nullptr) {
    if (size != nullptr) *size = needed;
    return kRegistrySuccess;
  }
  if (*size < needed) {
    *size = needed;
    return kRegistryMoreData;
  }
  std::memcpy(data, value.data.data(), needed);
  *size = needed;
  return kRegistrySuccess;
}

}  // namespace

std::string RegistryRoot() {
  std::optional<std::string> root = GetEnvironmentVariable(kRootVariable);
  if (!root.has_value() || root->empty()) return kDefaultRoot;
  return *std::move(root);
}

RegistryKey::RegistryKey(RegistryKey&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

RegistryKey::~RegistryKey() { Close(); }

void RegistryKey::Close() {
  CloseFd(fd_);
  fd_ = -1;
}

uint32_t RegistryKey::Open(RegistryHive hive, absl::string_view key_path,
                           RegistryKey* key) {
  if (key == nullptr) return kRegistryInvalidParameter;
  key->Close();
  const char* hive_dir = HiveDirectory(hive);
  if (hive_dir == nullptr) return kRegistryNotFound;

  std::vector<absl::string_view> components;
  if (!key_path.empty()) components = absl::StrSplit(key_path, '\\');
  for (absl::string_view component : components) {
    if (!IsSafeComponent(component)) return kRegistryNotFound;
  }

  // Walk the tree one directory at a time from the root, so that every name
  // a caller supplies is resolved inside the directory it belongs to.
  int fd = OpenDirectoryAt(AT_FDCWD, RegistryRoot());
  if (fd < 0) return KeyOpenError(errno);
  int next = OpenDirectoryAt(fd, hive_dir);
  int err = errno;
  CloseFd(fd);
  if (next < 0) return KeyOpenError(err);
  fd = next;
  for (absl::string_view component : components) {
    next = OpenDirectoryAt(fd, std::string(component));
    err = errno;
    CloseFd(fd);
    if (next < 0) return KeyOpenError(err);
    fd = next;
  }
  *key = RegistryKey(fd);
  return kRegistrySuccess;
}

uint32_t RegistryKey::QueryValue(absl::string_view value_name, uint32_t* type,
                                 void* data, uint32_t* size) const {
  if (!is_open()) return kRegistryInvalidParameter;
  if (data != nullptr && size == nullptr) return kRegistryInvalidParameter;
  ParsedValue value;
  uint32_t error = ReadValue(fd_, value_name, &value);
  if (error != kRegistrySuccess) return error;
  if (type != nullptr) *type = value.type;
  return DeliverValue(value, data, size);
}

}  // namespace platform
