/*
 * Puts one input through canonicalisation, through a host and port change on a Url, and through
 * use as the host of a fixed URL, and describes the first rule that breaks. A later stage runs
 * only while nothing has broken, so a message names one failure. Check must pass before
 * KeptByTheRules runs, because the latter indexes the text through the path range without testing
 * it.
 */
#include "url/testing/url_invariants.h"

#include <cstdint>

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "tessel/net/url.h"
#include "url/canon_output.h"
#include "url/url_canonicalize.h"
#include "url/url_parsing.h"

namespace url {
namespace testing_support {
namespace {

struct Canonical {
  bool valid = false;
  std::string text;
  UrlRanges ranges;
};

Canonical Canon(absl::string_view input) {
  Canonical c;
  StdStringCanonOutput out(&c.text);
  c.valid = CanonicalizeUrl(input.data(), static_cast<int32_t>(input.size()),
                            true, &out, &c.ranges);
  out.Finish();
  return c;
}

std::string RangesOutside(const std::string& text, const UrlRanges& ranges) {
  for (int i = 0; i < UrlRanges::kComponentCount; ++i) {
    const ComponentRange& r = ranges.component(i);
    if (!r.present()) continue;
    // The sum is taken in 64 bits so that a large begin plus length cannot wrap round and seem to
    // fit. Begin 5 with length 3 needs a text of at least 8 bytes.
    if (r.length < 0 || r.begin < 0 ||
        int64_t{r.begin} + r.length > static_cast<int64_t>(text.size())) {
      return absl::StrCat("component ", i, " (", r.begin, ":", r.length,
                          ") outside a text of ", text.size());
    }
  }
  return "";
}

std::string Check(const std::string& text, const UrlRanges& ranges) {
  std::string broken = RangesOutside(text, ranges);
  // Inner ranges index the whole outer text too, so the same bound applies to them.
  if (broken.empty() && ranges.inner_ranges() != nullptr) {
    broken = RangesOutside(text, *ranges.inner_ranges());
  }
  if (!broken.empty()) return broken;
  const ComponentRange& fragment = ranges.fragment;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool in_fragment = fragment.present() &&
                             static_cast<int64_t>(i) >= fragment.begin &&
                             static_cast<int64_t>(i) < fragment.end();
    if (!in_fragment && static_cast<unsigned char>(text[i]) >= 0x80) {
      return absl::StrCat("non-ASCII byte at ", i, " outside the fragment");
    }
  }
  return "";
}

bool KeptByTheRules(const Canonical& c) {
  if (c.ranges.scheme.length == 1) return false;
  const UrlRanges* inner = c.ranges.inner_ranges();
  if (inner != nullptr && inner->path.length <= 1) return false;
  if (c.text.compare(0, 5, "file:") != 0) return true;
  const ComponentRange& path = c.ranges.path;
  // For "/C:/x" this counts one slash and drive_form holds, so the text is kept. For "//C:/x" it
  // counts two, drive_form fails and the text is exempt. An absent path has a negative length and
  // counts none.
  int32_t slashes = 0;
  while (slashes < path.length && c.text[path.begin + slashes] == '/')
    ++slashes;
  const bool drive = DoesBeginWindowsDriveSpec(
      c.text.data(), path.begin + slashes, path.end());
  // The form the file path canonicaliser writes: "/X:/...".
  const char* p = c.text.data() + path.begin;
  // The length test stands before the reads of p[1] to p[3], which a shorter path does not hold.
  const bool drive_form = slashes == 1 && path.length >= 4 && p[1] >= 'A' &&
                          p[1] <= 'Z' && p[2] == ':' && p[3] == '/';
  const bool host_before_drive =
      drive && (c.ranges.host.nonempty() || !drive_form);
  const bool hostless_double_slash = !c.ranges.host.nonempty() &&
                                     path.length >= 2 &&
                                     c.text[path.begin + 1] == '/';
  return !host_before_drive && !hostless_double_slash;
}

}  // namespace

std::string UrlInvariantViolation(absl::string_view input) {
  // CanonicalizeUrl refuses longer input before writing, which leaves nothing to check.
  if (input.size() > static_cast<size_t>(kMaxUrlLength)) return "";
  const Canonical c = Canon(input);
  std::string broken = Check(c.text, c.ranges);
  if (broken.empty() && c.valid && KeptByTheRules(c)) {
    const Canonical again = Canon(c.text);
    if (!again.valid || again.text != c.text) {
      broken = absl::StrCat("canonical text \"", absl::CEscape(c.text),
                            "\" reads again as ", again.valid ? "" : "invalid ",
                            "\"", absl::CEscape(again.text), "\"");
    }
  }
  if (broken.empty()) {
    // Only the ranges and the ASCII rule are checked here, whether or not the changed URL is
    // valid.
    tessel::net::Url url(input);
    url.SetHost("h");
    url.SetPort(81);
    broken = Check(url.canon().text(), url.canon().ranges());
  }
  if (broken.empty()) {
    // The input as the new host of a valid URL.
    tessel::net::Url url("https://a:444/p?q#f");
    // Port, path, query and fragment all follow the host in this base, so each of their ranges has
    // to move with the length of the new host.
    url.SetHost(std::string(input));
    broken = Check(url.canon().text(), url.canon().ranges());
    if (broken.empty() && url.IsValid()) {
      const Canonical again = Canon(url.GetText());
      if (!again.valid || again.text != url.GetText()) {
        broken = absl::StrCat(
            "with it as host, \"", absl::CEscape(url.GetText()),
            "\" reads again as \"", absl::CEscape(again.text), "\"");
      }
    }
  }
  if (broken.empty()) return "";
  return absl::StrCat("\"", absl::CEscape(input), "\": ", broken);
}

}  // namespace testing_support
}  // namespace url
