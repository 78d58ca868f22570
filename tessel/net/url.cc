/*
 * Turns URL text into canonical text with component ranges and serves the Url getters from that
 * one result. Constructing a Url builds a CanonUrl, which runs the canonicaliser; the component
 * getters then cut substrings out of the stored text by range. Setters do not edit the text in
 * place: they describe one replacement, have Replaced() canonicalise into a fresh CanonUrl and
 * swap it in, so text, validity and ranges stay in step.
 */
#include "tessel/net/url.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "url/canon_output.h"
#include "url/scheme_registry.h"

namespace tessel {
namespace net {

// Refused input leaves the member defaults, so the object is invalid with default ranges. The
// length test also has to precede the cast to int32_t, under which a size of 2^32 + 5 would turn
// into 5.
CanonUrl::CanonUrl(absl::string_view text) {
  url::StdStringCanonOutput output(&text_);
  // Input beyond the library's limit is refused there: the text stays empty.
  if (text.size() <= static_cast<size_t>(url::kMaxUrlLength)) {
    valid_ =
        url::CanonicalizeUrl(text.data(), static_cast<int32_t>(text.size()),
                             /*trim_end=*/true, &output, &ranges_);
  }
  output.Finish();
}

CanonUrl CanonUrl::Replaced(
    const url::ComponentReplacements& replacements) const {
  CanonUrl result;
  if (!valid_) return result;
  url::StdStringCanonOutput output(&result.text_);
  result.valid_ = url::ReplaceUrlComponents(
      text_.data(), static_cast<int32_t>(text_.size()), ranges_, replacements,
      &output, &result.ranges_);
  output.Finish();
  return result;
}

int CanonUrl::EffectivePort() const {
  if (ranges_.port.length > 0) {
    const int port = url::ReadPortNumber(text_.data(), ranges_.port);
    if (port != url::kNoPort) return port;
  }
  if (url::IsStandardScheme(text_.data(), ranges_.scheme)) {
    return url::SchemeDefaultPort(text_.data() + ranges_.scheme.begin,
                                  ranges_.scheme.length);
  }
  return -1;
}

Url::Url(absl::string_view text) : canon_(std::make_unique<CanonUrl>(text)) {}

// Declaring the copy operations suppresses the implicit moves, so even std::move on a Url copies
// it. That keeps canon_ non-null, which the getters rely on when they dereference it unchecked.
Url::Url(const Url& other)
    : canon_(std::make_unique<CanonUrl>(*other.canon_)) {}

Url& Url::operator=(const Url& other) {
  if (this != &other) canon_ = std::make_unique<CanonUrl>(*other.canon_);
  return *this;
}

Url::~Url() = default;

std::string Url::Component(const url::ComponentRange& range) const {
  if (range.length <= 0) return std::string();
  return canon_->text().substr(static_cast<size_t>(range.begin),
                               static_cast<size_t>(range.length));
}

std::string Url::GetScheme() const {
  return Component(canon_->ranges().scheme);
}
std::string Url::GetHost() const { return Component(canon_->ranges().host); }
std::string Url::GetPath() const { return Component(canon_->ranges().path); }
std::string Url::GetQuery() const { return Component(canon_->ranges().query); }
std::string Url::GetFragment() const {
  return Component(canon_->ranges().fragment);
}
std::string Url::GetText() const { return canon_->text(); }
int Url::GetEffectivePort() const { return canon_->EffectivePort(); }
bool Url::IsValid() const { return canon_->valid(); }

namespace {
// The whole of `text` as a replacement range. A text beyond the library's
// limit keeps a length just past it, which the canonicaliser refuses.
url::ComponentRange WholeText(const std::string& text) {
  const size_t limit = static_cast<size_t>(url::kMaxUrlLength) + 1;
  return url::ComponentRange(
      0, static_cast<int32_t>(text.size() < limit ? text.size() : limit));
}
}  // namespace

void Url::Replace(const url::ComponentReplacements& replacements) {
  // The new value is complete before the old one goes.
  canon_ = std::make_unique<CanonUrl>(canon_->Replaced(replacements));
}

void Url::SetHost(const std::string& host) {
  url::ComponentReplacements replacements;
  replacements.SetHost(host.data(), WholeText(host));
  Replace(replacements);
}

void Url::SetPort(int port) {
  // A named local, because the replacement is given a pointer to these characters and they must
  // last until Replace() has run.
  const std::string text = PortNumberToText(port);
  url::ComponentReplacements replacements;
  replacements.SetPort(text.data(), WholeText(text));
  Replace(replacements);
}

std::string PortNumberToText(int port) { return absl::StrCat(port); }

std::ostream& operator<<(std::ostream& os, const Url& url) {
  return os << url.canon().text();
}

}  // namespace net
}  // namespace tessel
