// Fuzz target: registry value files with arbitrary contents.
//
// Each input becomes the file of the value LogSource under a key of a
// private registry root, which is then read as the recorder reads it (a
// DWORD into four bytes) and with every kind of buffer: size only, too
// small, exact, large. Answers must be the documented ones, sizes must not
// exceed what was asked for, and nothing may be written past a buffer.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace {

const char kKey[] = "SOFTWARE\\Vantor\\Orrery Games";

std::string MakeRoot() {
  char pattern[] = "/tmp/registry_fuzz_XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (dir == nullptr) std::abort();
  const std::string root = dir;
  const std::string key =
      root + "/HKEY_LOCAL_MACHINE/SOFTWARE/Vantor/Orrery Games";
  std::filesystem::create_directories(key);
  setenv("ORRERY_REGISTRY_ROOT", root.c_str(), 1);
  return key + "/LogSource";
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
  }
}

bool Documented(uint32_t answer) {
  switch (answer) {
    case platform::kRegistrySuccess:
    case platform::kRegistryNotFound:
    case platform::kRegistryAccessDenied:
    case platform::kRegistryMoreData:
    case platform::kRegistryCorrupt:
    case platform::kRegSz:
    case platform::kRegDword:
    case platform::kRegQword:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string value_file = MakeRoot();
  {
    std::ofstream out(value_file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data),
              static_cast<std::streamsize>(size));
  }
  platform::RegistryKey key;
  if (platform::RegistryKey::Open(platform::RegistryHive::kLocalMachine, kKey,
                                  &key) != 0) {
    return 0;
  }
  // As the recorder reads LogSource: a DWORD into four bytes.
  uint32_t dword = 0;
  uint32_t dword_size = sizeof(dword);
  uint32_t dword_type = 0;
  const uint32_t answer =
      key.QueryValue("LogSource", &dword_type, &dword, &dword_size);
  Check(Documented(answer), "undocumented answer");

  uint32_t type = 0;
  uint32_t needed = 0;
  const uint32_t sized = key.QueryValue("LogSource", &type, nullptr, &needed);
  Check(Documented(sized), "undocumented answer for the size");
  for (uint32_t capacity : {0u, 1u, 4u, 8u, needed, needed + 16}) {
    std::vector<uint8_t> buffer(capacity + 16, 0xA5);
    uint32_t got = capacity;
    const uint32_t read =
        key.QueryValue("LogSource", &type, buffer.data(), &got);
    Check(Documented(read), "undocumented answer for a read");
    if (read == platform::kRegistrySuccess)
      Check(got <= capacity, "size beyond the buffer");
    for (size_t i = capacity; i < buffer.size(); ++i) {
      Check(buffer[i] == 0xA5, "write past the buffer");
    }
  }
  return 0;
}
