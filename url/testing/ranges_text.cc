/*
 * Renders the present components of a URL as space-separated name=value text, walking the ranges
 * by index and cutting each value out of the text they point into.
 */
#include "url/testing/ranges_text.h"

namespace url {
namespace testing_support {

std::string RangesText(const std::string& text, const UrlRanges& ranges) {
  // Same order as the indexes of UrlRanges::component().
  static const char* const kNames[] = {"scheme", "user", "pass",  "host",
                                       "port",   "path", "query", "frag"};
  std::string out;
  for (int i = 0; i < UrlRanges::kComponentCount; ++i) {
    const ComponentRange& c = ranges.component(i);
    if (!c.present()) continue;
    if (!out.empty()) out += ' ';
    out += kNames[i];
    out += '=';
    out += text.substr(static_cast<size_t>(c.begin),
                       static_cast<size_t>(c.length));
  }
  return out;
}

}  // namespace testing_support
}  // namespace url
