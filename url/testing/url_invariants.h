// What must hold for the canonical form of any input, for the property
// tests and the fuzz target:
//   - every present range (inner ranges too) lies inside the text;
//   - the text is ASCII outside the fragment;
//   - a valid result canonicalises to itself, valid again, except for the
//     shapes the rules themselves do not keep (see KnownRows in
//     url_properties_test.cc): a one-letter scheme, whose text then begins
//     like a drive letter; a file URL whose path holds a drive letter
//     after its leading slashes but not in the form "/X:/" (behind a host,
//     behind two slashes, or uncovered by a dot segment); a file URL without host whose path begins with "//", whose
//     first segment then reads as a host; a filesystem URL whose inner path
//     was longer than one byte only before its dot segments went;
//   - the Url value over the input takes a new host and port without
//     breaking the first two rules;
//   - the input as the new host of a valid URL keeps the first two rules,
//     and a valid result canonicalises to itself.
#ifndef URL_TESTING_URL_INVARIANTS_H_
#define URL_TESTING_URL_INVARIANTS_H_

#include <string>

#include "absl/strings/string_view.h"

namespace url {
namespace testing_support {

// Empty when every rule holds, else what broke.
std::string UrlInvariantViolation(absl::string_view input);

}  // namespace testing_support
}  // namespace url

#endif  // URL_TESTING_URL_INVARIANTS_H_
