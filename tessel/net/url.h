// The network layer's URL value.
//
// A Url owns one CanonUrl: the canonical text of the URL, whether
// canonicalisation succeeded, and the ranges of the eight components within
// the text. Construction never fails; an unusable URL shows in IsValid() and
// in what its text and components hold (for example an empty host).
//
//   tessel::net::Url url("HTTPS://Some-Host:443/a/./b/../c?x#y");
//   url.GetText();           // "https://some-host/a/c?x#y"
//   url.GetHost();           // "some-host"
//   url.GetEffectivePort();  // 443
//
// Invariants: every present range lies inside the text; the text is ASCII
// except inside the fragment, which keeps non-ASCII as UTF-8. Copies share
// nothing. A Url is not locked: one thread at a time uses a given object.
#ifndef TESSEL_NET_URL_H_
#define TESSEL_NET_URL_H_

#include <memory>
#include <ostream>
#include <string>

#include "absl/strings/string_view.h"
#include "url/url_canonicalize.h"
#include "url/url_parsing.h"

namespace tessel {
namespace net {

// A canonicalised URL text with its validity and component ranges.
class CanonUrl {
 public:
  explicit CanonUrl(absl::string_view text);
  CanonUrl(const CanonUrl&) = default;
  CanonUrl& operator=(const CanonUrl&) = default;

  // A new CanonUrl with the replacements applied; empty and invalid when
  // this one is invalid.
  CanonUrl Replaced(const url::ComponentReplacements& replacements) const;

  // The explicit port, else the default port of a standard scheme, else -1;
  // url::kBadPort (-2) for an unreadable port.
  int EffectivePort() const;

  const std::string& text() const { return text_; }
  bool valid() const { return valid_; }
  const url::UrlRanges& ranges() const { return ranges_; }

 private:
  CanonUrl() = default;

  std::string text_;
  bool valid_ = false;
  url::UrlRanges ranges_;
};

class Url {
 public:
  explicit Url(absl::string_view text);
  Url(const Url& other);
  Url& operator=(const Url& other);
  ~Url();

  // Copies of the components; empty when absent or empty.
  std::string GetScheme() const;  // lower case, without ':'
  std::string GetHost() const;    // IPv6 with its brackets
  std::string GetPath() const;
  std::string GetQuery() const;     // without '?'
  std::string GetFragment() const;  // without '#'
  std::string GetText() const;      // the whole canonical text
  // Explicit port, else the default port of a standard scheme, else -1;
  // -2 for an unreadable port.
  int GetEffectivePort() const;

  // Replace one component and canonicalise again. The canonicaliser drops a
  // default port; an unreadable port (negative, or 65536 and above) or an
  // empty host of an http(s) URL makes the URL invalid. Replacing anything
  // in an invalid URL leaves an empty one.
  void SetHost(const std::string& host);
  void SetPort(int port);

  // Whether canonicalisation succeeded.
  bool IsValid() const;

  const CanonUrl& canon() const { return *canon_; }

 private:
  std::string Component(const url::ComponentRange& range) const;
  void Replace(const url::ComponentReplacements& replacements);

  std::unique_ptr<CanonUrl> canon_;
};

// Decimal as a standard stream writes an int: '-' for negative numbers, no
// grouping, no fill.
std::string PortNumberToText(int port);

// Writes the canonical text, valid or not.
std::ostream& operator<<(std::ostream& os, const Url& url);

}  // namespace net
}  // namespace tessel

#endif  // TESSEL_NET_URL_H_
