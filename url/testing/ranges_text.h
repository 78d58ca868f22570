// The components of a URL as text, for test expectations:
// "scheme=http user= host=h path=/" names each present range in order
// (absent ones are left out, empty ones end in '=').
#ifndef URL_TESTING_RANGES_TEXT_H_
#define URL_TESTING_RANGES_TEXT_H_

#include <string>

#include "url/url_parsing.h"

namespace url {
namespace testing_support {

std::string RangesText(const std::string& text, const UrlRanges& ranges);

}  // namespace testing_support
}  // namespace url

#endif  // URL_TESTING_RANGES_TEXT_H_
