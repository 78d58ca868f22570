// Canonicalisation of whole URLs.
//
// CanonicalizeUrl turns any URL text into one canonical text and the ranges
// of its components within that text, and reports whether the result is a
// valid URL. ReplaceUrlComponents rewrites a canonical URL with some of its
// components replaced. Both choose the kind of URL by its scheme (file,
// filesystem, the standard list, mailto, anything else opaque) and assemble
// it from the component canonicalisers (component_canon.h, host_canon.h).
//
// Invalidity is reported only through the result: every canonicaliser keeps
// writing after a component failed, so the output always holds all
// components in their canonical or escaped form. A text longer than
// kMaxUrlLength is not canonicalised (false, nothing written), and a result
// that did not fit its buffer (overflowed()) is reported as invalid.
#ifndef URL_URL_CANONICALIZE_H_
#define URL_URL_CANONICALIZE_H_

#include <cstdint>

#include "url/canon_output.h"
#include "url/url_parsing.h"

namespace url {

// The longest input accepted: room for it plus 8 stays within the buffers'
// limit.
constexpr int32_t kMaxUrlLength = CanonOutputT<char>::kMaxCapacity - 8;

// Where each component's range lies: one text per component, in the order
// of UrlRanges.
struct ComponentSources {
  ComponentSources() = default;
  explicit ComponentSources(const char* text)
      : scheme(text),
        username(text),
        password(text),
        host(text),
        port(text),
        path(text),
        query(text),
        fragment(text) {}

  const char*& component(int i);
  const char* component(int i) const;

  const char* scheme = nullptr;
  const char* username = nullptr;
  const char* password = nullptr;
  const char* host = nullptr;
  const char* port = nullptr;
  const char* path = nullptr;
  const char* query = nullptr;
  const char* fragment = nullptr;
};

// Components to replace: a non-null source replaces the component with its
// range in `ranges` (length -1 removes it, 0 makes it empty); a null source
// keeps the base component.
struct ComponentReplacements {
  void SetScheme(const char* text, ComponentRange r) { Set(0, text, r); }
  void SetUsername(const char* text, ComponentRange r) { Set(1, text, r); }
  void SetPassword(const char* text, ComponentRange r) { Set(2, text, r); }
  void SetHost(const char* text, ComponentRange r) { Set(3, text, r); }
  void SetPort(const char* text, ComponentRange r) { Set(4, text, r); }
  void SetPath(const char* text, ComponentRange r) { Set(5, text, r); }
  void SetQuery(const char* text, ComponentRange r) { Set(6, text, r); }
  void SetFragment(const char* text, ComponentRange r) { Set(7, text, r); }
  void Set(int component, const char* text, ComponentRange r) {
    sources.component(component) = text;
    ranges.component(component) = r;
  }

  ComponentSources sources;
  UrlRanges ranges;
};

// Appends the canonical form of text[0, length) to `output`; `ranges`
// receive positions in the output. Input with no ':' that is not a Windows
// path writes nothing, leaves `ranges` as they were and returns false.
// `trim_end` trims trailing whitespace of opaque URLs.
bool CanonicalizeUrl(const char* text, int32_t length, bool trim_end,
                     CanonOutputT<char>* output, UrlRanges* ranges);

// Writes the canonical URL `base` (with its ranges) with the replacements
// applied.
bool ReplaceUrlComponents(const char* base, int32_t base_length,
                          const UrlRanges& base_ranges,
                          const ComponentReplacements& replacements,
                          CanonOutputT<char>* output, UrlRanges* out_ranges);

// The kinds, from sources already split.
bool CanonStandardUrl(const ComponentSources& sources, const UrlRanges& ranges,
                      CanonOutputT<char>* output, UrlRanges* out_ranges);
bool CanonFileUrl(const ComponentSources& sources, const UrlRanges& ranges,
                  CanonOutputT<char>* output, UrlRanges* out_ranges);
// The inner URL is read from the scheme's source, which is the base text:
// a scheme replacement is resolved before the kinds run.
bool CanonFileSystemUrl(const ComponentSources& sources,
                        const UrlRanges& ranges, CanonOutputT<char>* output,
                        UrlRanges* out_ranges);
bool CanonMailtoUrl(const ComponentSources& sources, const UrlRanges& ranges,
                    CanonOutputT<char>* output, UrlRanges* out_ranges);
bool CanonOpaqueUrl(const ComponentSources& sources, const UrlRanges& ranges,
                    CanonOutputT<char>* output, UrlRanges* out_ranges);

}  // namespace url

#endif  // URL_URL_CANONICALIZE_H_
