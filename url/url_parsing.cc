/*
 * Cuts a URL text into component ranges by scanning for delimiters, without decoding anything. The
 * splitters for whole URLs trim the ends, look for a scheme and pass the rest to shared helpers
 * for the authority or for path, query and fragment; mailto does its own scan. A filesystem URL
 * runs another splitter on the URL it wraps and moves the resulting ranges back to outer
 * positions. Ranges are offsets only, so after StripTabsAndNewlines they belong to the text it
 * returned, not to its input.
 */
#include "url/url_parsing.h"

#include <cstring>

#include "url/scheme_registry.h"

namespace url {
namespace {

inline unsigned char At(const char* text, int32_t i) {
  return static_cast<unsigned char>(text[i]);
}

// Narrows [*begin, *end) by the whitespace at its start and, when
// `trim_end`, at its end.
void TrimUrl(const char* text, int32_t* begin, int32_t* end,
             bool trim_end = true) {
  while (*begin < *end && ShouldTrimFromUrl(At(text, *begin))) ++*begin;
  if (trim_end) {
    while (*end > *begin && ShouldTrimFromUrl(At(text, *end - 1))) --*end;
  }
}

// Both slash kinds count, so "/\/" gives 3, and an empty stretch gives 0.
int32_t CountSlashes(const char* text, int32_t begin, int32_t end) {
  int32_t n = 0;
  while (begin + n < end && IsUrlSlash(At(text, begin + n))) ++n;
  return n;
}

// FindScheme over [begin, end): the scheme is the stretch up to the first
// ':'; `*after` receives the position after that ':'.
bool ExtractScheme(const char* text, int32_t begin, int32_t end,
                   ComponentRange* scheme) {
  while (begin < end && ShouldTrimFromUrl(At(text, begin))) ++begin;
  if (begin == end) return false;
  // The characters passed over are not checked, so "/a:b" yields the scheme "/a".
  for (int32_t i = begin; i < end; ++i) {
    if (text[i] == ':') {
      *scheme = MakeRange(begin, i);
      return true;
    }
  }
  // The output range is left untouched here, which is why callers that may hold an old scheme
  // reset it themselves.
  return false;
}

// The last position of `c` in [begin, end), or -1.
int32_t LastIndexOf(const char* text, int32_t begin, int32_t end, char c) {
  const void* at = memrchr(text + begin, c, static_cast<size_t>(end - begin));
  return at ? static_cast<int32_t>(static_cast<const char*>(at) - text) : -1;
}

// All eight ranges absent; inner ranges stay.
void ClearComponents(UrlRanges* ranges) {
  for (int i = 0; i < UrlRanges::kComponentCount; ++i)
    ranges->component(i).reset();
}

// An absent range must keep begin 0, or it would no longer equal a default ComponentRange.
void ShiftRange(int32_t by, ComponentRange* r) {
  if (r->present()) r->begin += by;
}

}  // namespace

// Written out because unique_ptr cannot be copied; the inner ranges are cloned recursively.
UrlRanges::UrlRanges(const UrlRanges& other)
    : scheme(other.scheme),
      username(other.username),
      password(other.password),
      host(other.host),
      port(other.port),
      path(other.path),
      query(other.query),
      fragment(other.fragment),
      inner(other.inner ? std::make_unique<UrlRanges>(*other.inner) : nullptr) {
}

UrlRanges& UrlRanges::operator=(const UrlRanges& other) {
  if (this == &other) return *this;
  for (int i = 0; i < kComponentCount; ++i) component(i) = other.component(i);
  inner = other.inner ? std::make_unique<UrlRanges>(*other.inner) : nullptr;
  return *this;
}

// The order of this table is the meaning of the index. Clearing, assignment and shifting all loop
// over it, so a new component must be added here, to kComponentCount and to the copy constructor.
ComponentRange& UrlRanges::component(int i) {
  ComponentRange* all[kComponentCount] = {
      &scheme, &username, &password, &host, &port, &path, &query, &fragment};
  return *all[i];
}

const ComponentRange& UrlRanges::component(int i) const {
  return const_cast<UrlRanges*>(this)->component(i);
}

bool DoesBeginWindowsDriveSpec(const char* text, int32_t begin, int32_t end) {
  // Comes before both reads, so callers may pass a begin at or past end, as SplitFileUrl can with
  // host_end + 1.
  if (end - begin < 2) return false;
  if (!IsAsciiAlpha(At(text, begin))) return false;
  return text[begin + 1] == ':' || text[begin + 1] == '|';
}

const char* StripTabsAndNewlines(const char* text, int32_t length,
                                 CanonOutputT<char>* scratch,
                                 int32_t* out_length) {
  *out_length = length;
  // No early exit: the scan of a long URL without tabs stays one tight,
  // vectorisable loop.
  int found = 0;
  for (int32_t i = 0; i < length; ++i) {
    const unsigned char c = At(text, i);
    found |= (c == '\t') | (c == '\n') | (c == '\r');
  }
  if (!found) return text;
  // The prefix is matched exactly: "DATA:" or a leading space does not exempt the text from
  // stripping.
  if (length > 5 && std::memcmp(text, "data:", 5) == 0) return text;
  // Characters are appended, so scratch must arrive empty. The returned pointer is into scratch
  // and is valid only while that buffer stays alive and unchanged.
  for (int32_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (c != '\t' && c != '\n' && c != '\r') scratch->push_back(c);
  }
  *out_length = scratch->length();
  return scratch->data();
}

bool FindScheme(const char* text, int32_t length, ComponentRange* scheme) {
  return ExtractScheme(text, 0, length, scheme);
}

void SplitAuthority(const char* text, ComponentRange authority,
                    ComponentRange* username, ComponentRange* password,
                    ComponentRange* host, ComponentRange* port) {
  username->reset();
  password->reset();
  host->reset();
  port->reset();
  if (authority.length <= 0) return;

  const int32_t begin = authority.begin;
  const int32_t end = authority.end();
  // The last '@' ends the user information, so "a@b@c" has username "a@b" and host "c". Within it
  // the first ':' divides, so "u:p:q@h" has password "p:q".
  const int32_t at = LastIndexOf(text, begin, end, '@');
  int32_t server_begin = begin;
  if (at >= 0) {
    const char* colon_at =
        static_cast<const char*>(std::memchr(text + begin, ':', at - begin));
    const int32_t colon = colon_at ? static_cast<int32_t>(colon_at - text) : -1;
    if (colon >= 0) {
      *username = MakeRange(begin, colon);
      *password = MakeRange(colon + 1, at);
    } else {
      *username = MakeRange(begin, at);
    }
    server_begin = at + 1;
  }
  // For "u@" nothing follows the '@', and host and port stay absent.
  if (server_begin >= end) return;

  // The port starts after the last ':' that follows every ']', so the
  // colons inside an IPv6 literal never start one.
  const int32_t last_bracket = LastIndexOf(text, server_begin, end, ']');
  // An opening bracket that is never closed puts the limit at end, so "[::1" is all host. In
  // "[::1]:80" the bracket is at 4 and the colon at 5, so the port is "80".
  const int32_t bracket_limit =
      last_bracket >= 0 ? last_bracket : (text[server_begin] == '[' ? end : -1);
  const int32_t colon = LastIndexOf(text, server_begin, end, ':');
  if (colon >= 0 && colon > bracket_limit) {
    // ":80" leaves the host absent, while "h:" gives a port that is present but empty.
    if (colon > server_begin) *host = MakeRange(server_begin, colon);
    *port = MakeRange(colon + 1, end);
  } else {
    *host = MakeRange(server_begin, end);
  }
}

void SplitPathQueryFragment(const char* text, ComponentRange range,
                            ComponentRange* path, ComponentRange* query,
                            ComponentRange* fragment) {
  path->reset();
  query->reset();
  fragment->reset();
  if (!range.present()) return;
  const int32_t begin = range.begin;
  const int32_t end = range.end();
  // The '#' is searched first because a '?' after it belongs to the fragment: "/a#b?c" has
  // fragment "b?c" and no query.
  const char* hash_at =
      static_cast<const char*>(std::memchr(text + begin, '#', end - begin));
  const int32_t hash = hash_at ? static_cast<int32_t>(hash_at - text) : -1;
  const int32_t before_hash = hash >= 0 ? hash : end;
  const char* question_at = static_cast<const char*>(
      std::memchr(text + begin, '?', before_hash - begin));
  const int32_t question =
      question_at ? static_cast<int32_t>(question_at - text) : -1;
  int32_t path_end = end;
  if (hash >= 0) {
    *fragment = MakeRange(hash + 1, end);
    path_end = hash;
  }
  if (question >= 0) {
    *query = MakeRange(question + 1, path_end);
    path_end = question;
  }
  // An empty path is recorded as absent, unlike an empty query or fragment: "?" gives a present
  // query of length 0 and no path.
  if (path_end > begin) *path = MakeRange(begin, path_end);
}

void SplitStandardUrl(const char* text, int32_t length, UrlRanges* ranges) {
  int32_t begin = 0;
  int32_t end = length;
  TrimUrl(text, &begin, &end);

  int32_t after_scheme;
  if (ExtractScheme(text, begin, end, &ranges->scheme)) {
    after_scheme = ranges->scheme.end() + 1;
  } else {
    ranges->scheme.reset();
    after_scheme = begin;
  }

  const int32_t authority_begin =
      after_scheme + CountSlashes(text, after_scheme, end);
  int32_t authority_end = authority_begin;
  while (authority_end < end) {
    const unsigned char c = At(text, authority_end);
    if (IsUrlSlash(c) || c == '?' || c == '#') break;
    ++authority_end;
  }
  SplitAuthority(text, MakeRange(authority_begin, authority_end),
                 &ranges->username, &ranges->password, &ranges->host,
                 &ranges->port);
  if (authority_end == end) {
    ranges->path.reset();
    ranges->query.reset();
    ranges->fragment.reset();
  } else {
    SplitPathQueryFragment(text, MakeRange(authority_end, end), &ranges->path,
                           &ranges->query, &ranges->fragment);
  }
}

// An absent and an empty port both read as kNoPort. Leading zeros are dropped before digits are
// counted, so "000080" is 80 and "000" is 0.
int ReadPortNumber(const char* text, ComponentRange port) {
  if (port.length < 1) return kNoPort;
  int32_t i = port.begin;
  const int32_t end = port.end();
  while (i < end && text[i] == '0') ++i;
  if (i == end) return 0;
  // At most five characters remain, so value cannot exceed 99999 and the int cannot overflow
  // before the final range check.
  if (end - i > 5) return kBadPort;
  int value = 0;
  for (; i < end; ++i) {
    const unsigned char c = At(text, i);
    if (c < '0' || c > '9') return kBadPort;
    value = value * 10 + (c - '0');
  }
  return value < 65536 ? value : kBadPort;
}

void SplitFileUrl(const char* text, int32_t length, UrlRanges* ranges) {
  ClearComponents(ranges);

  int32_t begin = 0;
  int32_t end = length;
  TrimUrl(text, &begin, &end);

  const int32_t leading = CountSlashes(text, begin, end);
  int32_t after_scheme;
  // The drive test must precede the scheme search, or "C:/x" would be read as scheme "C".
  if (DoesBeginWindowsDriveSpec(text, begin + leading, end)) {
    after_scheme = begin + leading;
  } else if (leading >= 2) {
    // No scheme is sought after two slashes, so the colon in "//server/a:b" stays in the path.
    after_scheme = begin;
  } else if (leading == 0 && ExtractScheme(text, begin, end, &ranges->scheme)) {
    after_scheme = ranges->scheme.end() + 1;
  } else {
    after_scheme = begin;
  }
  if (after_scheme >= end) return;

  const int32_t slashes = CountSlashes(text, after_scheme, end);
  const int32_t after_slashes = after_scheme + slashes;
  if (slashes == 3 || DoesBeginWindowsDriveSpec(text, after_slashes, end)) {
    const int32_t path_begin = slashes > 0 ? after_slashes - 1 : after_slashes;
    SplitPathQueryFragment(text, MakeRange(path_begin, end), &ranges->path,
                           &ranges->query, &ranges->fragment);
    return;
  }

  // Only a slash ends the host here; a '?' or '#' before it stays in the host range.
  int32_t host_end = after_slashes;
  while (host_end < end && !IsUrlSlash(At(text, host_end))) ++host_end;
  if (host_end < end && DoesBeginWindowsDriveSpec(text, host_end + 1, end)) {
    SplitPathQueryFragment(text, MakeRange(host_end, end), &ranges->path,
                           &ranges->query, &ranges->fragment);
    return;
  }
  if (host_end > after_slashes) {
    ranges->host = MakeRange(after_slashes, host_end);
  }
  if (host_end < end) {
    SplitPathQueryFragment(text, MakeRange(host_end, end), &ranges->path,
                           &ranges->query, &ranges->fragment);
  }
}

void SplitFileSystemUrl(const char* text, int32_t length, UrlRanges* ranges) {
  ClearComponents(ranges);
  ranges->clear_inner_ranges();

  int32_t begin = 0;
  int32_t end = length;
  TrimUrl(text, &begin, &end);
  if (begin == end) return;
  if (!ExtractScheme(text, begin, end, &ranges->scheme)) {
    ranges->scheme.reset();
    return;
  }
  const int32_t inner_begin = ranges->scheme.end() + 1;
  if (inner_begin >= end) return;

  // The inner URL: its scheme decides how it is split.
  ComponentRange inner_scheme;
  if (!ExtractScheme(text, inner_begin, end, &inner_scheme)) return;
  // Nothing follows the inner colon, as in "filesystem:http:", so only the outer scheme is
  // recorded.
  if (inner_scheme.end() == end - 1) return;

  const char* inner_text = text + inner_begin;
  const int32_t inner_length = end - inner_begin;
  // inner_scheme counts from the outer text, but SchemeIs is given inner_text, so the start has to
  // be rebased.
  ComponentRange relative_scheme(inner_scheme.begin - inner_begin,
                                 inner_scheme.length);
  UrlRanges inner;
  if (SchemeIs(inner_text, relative_scheme, "file")) {
    SplitFileUrl(inner_text, inner_length, &inner);
  } else if (SchemeIs(inner_text, relative_scheme, "filesystem") ||
             !IsStandardScheme(inner_text, relative_scheme)) {
    // A nested filesystem URL or a non-standard inner scheme leaves the inner ranges null.
    return;
  } else {
    SplitStandardUrl(inner_text, inner_length, &inner);
  }
  for (int i = 0; i < UrlRanges::kComponentCount; ++i) {
    ShiftRange(inner_begin, &inner.component(i));
  }

  // Query and fragment belong to the outer URL, so they are moved, not shared.
  ranges->query = inner.query;
  ranges->fragment = inner.fragment;
  inner.query.reset();
  inner.fragment.reset();

  if (inner.path.nonempty() && IsUrlSlash(At(text, inner.path.begin))) {
    const int32_t path_end = inner.path.end();
    int32_t slash = -1;
    // The search skips the leading slash and cuts at the second: inner path "/t/a" becomes inner
    // "/t" and outer "/a". With "/t" alone the outer path is present but empty.
    for (int32_t i = inner.path.begin + 1; i < path_end; ++i) {
      if (IsUrlSlash(At(text, i))) {
        slash = i;
        break;
      }
    }
    if (slash >= 0) {
      ranges->path = MakeRange(slash, path_end);
      inner.path = MakeRange(inner.path.begin, slash);
    } else {
      ranges->path = ComponentRange(path_end, 0);
    }
  }
  // This stores a copy, so it must follow the last change to inner.
  ranges->set_inner_ranges(inner);
}

void SplitMailtoUrl(const char* text, int32_t length, UrlRanges* ranges) {
  ClearComponents(ranges);

  int32_t begin = 0;
  int32_t end = length;
  TrimUrl(text, &begin, &end);
  if (begin == end) return;

  int32_t path_begin;
  if (ExtractScheme(text, begin, end, &ranges->scheme)) {
    path_begin = ranges->scheme.end() + 1;
    if (path_begin == end) return;
  } else {
    ranges->scheme.reset();
    path_begin = begin;
  }
  int32_t path_end = end;
  // Only '?' divides here and no fragment is set: "mailto:a@b?x#y" has query "x#y".
  for (int32_t i = path_begin; i < end; ++i) {
    if (text[i] == '?') {
      ranges->query = MakeRange(i + 1, end);
      path_end = i;
      break;
    }
  }
  if (path_end > path_begin) ranges->path = MakeRange(path_begin, path_end);
}

void SplitOpaqueUrl(const char* text, int32_t length, bool trim_end,
                    UrlRanges* ranges) {
  ClearComponents(ranges);

  int32_t begin = 0;
  int32_t end = length;
  // With trim_end false, trailing blanks stay part of the last component.
  TrimUrl(text, &begin, &end, trim_end);
  if (begin == end) return;

  int32_t path_begin;
  if (ExtractScheme(text, begin, end, &ranges->scheme)) {
    path_begin = ranges->scheme.end() + 1;
  } else {
    ranges->scheme.reset();
    path_begin = begin;
  }
  if (path_begin == end) return;
  SplitPathQueryFragment(text, MakeRange(path_begin, end), &ranges->path,
                         &ranges->query, &ranges->fragment);
}

}  // namespace url
