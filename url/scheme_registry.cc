#include "url/scheme_registry.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace url {
namespace {

struct SchemeName {
  const char* name;
  int32_t length;
};

std::once_flag registry_once;
const std::vector<SchemeName>* standard_schemes = nullptr;

void FillRegistry() {
  static const char* const kStandard[] = {
      "http", "https",      "file",           "ftp",     "gopher",  "ws",
      "wss",  "filesystem", "quic-transport", "http-so", "https-so"};
  auto* list = new std::vector<SchemeName>();  // never freed
  for (const char* name : kStandard) {
    list->push_back({name, static_cast<int32_t>(std::strlen(name))});
  }
  standard_schemes = list;
}

struct DefaultPort {
  const char* scheme;
  int32_t length;
  int port;
};

constexpr DefaultPort kDefaultPorts[] = {
    {"ws", 2, 80},      {"wss", 3, 443},      {"ftp", 3, 21},
    {"http", 4, 80},    {"https", 5, 443},    {"gopher", 6, 70},
    {"http-so", 7, 80}, {"https-so", 8, 443},
};

}  // namespace

void SetUpSchemeRegistry() { std::call_once(registry_once, FillRegistry); }

bool EqualsLowerAscii(const char* text, int32_t length, const char* name) {
  int32_t i = 0;
  for (; i < length; ++i) {
    if (name[i] == '\0') return false;
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if (c != static_cast<unsigned char>(name[i])) return false;
  }
  return name[i] == '\0';
}

bool SchemeIs(const char* text, ComponentRange scheme, const char* name) {
  if (scheme.length < 1) return name[0] == '\0';
  return EqualsLowerAscii(text + scheme.begin, scheme.length, name);
}

bool IsStandardScheme(const char* text, ComponentRange scheme) {
  SetUpSchemeRegistry();
  if (scheme.length < 1) return false;
  for (const SchemeName& s : *standard_schemes) {
    if (s.length == scheme.length &&
        EqualsLowerAscii(text + scheme.begin, scheme.length, s.name)) {
      return true;
    }
  }
  return false;
}

int SchemeDefaultPort(const char* scheme, int32_t length) {
  for (const DefaultPort& d : kDefaultPorts) {
    if (d.length == length && std::memcmp(scheme, d.scheme, length) == 0) {
      return d.port;
    }
  }
  return -1;
}

}  // namespace url
