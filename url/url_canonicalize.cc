/*
 * Turns URL text into canonical text and ranges in two steps: the input is stripped, classed by
 * its scheme and split, then CanonKind passes the sources and ranges to the writer for that kind.
 * Replacement enters at the second step, with replaced components read from their own texts, but a
 * new scheme first sends the whole base through both steps again. The writers append in URL order,
 * and the ranges they fill are positions in that output. A failed component usually just clears
 * the success flag while writing goes on.
 */
#include "url/url_canonicalize.h"

#include "url/component_canon.h"
#include "url/host_canon.h"
#include "url/scheme_registry.h"

namespace url {
namespace {

enum class UrlKind { kFile, kFileSystem, kStandard, kMailto, kOpaque };

UrlKind KindOfScheme(const char* text, ComponentRange scheme) {
  // Covers an absent scheme (length -1) and an empty one (length 0), so ":x" is opaque.
  if (scheme.length < 1) return UrlKind::kOpaque;
  const char* s = text + scheme.begin;
  if (EqualsLowerAscii(s, scheme.length, "file")) return UrlKind::kFile;
  if (EqualsLowerAscii(s, scheme.length, "filesystem")) {
    return UrlKind::kFileSystem;
  }
  if (IsStandardScheme(text, scheme)) return UrlKind::kStandard;
  if (SchemeIs(text, scheme, "mailto")) return UrlKind::kMailto;
  return UrlKind::kOpaque;
}

bool CanonKind(UrlKind kind, const ComponentSources& sources,
               const UrlRanges& ranges, CanonOutputT<char>* output,
               UrlRanges* out_ranges) {
  switch (kind) {
    case UrlKind::kFile:
      return CanonFileUrl(sources, ranges, output, out_ranges);
    case UrlKind::kFileSystem:
      return CanonFileSystemUrl(sources, ranges, output, out_ranges);
    case UrlKind::kStandard:
      return CanonStandardUrl(sources, ranges, output, out_ranges);
    case UrlKind::kMailto:
      return CanonMailtoUrl(sources, ranges, output, out_ranges);
    case UrlKind::kOpaque:
      return CanonOpaqueUrl(sources, ranges, output, out_ranges);
  }
  // Reached only if `kind` holds a value outside the enumeration.
  return false;
}

// Two slashes, or a drive letter: C:\dir\f and \\server\share are files.
bool LooksLikeWindowsPath(const char* text, int32_t length) {
  // Guards the reads of text[0] and text[1] below.
  if (length < 2) return false;
  if (IsUrlSlash(static_cast<unsigned char>(text[0])) &&
      IsUrlSlash(static_cast<unsigned char>(text[1]))) {
    return true;
  }
  return DoesBeginWindowsDriveSpec(text, 0, length);
}

// Makes room for the unescaped length in one step. It is no upper bound: escaping turns one byte
// into three, and the output may still have to grow while it is written. Adding 8 stays within the
// capacity limit because kMaxUrlLength is 8 below it.
void ReserveFor(int64_t length, CanonOutputT<char>* output) {
  if (output->capacity() < length) {
    output->Resize(static_cast<int32_t>(length + 8));
  }
}

// Kinds that write no authority still have to reset these ranges, as the caller may pass in ranges
// that hold values from an earlier use.
void ClearAuthority(UrlRanges* ranges) {
  ranges->username.reset();
  ranges->password.reset();
  ranges->host.reset();
  ranges->port.reset();
}

void WriteLiteral(const char* literal, int32_t length,
                  CanonOutputT<char>* output, ComponentRange* scheme_range,
                  int32_t scheme_length) {
  const int32_t begin = output->length();
  output->Append(literal, length);
  *scheme_range = ComponentRange(begin, scheme_length);
}

}  // namespace

// Returns a reference to the member, so a loop can set a source with the same index it uses for
// the range. The index must be from 0 to kComponentCount - 1.
const char*& ComponentSources::component(int i) {
  const char** all[UrlRanges::kComponentCount] = {
      &scheme, &username, &password, &host, &port, &path, &query, &fragment};
  return *all[i];
}

const char* ComponentSources::component(int i) const {
  // The pointer is returned by value, so the const_cast gives the caller no way to change the
  // member.
  return const_cast<ComponentSources*>(this)->component(i);
}

bool CanonStandardUrl(const ComponentSources& sources, const UrlRanges& ranges,
                      CanonOutputT<char>* output, UrlRanges* out_ranges) {
  bool success =
      CanonScheme(sources.scheme, ranges.scheme, output, &out_ranges->scheme);

  const bool has_authority = ranges.username.present() ||
                             ranges.password.present() ||
                             ranges.port.present() || ranges.host.length > 0;
  if (has_authority) {
    if (ranges.scheme.present()) output->Append("//", 2);
    success &= CanonUserInfo(sources.username, ranges.username,
                             sources.password, ranges.password, output,
                             &out_ranges->username, &out_ranges->password);
    success &= CanonHost(sources.host, ranges.host, output, &out_ranges->host);
    const int default_port = SchemeDefaultPort(
        output->data() + out_ranges->scheme.begin, out_ranges->scheme.length);
    success &= CanonPort(sources.port, ranges.port, default_port, output,
                         &out_ranges->port);
    success &= ranges.host.length > 0;
  } else {
    ClearAuthority(out_ranges);
    success = false;
  }

  if (ranges.path.present()) {
    success &= CanonPath(sources.path, ranges.path, output, &out_ranges->path);
  } else if (has_authority || ranges.query.present() ||
             ranges.fragment.present()) {
    out_ranges->path = ComponentRange(output->length(), 1);
    output->push_back('/');
  } else {
    out_ranges->path.reset();
  }

  // Neither call contributes to `success`, so nothing in a query or fragment makes the URL
  // invalid.
  CanonQuery(sources.query, ranges.query, output, &out_ranges->query);
  CanonFragment(sources.fragment, ranges.fragment, output,
                &out_ranges->fragment);
  return success;
}

bool CanonFileUrl(const ComponentSources& sources, const UrlRanges& ranges,
                  CanonOutputT<char>* output, UrlRanges* out_ranges) {
  WriteLiteral("file://", 7, output, &out_ranges->scheme, 4);
  out_ranges->username.reset();
  out_ranges->password.reset();
  out_ranges->port.reset();
  bool success =
      CanonHost(sources.host, ranges.host, output, &out_ranges->host);
  success &=
      CanonFilePath(sources.path, ranges.path, output, &out_ranges->path);
  CanonQuery(sources.query, ranges.query, output, &out_ranges->query);
  CanonFragment(sources.fragment, ranges.fragment, output,
                &out_ranges->fragment);
  return success;
}

bool CanonFileSystemUrl(const ComponentSources& sources,
                        const UrlRanges& ranges, CanonOutputT<char>* output,
                        UrlRanges* out_ranges) {
  WriteLiteral("filesystem:", 11, output, &out_ranges->scheme, 10);
  ClearAuthority(out_ranges);
  // Cleared first and set again only on success, so a failed URL cannot keep the inner ranges of
  // an earlier use.
  out_ranges->clear_inner_ranges();

  const UrlRanges* inner = ranges.inner_ranges();
  if (inner == nullptr || !inner->scheme.present()) return false;

  const char* base = sources.scheme;
  UrlRanges inner_out;
  bool inner_success;
  if (SchemeIs(base, inner->scheme, "file")) {
    WriteLiteral("file://", 7, output, &inner_out.scheme, 4);
    inner_success = CanonPath(base, inner->path, output, &inner_out.path);
  } else if (!IsStandardScheme(base, inner->scheme)) {
    // The output ends after "filesystem:" here, as for "filesystem:mailto:a/b".
    return false;
  } else {
    // The inner URL is written straight into the same output, so its ranges are positions in the
    // whole text and need no shifting.
    inner_success =
        CanonStandardUrl(ComponentSources(base), *inner, output, &inner_out);
  }

  const bool path_success =
      CanonPath(sources.path, ranges.path, output, &out_ranges->path);
  CanonQuery(sources.query, ranges.query, output, &out_ranges->query);
  CanonFragment(sources.fragment, ranges.fragment, output,
                &out_ranges->fragment);

  const bool success = inner_success && path_success && inner->path.length > 1;
  if (success) out_ranges->set_inner_ranges(inner_out);
  return success;
}

bool CanonMailtoUrl(const ComponentSources& sources, const UrlRanges& ranges,
                    CanonOutputT<char>* output, UrlRanges* out_ranges) {
  WriteLiteral("mailto:", 7, output, &out_ranges->scheme, 6);
  ClearAuthority(out_ranges);
  // A '#' has no special meaning here: "mailto:a@b#c" keeps "#c" in its path.
  out_ranges->fragment.reset();

  bool success = true;
  if (ranges.path.present()) {
    const int32_t begin = output->length();
    const char* path = sources.path;
    const int32_t end = ranges.path.end();
    for (int32_t i = ranges.path.begin; i < end; ++i) {
      const unsigned char c = static_cast<unsigned char>(path[i]);
      if (c < 0x21 || c > 0x7E || c == '"' || c == '<' || c == '>' ||
          c == '`' || c == '{' || c == '|' || c == '}') {
        uint32_t cp;
        // ReadUtf8CodePoint has to leave `i` on the last byte it consumed, because the loop's ++i
        // then steps to the next code point. Malformed input is still written: the byte 0xFF comes
        // out as "%EF%BF%BD" and the result turns false.
        success &= ReadUtf8CodePoint(path, &i, end, &cp);
        AppendCodePointPercentEncoded(cp, output);
      } else {
        output->push_back(static_cast<char>(c));
      }
    }
    out_ranges->path = MakeRange(begin, output->length());
  } else {
    out_ranges->path.reset();
  }
  CanonQuery(sources.query, ranges.query, output, &out_ranges->query);
  return success;
}

bool CanonOpaqueUrl(const ComponentSources& sources, const UrlRanges& ranges,
                    CanonOutputT<char>* output, UrlRanges* out_ranges) {
  bool success =
      CanonScheme(sources.scheme, ranges.scheme, output, &out_ranges->scheme);
  ClearAuthority(out_ranges);
  // The character argument is the separator put before the component, with 0 for none; the range
  // starts after it, so "foo:a?b#c" has the query "b".
  success &= CanonOpaqueComponent(sources.path, ranges.path, 0, output,
                                  &out_ranges->path);
  success &= CanonOpaqueComponent(sources.query, ranges.query, '?', output,
                                  &out_ranges->query);
  success &= CanonOpaqueComponent(sources.fragment, ranges.fragment, '#',
                                  output, &out_ranges->fragment);
  return success;
}

bool CanonicalizeUrl(const char* text, int32_t length, bool trim_end,
                     CanonOutputT<char>* output, UrlRanges* ranges) {
  // Returns before `output` or `ranges` are touched.
  if (text == nullptr || length < 0 || length > kMaxUrlLength) return false;
  ReserveFor(length, output);

  // `input` can point into this buffer, so it has to live until CanonKind is done. The parsed
  // ranges index `input`, not `text`.
  RawCanonOutputT<char, 1024> stripped;
  int32_t stripped_length;
  const char* input =
      StripTabsAndNewlines(text, length, &stripped, &stripped_length);
  // A text cut short while stripping would be read as a different URL.
  if (stripped.overflowed()) return false;

  UrlRanges parsed;
  UrlKind kind;
  if (LooksLikeWindowsPath(input, stripped_length)) {
    kind = UrlKind::kFile;
  } else {
    ComponentRange scheme;
    if (!FindScheme(input, stripped_length, &scheme)) return false;
    kind = KindOfScheme(input, scheme);
  }
  // The kind must be known before splitting because the same characters divide differently: '#'
  // starts a fragment in a standard URL but is part of a mailto path.
  switch (kind) {
    case UrlKind::kFile:
      SplitFileUrl(input, stripped_length, &parsed);
      break;
    case UrlKind::kFileSystem:
      SplitFileSystemUrl(input, stripped_length, &parsed);
      break;
    case UrlKind::kStandard:
      SplitStandardUrl(input, stripped_length, &parsed);
      break;
    case UrlKind::kMailto:
      SplitMailtoUrl(input, stripped_length, &parsed);
      break;
    case UrlKind::kOpaque:
      SplitOpaqueUrl(input, stripped_length, trim_end, &parsed);
      break;
  }
  const bool success =
      CanonKind(kind, ComponentSources(input), parsed, output, ranges);
  return success && !output->overflowed();
}

bool ReplaceUrlComponents(const char* base, int32_t base_length,
                          const UrlRanges& base_ranges,
                          const ComponentReplacements& replacements,
                          CanonOutputT<char>* output, UrlRanges* out_ranges) {
  if (base == nullptr || base_length < 0) return false;
  // Every text that can reach the output counts against the limit.
  int64_t total = base_length;
  // Lengths are summed in 64 bits, so eight large ones cannot overflow the total. The base counts
  // in full, even the components that are about to be replaced.
  for (int i = 0; i < UrlRanges::kComponentCount; ++i) {
    const ComponentRange& r = replacements.ranges.component(i);
    if (replacements.sources.component(i) == nullptr) continue;
    // -1 is the one negative length allowed, as it means removal. The start matters only when
    // there is text to read.
    if (r.length < -1 || (r.length > 0 && r.begin < 0)) return false;
    if (r.length > 0) total += r.length;
  }
  if (total > kMaxUrlLength) return false;

  if (replacements.sources.scheme != nullptr) {
    // A new scheme can change the kind of URL: write the scheme, put the
    // rest of the base after it and canonicalise the whole text again.
    RawCanonOutput<128> combined;
    ComponentRange ignored;
    CanonScheme(replacements.sources.scheme, replacements.ranges.scheme,
                &combined, &ignored);
    int32_t rest =
        base_ranges.scheme.present() ? base_ranges.scheme.end() + 1 : 1;
    // An empty base has no colon to skip.
    if (rest > base_length) rest = base_length;
    combined.Append(base + rest, base_length - rest);

    RawCanonOutput<128> recanonicalized;
    UrlRanges recanonicalized_ranges;
    // The result is not looked at: the final call canonicalises again with the other replacements
    // applied and reports validity. Overflow alone stops the work here, since a truncated text
    // must not serve as a base.
    CanonicalizeUrl(combined.data(), combined.length(), true, &recanonicalized,
                    &recanonicalized_ranges);
    if (combined.overflowed() || recanonicalized.overflowed()) return false;

    ComponentReplacements rest_replacements = replacements;
    // With the scheme source null the nested call skips this branch, so the recursion is one level
    // deep. The nested call also measures the new text against the limit again.
    rest_replacements.sources.scheme = nullptr;
    rest_replacements.ranges.scheme.reset();
    return ReplaceUrlComponents(
        recanonicalized.data(), recanonicalized.length(),
        recanonicalized_ranges, rest_replacements, output, out_ranges);
  }

  ReserveFor(base_length, output);
  // The base's scheme decides the kind, which holds because a scheme replacement has already been
  // resolved above.
  const UrlKind kind = KindOfScheme(base, base_ranges.scheme);

  // Each range is an offset into the source with the same index, so source and range must be
  // swapped together. Copying base_ranges also brings along the inner ranges a filesystem URL
  // needs.
  ComponentSources sources(base);
  UrlRanges ranges = base_ranges;
  for (int i = 0; i < UrlRanges::kComponentCount; ++i) {
    const char* source = replacements.sources.component(i);
    if (source == nullptr) continue;
    sources.component(i) = source;
    ranges.component(i) = replacements.ranges.component(i);
  }
  if (ranges.host.length == -1) ranges.host.length = 0;

  const bool success = CanonKind(kind, sources, ranges, output, out_ranges);
  return success && !output->overflowed();
}

}  // namespace url
