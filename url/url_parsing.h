// Splitting of URL texts into component ranges.
//
// A URL is first split into the ranges of its eight components and only then
// canonicalised component by component (url_canonicalize.h). Splitting never
// fails: it records what it finds and the canonicaliser decides validity.
// There is one splitter per kind of URL: standard (host-based) URLs, file
// URLs with Windows path rules, filesystem URLs that wrap an inner URL,
// mailto URLs and opaque URLs (every other scheme).
//
// All functions take 8-bit text as pointer and length and treat bytes as
// unsigned; every range they return indexes the text they were given.
#ifndef URL_URL_PARSING_H_
#define URL_URL_PARSING_H_

#include <cstdint>
#include <memory>

#include "url/canon_output.h"

namespace url {

// A stretch of a text. Length -1 marks an absent component (begin is then 0);
// length 0 a present but empty one.
struct ComponentRange {
  constexpr ComponentRange() = default;
  constexpr ComponentRange(int32_t b, int32_t l) : begin(b), length(l) {}

  int32_t end() const { return begin + length; }
  bool present() const { return length != -1; }
  bool nonempty() const { return length > 0; }
  void reset() { *this = ComponentRange(); }
  bool operator==(const ComponentRange& o) const {
    return begin == o.begin && length == o.length;
  }
  bool operator!=(const ComponentRange& o) const { return !(*this == o); }

  int32_t begin = 0;
  int32_t length = -1;
};

// Range from begin to end (end >= begin).
inline ComponentRange MakeRange(int32_t begin, int32_t end) {
  return ComponentRange(begin, end - begin);
}

// The ranges of one URL. `inner` is set only for a filesystem URL and holds
// the ranges of the URL it wraps; copies own their own inner ranges.
struct UrlRanges {
  UrlRanges() = default;
  UrlRanges(const UrlRanges& other);
  UrlRanges& operator=(const UrlRanges& other);
  UrlRanges(UrlRanges&&) = default;
  UrlRanges& operator=(UrlRanges&&) = default;
  ~UrlRanges() = default;

  const UrlRanges* inner_ranges() const { return inner.get(); }
  void set_inner_ranges(const UrlRanges& r) {
    inner = std::make_unique<UrlRanges>(r);
  }
  void clear_inner_ranges() { inner.reset(); }

  // The eight ranges by index, in member order (scheme first).
  ComponentRange& component(int i);
  const ComponentRange& component(int i) const;
  static constexpr int kComponentCount = 8;

  ComponentRange scheme;
  ComponentRange username;
  ComponentRange password;
  ComponentRange host;
  ComponentRange port;
  ComponentRange path;
  ComponentRange query;
  ComponentRange fragment;
  std::unique_ptr<UrlRanges> inner;
};

// Port sentinels of ReadPortNumber.
constexpr int kNoPort = -1;   // no port given
constexpr int kBadPort = -2;  // a port is given but is not a usable number

inline bool IsUrlSlash(unsigned char c) { return c == '/' || c == '\\'; }
// Bytes 0x00 to 0x20 are trimmed from both ends of a URL.
inline bool ShouldTrimFromUrl(unsigned char c) { return c <= 0x20; }
inline bool IsAsciiAlpha(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// An ASCII letter followed by ':' or '|' at text[begin].
bool DoesBeginWindowsDriveSpec(const char* text, int32_t begin, int32_t end);

// Returns the text to parse: `text` itself, or, when it holds tabs or line
// breaks (and does not begin with "data:"), a copy without them in `scratch`.
// `*out_length` receives the length of what is returned.
const char* StripTabsAndNewlines(const char* text, int32_t length,
                                 CanonOutputT<char>* scratch,
                                 int32_t* out_length);

// Finds the scheme: after leading bytes up to 0x20, up to the first ':'.
// False when there is no ':'. The scheme may be empty (":x").
bool FindScheme(const char* text, int32_t length, ComponentRange* scheme);

void SplitStandardUrl(const char* text, int32_t length, UrlRanges* ranges);
void SplitAuthority(const char* text, ComponentRange authority,
                    ComponentRange* username, ComponentRange* password,
                    ComponentRange* host, ComponentRange* port);
void SplitPathQueryFragment(const char* text, ComponentRange range,
                            ComponentRange* path, ComponentRange* query,
                            ComponentRange* fragment);
// 0 to 65535, kNoPort or kBadPort.
int ReadPortNumber(const char* text, ComponentRange port);
void SplitFileUrl(const char* text, int32_t length, UrlRanges* ranges);
void SplitFileSystemUrl(const char* text, int32_t length, UrlRanges* ranges);
void SplitMailtoUrl(const char* text, int32_t length, UrlRanges* ranges);
void SplitOpaqueUrl(const char* text, int32_t length, bool trim_end,
                    UrlRanges* ranges);

}  // namespace url

#endif  // URL_URL_PARSING_H_
