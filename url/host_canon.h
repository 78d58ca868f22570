// Host canonicalisation.
//
// The host is the component the network layer connects to. Its canonical
// form: escapes decoded, letters lower-cased, bytes outside the host alphabet
// escaped, international names converted to ASCII by UTS #46
// (url_idna_icu.h), and texts that read as IPv4 or IPv6 addresses rewritten
// in one canonical address form.
//
// Order of work: a pure-ASCII host without '%' takes the simple path (each
// byte through the host table); any other host the complex path (decode
// escapes, UTF-8 to UTF-16, escape again in 16-bit form, UTS #46, then the
// host table). If the text written so far is valid it is tested as an IPv4
// address, then as an IPv6 address, and replaced by the canonical address
// form when it is one.
#ifndef URL_HOST_CANON_H_
#define URL_HOST_CANON_H_

#include <cstdint>

#include "url/canon_output.h"
#include "url/url_parsing.h"

namespace url {

enum HostKind {
  kHostName = 0,     // a host name, not an address
  kHostInvalid = 1,  // bad characters, or shaped like an address but not one
  kHostIPv4 = 2,
  kHostIPv6 = 3,
};

struct HostCanonResult {
  HostKind kind = kHostName;
  ComponentRange host;  // the canonical host in the output
  // The four IPv4 bytes or the sixteen IPv6 bytes, network order.
  unsigned char address[16] = {};
};

// True unless the host is invalid; `out_host` is the range written (absent
// for an absent or empty host, which writes nothing).
bool CanonHost(const char* source, ComponentRange host,
               CanonOutputT<char>* output, ComponentRange* out_host);
// As CanonHost, with the kind and address as well.
void CanonHostInfo(const char* source, ComponentRange host,
                   CanonOutputT<char>* output, HostCanonResult* result);

// Maps each unit through the host table after decoding valid escapes.
// `*has_non_ascii` is set when a unit (or decoded byte) of 0x80 or above was
// met; such units are written as their low byte.
bool CanonSimpleHost(const char* host, int32_t length,
                     CanonOutputT<char>* output, bool* has_non_ascii);
bool CanonSimpleHost(const char16_t* host, int32_t length,
                     CanonOutputT<char>* output, bool* has_non_ascii);
bool CanonComplexHost(const char* host, int32_t length, bool has_escaped,
                      CanonOutputT<char>* output);
bool CanonIdnHost(const char16_t* host, int32_t length,
                  CanonOutputT<char>* output);

// Tests the canonical host text in `host` as an address and, when it is one,
// writes its canonical form to `output`.
void CanonIPAddress(const char* text, ComponentRange host,
                    CanonOutputT<char>* output, HostCanonResult* result);

// kHostName, kHostInvalid, or kHostIPv4 with the four bytes.
HostKind ReadIPv4Address(const char* text, ComponentRange host,
                         unsigned char address[4]);
// True for a bracketed IPv6 literal, with the sixteen bytes.
bool ReadIPv6Address(const char* text, ComponentRange host,
                     unsigned char address[16]);

void WriteIPv4Address(const unsigned char address[4],
                      CanonOutputT<char>* output);
void WriteIPv6Address(const unsigned char address[16],
                      CanonOutputT<char>* output);

}  // namespace url

#endif  // URL_HOST_CANON_H_
