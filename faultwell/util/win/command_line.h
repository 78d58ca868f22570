// Building the crash handler's command line.
//
// The handler receives one command line and splits it with the rules of the
// Windows argument parser (platform/process.h SplitCommandLine); the quoting
// here is what that parser undoes, so each argument arrives exactly as given.
#ifndef FAULTWELL_UTIL_WIN_COMMAND_LINE_H_
#define FAULTWELL_UTIL_WIN_COMMAND_LINE_H_

#include <string>

namespace faultwell {

// Appends `argument` to `command_line`, after one space when the line is not
// empty. An argument that is empty or holds a space, tab, line feed, vertical
// tab or double quote is enclosed in double quotes; inside, a run of
// backslashes before a double quote is doubled plus one and the quote
// escaped, a run at the end is doubled, any other run stays as it is.
void AppendCommandLineArgument(const std::u16string& argument,
                               std::u16string* command_line);

// "--" + `name` + "=" + `value`; `name` is ASCII.
std::u16string FormatArgumentString(const std::string& name,
                                    const std::u16string& value);

}  // namespace faultwell

#endif  // FAULTWELL_UTIL_WIN_COMMAND_LINE_H_
