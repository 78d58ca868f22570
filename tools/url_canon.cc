// url_canon: canonicalises URLs, one a line, and prints what the URL library
// makes of each.
//
//   url_canon [--set-host=H] [--set-port=N] [--replace-scheme=S] ... < urls
//
// Input: one URL a line, C-escaped: \t \n \r \\ and \xHH stand for their
// bytes, every other byte for itself. The options are applied to every URL
// after it is read, in the order given; each may be repeated.
//
// Output, one line per URL, tab-separated: valid (0 or 1), the canonical
// text (backslash, bytes below 0x20 and bytes from 0x7F up escaped as in the
// input), the eight ranges scheme, username, password, host, port, path,
// query, fragment as begin:length (length -1 when absent), and the effective
// port. A line with a malformed escape is reported on standard error and
// skipped; the exit status is then 1.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "tessel/net/url.h"
#include "url/url_canonicalize.h"

namespace {

struct Operation {
  enum Kind { kSetHost, kSetPort, kReplaceScheme } kind;
  std::string text;
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Unescape(const std::string& line, std::string* out) {
  out->clear();
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\') {
      out->push_back(line[i]);
      continue;
    }
    if (++i == line.size()) return false;
    switch (line[i]) {
      case 't':
        out->push_back('\t');
        break;
      case 'n':
        out->push_back('\n');
        break;
      case 'r':
        out->push_back('\r');
        break;
      case '\\':
        out->push_back('\\');
        break;
      case 'x': {
        if (i + 2 >= line.size()) return false;
        const int hi = HexValue(line[i + 1]);
        const int lo = HexValue(line[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out->push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

std::string Escape(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c >= 0x7F) {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

tessel::net::CanonUrl Apply(const tessel::net::CanonUrl& canon,
                            const Operation& op) {
  url::ComponentReplacements replacements;
  std::string text = op.text;
  if (op.kind == Operation::kSetPort) {
    int port = 0;
    absl::SimpleAtoi(op.text, &port);  // checked when the options were read
    text = tessel::net::PortNumberToText(port);
  }
  const url::ComponentRange whole(0, static_cast<int32_t>(text.size()));
  switch (op.kind) {
    case Operation::kSetHost:
      replacements.SetHost(text.data(), whole);
      break;
    case Operation::kSetPort:
      replacements.SetPort(text.data(), whole);
      break;
    case Operation::kReplaceScheme:
      replacements.SetScheme(text.data(), whole);
      break;
  }
  return canon.Replaced(replacements);
}

void Print(const tessel::net::CanonUrl& canon) {
  std::string line = canon.valid() ? "1" : "0";
  line += '\t';
  line += Escape(canon.text());
  for (int i = 0; i < url::UrlRanges::kComponentCount; ++i) {
    const url::ComponentRange& r = canon.ranges().component(i);
    line += '\t';
    line += std::to_string(r.begin) + ":" + std::to_string(r.length);
  }
  line += '\t';
  line += std::to_string(canon.EffectivePort());
  std::cout << line << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Operation> ops;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (absl::StartsWith(arg, "--set-host=")) {
      ops.push_back({Operation::kSetHost, arg.substr(11)});
    } else if (absl::StartsWith(arg, "--set-port=")) {
      int port;
      if (!absl::SimpleAtoi(arg.substr(11), &port)) {
        std::cerr << "url_canon: --set-port needs an int, got \""
                  << arg.substr(11) << "\"\n";
        return 2;
      }
      ops.push_back({Operation::kSetPort, arg.substr(11)});
    } else if (absl::StartsWith(arg, "--replace-scheme=")) {
      ops.push_back({Operation::kReplaceScheme, arg.substr(17)});
    } else {
      std::cerr << "usage: url_canon [--set-host=H] [--set-port=N] "
                   "[--replace-scheme=S] ... < urls\n";
      return 2;
    }
  }

  int status = 0;
  std::string line, text;
  int line_number = 0;
  while (std::getline(std::cin, line)) {
    ++line_number;
    if (!Unescape(line, &text)) {
      std::cerr << "url_canon: line " << line_number << ": malformed escape\n";
      status = 1;
      continue;
    }
    tessel::net::CanonUrl canon(text);
    for (const Operation& op : ops) canon = Apply(canon, op);
    Print(canon);
  }
  return status;
}
