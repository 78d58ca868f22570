/*
 * Builds a command line one argument at a time, quoting only where needed.
 */
#include "faultwell/util/win/command_line.h"

namespace faultwell {

void AppendCommandLineArgument(const std::u16string& argument,
                               std::u16string* command_line) {
  if (!command_line->empty()) command_line->push_back(u' ');
  // Backslashes alone need no quoting: C:\dir is appended as it is.
  if (!argument.empty() &&
      argument.find_first_of(u" \t\n\v\"") == std::u16string::npos) {
    command_line->append(argument);
    return;
  }
  command_line->push_back(u'"');
  // The loop has no condition because the end is handled inside, after trailing backslashes are
  // counted.
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < argument.size() && argument[i] == u'\\') {
      ++i;
      ++backslashes;
    }
    if (i == argument.size()) {
      // Before the closing quote every backslash is doubled.
      command_line->append(backslashes * 2, u'\\');
      break;
    }
    if (argument[i] == u'"') {
      // Two backslashes before a quote become five, then the quote.
      command_line->append(backslashes * 2 + 1, u'\\');
      command_line->push_back(u'"');
    } else {
      command_line->append(backslashes, u'\\');
      command_line->push_back(argument[i]);
    }
  }
  command_line->push_back(u'"');
}

// Adds no quoting itself; a value with spaces still has to pass through AppendCommandLineArgument.
std::u16string FormatArgumentString(const std::string& name,
                                    const std::u16string& value) {
  std::u16string out(u"--");
  out.append(name.begin(), name.end());
  out.push_back(u'=');
  out.append(value);
  return out;
}

}  // namespace faultwell
