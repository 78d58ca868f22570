// The scheme registry: which schemes are standard (host-based), ASCII
// case-insensitive scheme comparison, and the default ports.
//
// The standard-scheme list is process-wide, filled once on first use (safe
// for concurrent first use) and only read afterwards: "http", "https",
// "file", "ftp", "gopher", "ws", "wss", "filesystem", "quic-transport",
// "http-so", "https-so". "file" and "filesystem" are recognised before the
// list and take their own forms.
#ifndef URL_SCHEME_REGISTRY_H_
#define URL_SCHEME_REGISTRY_H_

#include <cstdint>

#include "url/url_parsing.h"

namespace url {

// Fills the standard-scheme list on the first call; later calls do nothing.
void SetUpSchemeRegistry();

// True when the scheme range names a scheme of the standard list, compared
// ASCII case-insensitively. An absent or empty scheme is not standard.
bool IsStandardScheme(const char* text, ComponentRange scheme);

// True when text[0, length) equals the lower-case `name` with A-Z folded to
// a-z; `name` itself is not folded.
bool EqualsLowerAscii(const char* text, int32_t length, const char* name);

// For an absent or empty scheme: true exactly when `name` is empty;
// otherwise EqualsLowerAscii of the scheme text and `name`.
bool SchemeIs(const char* text, ComponentRange scheme, const char* name);

// The default port of a canonical (lower-case) scheme text, compared
// exactly: ws 80, wss 443, ftp 21, http 80, https 443, gopher 70, http-so 80,
// https-so 443; -1 for every other scheme.
int SchemeDefaultPort(const char* scheme, int32_t length);

}  // namespace url

#endif  // URL_SCHEME_REGISTRY_H_
