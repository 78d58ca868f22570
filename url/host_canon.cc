#include "url/host_canon.h"

#include <array>
#include <type_traits>

#include "url/component_canon.h"
#include "url/url_idna_icu.h"

namespace url {
namespace {

enum HostAction : uint8_t {
  kHostCopy,           // written unchanged
  kHostLower,          // A-Z, written lower case
  kHostEscape,         // percent-encoded, the host stays valid
  kHostEscapeInvalid,  // percent-encoded, the host is invalid
};

constexpr std::array<HostAction, 128> MakeHostTable() {
  std::array<HostAction, 128> t{};
  for (int c = 0; c < 128; ++c) t[c] = kHostEscapeInvalid;
  for (int c = '0'; c <= '9'; ++c) t[c] = kHostCopy;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kHostCopy;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kHostLower;
  for (char c : {'+', '-', '.', ':', '[', ']', '_'}) {
    t[static_cast<unsigned char>(c)] = kHostCopy;
  }
  for (char c : {' ', '!', '"', '#', '$', '&', '\'', '(', ')', '*', ',', '<',
                 '=', '>', '@', '`', '{', '|', '}'}) {
    t[static_cast<unsigned char>(c)] = kHostEscape;
  }
  return t;
}
constexpr std::array<HostAction, 128> kHostTable = MakeHostTable();

// Writes one ASCII byte by the host table; false for the invalid row.
bool AppendHostByte(unsigned char c, CanonOutputT<char>* output) {
  switch (kHostTable[c]) {
    case kHostCopy:
      output->push_back(static_cast<char>(c));
      return true;
    case kHostLower:
      output->push_back(static_cast<char>(c + ('a' - 'A')));
      return true;
    case kHostEscape:
      AppendEscapedChar(c, output);
      return true;
    case kHostEscapeInvalid:
      AppendEscapedChar(c, output);
      return false;
  }
  return false;
}

// The 16-bit host table pass of the IDN path: like CanonSimpleHost, but
// writing 16-bit units, copying non-ASCII units unchanged.
void EscapeWideHost(const char16_t* host, int32_t length,
                    CanonOutputT<wchar_t>* output) {
  RawCanonOutputT<char, 8> ascii;
  for (int32_t i = 0; i < length; ++i) {
    uint32_t c = host[i];
    if (c == '%') {
      if (i + 2 < length && host[i + 1] < 0x80 && host[i + 2] < 0x80 &&
          IsHexDigit(static_cast<unsigned char>(host[i + 1])) &&
          IsHexDigit(static_cast<unsigned char>(host[i + 2]))) {
        c = static_cast<uint32_t>(
            HexDigitValue(static_cast<unsigned char>(host[i + 1])) * 16 +
            HexDigitValue(static_cast<unsigned char>(host[i + 2])));
        i += 2;
      } else {
        output->push_back(u'%');
        output->push_back(u'2');
        output->push_back(u'5');
        continue;
      }
    }
    if (c >= 0x80) {
      output->push_back(static_cast<char16_t>(c));
      continue;
    }
    ascii.set_length(0);
    AppendHostByte(static_cast<unsigned char>(c), &ascii);
    for (int32_t k = 0; k < ascii.length(); ++k) {
      output->push_back(static_cast<char16_t>(ascii.at(k)));
    }
  }
}

template <typename CharT>
bool CanonSimpleHostT(const CharT* host, int32_t length,
                      CanonOutputT<char>* output, bool* has_non_ascii) {
  using Unit = std::make_unsigned_t<CharT>;
  bool success = true;
  *has_non_ascii = false;
  for (int32_t i = 0; i < length; ++i) {
    uint32_t c = static_cast<Unit>(host[i]);
    const bool escaped = c == '%';
    if (escaped) {
      const uint32_t hi =
          i + 2 < length ? static_cast<Unit>(host[i + 1]) : 0x100;
      const uint32_t lo =
          i + 2 < length ? static_cast<Unit>(host[i + 2]) : 0x100;
      if (hi <= 0xFF && lo <= 0xFF &&
          IsHexDigit(static_cast<unsigned char>(hi)) &&
          IsHexDigit(static_cast<unsigned char>(lo))) {
        c = static_cast<uint32_t>(
            HexDigitValue(static_cast<unsigned char>(hi)) * 16 +
            HexDigitValue(static_cast<unsigned char>(lo)));
        i += 2;
      } else {
        output->Append("%25", 3);
        success = false;
        continue;
      }
    }
    if (c >= 0x80) {
      output->push_back(static_cast<char>(c & 0xFF));
      *has_non_ascii = true;
      continue;
    }
    if constexpr (sizeof(CharT) == 1) {
      // A run of bytes written unchanged goes out in one append.
      if (!escaped && kHostTable[c] == kHostCopy) {
        int32_t run_end = i + 1;
        while (run_end < length) {
          const unsigned char n = static_cast<unsigned char>(host[run_end]);
          if (n >= 0x80 || kHostTable[n] != kHostCopy) break;
          ++run_end;
        }
        output->Append(reinterpret_cast<const char*>(host) + i, run_end - i);
        i = run_end - 1;
        continue;
      }
    }
    success &= AppendHostByte(static_cast<unsigned char>(c), output);
  }
  return success;
}

bool HasHostAddressChars(const char* text, ComponentRange host) {
  for (int32_t i = host.begin; i < host.end(); ++i) {
    if (text[i] == ':' || text[i] == '[' || text[i] == ']') return true;
  }
  return false;
}

}  // namespace

bool CanonSimpleHost(const char* host, int32_t length,
                     CanonOutputT<char>* output, bool* has_non_ascii) {
  return CanonSimpleHostT(host, length, output, has_non_ascii);
}

bool CanonSimpleHost(const char16_t* host, int32_t length,
                     CanonOutputT<char>* output, bool* has_non_ascii) {
  return CanonSimpleHostT(host, length, output, has_non_ascii);
}

bool CanonIdnHost(const char16_t* host, int32_t length,
                  CanonOutputT<char>* output) {
  RawCanonOutputW<1024> escaped;
  EscapeWideHost(host, length, &escaped);
  RawCanonOutputT<wchar_t, 1024> ascii;
  if (escaped.overflowed() ||
      !HostIdnToAscii(escaped.data(), escaped.length(), &ascii)) {
    AppendEscapedInvalidText(host, length, output);
    return false;
  }
  const int32_t begin = output->length();
  bool has_non_ascii = false;
  const bool success =
      CanonSimpleHost(ascii.data(), ascii.length(), output, &has_non_ascii);
  if (has_non_ascii) {
    output->set_length(begin);
    AppendEscapedInvalidText(ascii.data(), ascii.length(), output);
    return false;
  }
  return success;
}

bool CanonComplexHost(const char* host, int32_t length, bool has_escaped,
                      CanonOutputT<char>* output) {
  const int32_t begin = output->length();
  const char* text = host;
  int32_t text_length = length;
  RawCanonOutput<1024> decoded;
  if (has_escaped) {
    bool has_non_ascii = false;
    const bool success = CanonSimpleHost(host, length, output, &has_non_ascii);
    if (!success) {
      if (has_non_ascii) {
        // The table pass writes non-ASCII bytes raw; an invalid host is
        // written escaped instead, so the URL text stays ASCII.
        output->set_length(begin);
        AppendEscapedInvalidText(host, length, output);
      }
      return false;
    }
    if (!has_non_ascii) return true;
    // The decoded text now lies in the output, which is rewritten below.
    decoded.Append(output->data() + begin, output->length() - begin);
    if (decoded.overflowed()) return false;
    text = decoded.data();
    text_length = decoded.length();
  }

  RawCanonOutputW<1024> utf16;
  const bool converted = ConvertUtf8ToUtf16(text, text_length, &utf16);
  output->set_length(begin);
  if (!converted || utf16.overflowed()) {
    AppendEscapedInvalidText(text, text_length, output);
    return false;
  }
  return CanonIdnHost(utf16.data(), utf16.length(), output);
}

void CanonHostInfo(const char* source, ComponentRange host,
                   CanonOutputT<char>* output, HostCanonResult* result) {
  result->kind = kHostName;
  if (host.length < 1) {
    result->host.reset();
    return;
  }
  const char* text = source + host.begin;
  bool has_non_ascii = false;
  bool has_escaped = false;
  for (int32_t i = 0; i < host.length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) has_non_ascii = true;
    if (c == '%') has_escaped = true;
  }

  const int32_t begin = output->length();
  bool success;
  if (!has_non_ascii && !has_escaped) {
    bool ignored;
    success = CanonSimpleHost(text, host.length, output, &ignored);
  } else {
    success = CanonComplexHost(text, host.length, has_escaped, output);
  }
  if (!success) {
    result->kind = kHostInvalid;
    result->host = MakeRange(begin, output->length());
    return;
  }

  RawCanonOutput<64> address;
  CanonIPAddress(output->data(), MakeRange(begin, output->length()), &address,
                 result);
  if (result->kind == kHostIPv4 || result->kind == kHostIPv6) {
    output->set_length(begin);
    output->Append(address.data(), address.length());
  }
  result->host = MakeRange(begin, output->length());
}

bool CanonHost(const char* source, ComponentRange host,
               CanonOutputT<char>* output, ComponentRange* out_host) {
  HostCanonResult result;
  CanonHostInfo(source, host, output, &result);
  *out_host = result.host;
  return result.kind != kHostInvalid;
}

void CanonIPAddress(const char* text, ComponentRange host,
                    CanonOutputT<char>* output, HostCanonResult* result) {
  const int32_t begin = output->length();
  const HostKind v4 = ReadIPv4Address(text, host, result->address);
  if (v4 == kHostInvalid) {
    result->kind = kHostInvalid;
    return;
  }
  if (v4 == kHostIPv4) {
    WriteIPv4Address(result->address, output);
    result->kind = kHostIPv4;
    result->host = MakeRange(begin, output->length());
    return;
  }
  if (ReadIPv6Address(text, host, result->address)) {
    output->push_back('[');
    WriteIPv6Address(result->address, output);
    output->push_back(']');
    result->kind = kHostIPv6;
    result->host = MakeRange(begin, output->length());
    return;
  }
  result->kind = HasHostAddressChars(text, host) ? kHostInvalid : kHostName;
}

HostKind ReadIPv4Address(const char* text, ComponentRange host,
                         unsigned char address[4]) {
  if (host.length < 1) return kHostName;
  const int32_t end = host.end();
  ComponentRange parts[4];
  int count = 0;
  int32_t i = host.begin;
  for (;;) {
    const int32_t part_begin = i;
    while (i < end && text[i] != '.') {
      if (!IsCharOfClass(static_cast<unsigned char>(text[i]), kIPv4Char)) {
        return kHostName;
      }
      ++i;
    }
    if (i == part_begin) {
      // Empty: allowed only as the very end after one trailing '.'.
      if (count == 0 || i != end) return kHostName;
      break;
    }
    if (count == 4) return kHostName;
    parts[count++] = MakeRange(part_begin, i);
    if (i == end) break;
    ++i;  // the '.'
  }

  uint64_t values[4];
  bool broken = false;
  for (int p = 0; p < count; ++p) {
    int32_t b = parts[p].begin;
    const int32_t e = parts[p].end();
    uint8_t radix_class = kDecimalChar;
    int base = 10;
    if (e - b > 1 && text[b] == '0') {
      if (text[b + 1] == 'x' || text[b + 1] == 'X') {
        radix_class = kHexChar;
        base = 16;
        b += 2;
      } else {
        radix_class = kOctalChar;
        base = 8;
        b += 1;
      }
    }
    while (b < e && text[b] == '0') ++b;
    uint64_t value = 0;
    for (int32_t k = b; k < e; ++k) {
      const unsigned char c = static_cast<unsigned char>(text[k]);
      if (!IsCharOfClass(c, radix_class)) return kHostName;
      if (k - b < 16) value = value * base + HexDigitValue(c);
    }
    if (value > 0xFFFFFFFFull) broken = true;
    values[p] = value;
  }
  if (broken) return kHostInvalid;

  for (int p = 0; p + 1 < count; ++p) {
    if (values[p] > 255) return kHostInvalid;
    address[p] = static_cast<unsigned char>(values[p]);
  }
  const int remaining = 4 - (count - 1);
  uint64_t last = values[count - 1];
  if (remaining < 4 && last >= (uint64_t{1} << (8 * remaining))) {
    return kHostInvalid;
  }
  for (int k = 3; k >= count - 1; --k) {
    address[k] = static_cast<unsigned char>(last & 0xFF);
    last >>= 8;
  }
  return kHostIPv4;
}

bool ReadIPv6Address(const char* text, ComponentRange host,
                     unsigned char address[16]) {
  if (host.length < 3) return false;
  const int32_t open = host.begin;
  const int32_t close = host.end() - 1;
  if (text[open] != '[' || text[close] != ']') return false;

  uint16_t pieces[8];
  int count = 0;
  int contraction = -1;  // index in pieces where "::" stands
  int32_t ipv4_begin = -1;
  int32_t i = open + 1;
  if (text[i] == ':') {
    if (i + 1 >= close || text[i + 1] != ':') return false;
    contraction = 0;
    i += 2;
  }
  while (i < close) {
    const int32_t piece_begin = i;
    while (i < close && IsHexDigit(static_cast<unsigned char>(text[i]))) ++i;
    if (i < close && text[i] != ':') {
      if (!IsCharOfClass(static_cast<unsigned char>(text[i]), kIPv4Char)) {
        return false;
      }
      ipv4_begin = piece_begin;
      break;
    }
    const int32_t digits = i - piece_begin;
    if (digits == 0 || digits > 4 || count == 8) return false;
    uint16_t value = 0;
    for (int32_t k = piece_begin; k < i; ++k) {
      value = static_cast<uint16_t>(
          value * 16 + HexDigitValue(static_cast<unsigned char>(text[k])));
    }
    pieces[count++] = value;
    if (i == close) break;
    ++i;                           // the ':'
    if (i == close) return false;  // a single ':' at the end
    if (text[i] == ':') {
      if (contraction >= 0) return false;
      contraction = count;
      ++i;
    }
  }

  const int given = 2 * count + (ipv4_begin >= 0 ? 4 : 0);
  int zeros = 0;
  if (contraction < 0) {
    if (given != 16) return false;
  } else {
    zeros = 16 - given;
    if (zeros < 2) return false;
  }

  int out = 0;
  for (int p = 0; p <= count; ++p) {
    if (p == contraction) {
      for (int z = 0; z < zeros; ++z) address[out++] = 0;
    }
    if (p == count) break;
    address[out++] = static_cast<unsigned char>(pieces[p] >> 8);
    address[out++] = static_cast<unsigned char>(pieces[p] & 0xFF);
  }
  if (ipv4_begin >= 0) {
    unsigned char v4[4];
    if (ReadIPv4Address(text, MakeRange(ipv4_begin, close), v4) != kHostIPv4) {
      return false;
    }
    for (unsigned char b : v4) address[out++] = b;
  }
  return out == 16;
}

void WriteIPv4Address(const unsigned char address[4],
                      CanonOutputT<char>* output) {
  for (int i = 0; i < 4; ++i) {
    if (i > 0) output->push_back('.');
    const int v = address[i];
    if (v >= 100) output->push_back(static_cast<char>('0' + v / 100));
    if (v >= 10) output->push_back(static_cast<char>('0' + v / 10 % 10));
    output->push_back(static_cast<char>('0' + v % 10));
  }
}

void WriteIPv6Address(const unsigned char address[16],
                      CanonOutputT<char>* output) {
  uint16_t pieces[8];
  for (int i = 0; i < 8; ++i) {
    pieces[i] = static_cast<uint16_t>(address[2 * i] << 8 | address[2 * i + 1]);
  }
  int run_begin = -1, run_length = 0;
  for (int i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i >= 2 && j - i > run_length) {
      run_begin = i;
      run_length = j - i;
    }
    i = j;
  }
  static constexpr char kHexLower[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (i == run_begin) {
      output->Append("::", 2);
      i += run_length - 1;
      continue;
    }
    if (i > 0 && i != run_begin + run_length) output->push_back(':');
    const uint16_t v = pieces[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = (v >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        output->push_back(kHexLower[digit]);
        started = true;
      }
    }
  }
}

}  // namespace url
