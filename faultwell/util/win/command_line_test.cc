/*
 * Checks how one argument is quoted and how several are joined into a line. Each table row is
 * compared with its expected text and then split again by the platform's parser, so quoting that
 * looks right but reads back differently also fails.
 */
#include "faultwell/util/win/command_line.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/process.h"

namespace faultwell {
namespace {

struct QuoteCase {
  const char* name;
  std::u16string argument;
  std::u16string quoted;
};

TEST(CommandLineTest, QuotesOnlyWhatNeedsItAndEscapesBackslashRuns) {
  const QuoteCase cases[] = {
      {"plain", u"C:\\faultwell\\handler.exe", u"C:\\faultwell\\handler.exe"},
      {"space", u"C:\\Program Files\\h.exe", u"\"C:\\Program Files\\h.exe\""},
      {"tab", u"a\tb", u"\"a\tb\""},
      {"line feed", u"a\nb", u"\"a\nb\""},
      {"vertical tab", u"a\vb", u"\"a\vb\""},
      {"carriage return needs none", u"a\rb", u"a\rb"},
      {"empty", u"", u"\"\""},
      {"quote", u"say \"hi\"", u"\"say \\\"hi\\\"\""},
      {"lone quote", u"\"", u"\"\\\"\""},
      {"three backslashes before a quote", u"a\\\\\\\"b",
       u"\"a\\\\\\\\\\\\\\\"b\""},
      {"trailing backslash", u"C:\\My Dir\\", u"\"C:\\My Dir\\\\\""},
      {"backslashes in the middle stay", u"a\\\\b c", u"\"a\\\\b c\""},
      {"backslashes alone need no quotes", u"a\\\\", u"a\\\\"},
      {"annotation with a space", u"--annotation=k=v w",
       u"\"--annotation=k=v w\""},
  };
  for (const QuoteCase& c : cases) {
    std::u16string line;
    AppendCommandLineArgument(c.argument, &line);
    EXPECT_EQ(line, c.quoted) << c.name;
    // The argument parser gives each argument back exactly.
    std::u16string full = u"prog";
    // Starting from a non-empty line makes the append put a separating space as well, and the
    // argument becomes element 1. The empty argument still gives two elements because it is
    // written as a bare pair of quotes.
    AppendCommandLineArgument(c.argument, &full);
    std::vector<std::u16string> args = platform::SplitCommandLine(full);
    // Stops the test before args[1] would be read past the end.
    ASSERT_EQ(args.size(), 2u) << c.name;
    EXPECT_EQ(args[1], c.argument) << c.name;
  }
}

TEST(CommandLineTest, ArgumentsAreSeparatedBySingleSpaces) {
  std::u16string line;
  AppendCommandLineArgument(u"a", &line);
  AppendCommandLineArgument(u"", &line);
  AppendCommandLineArgument(FormatArgumentString("url", u"https://x/crash"),
                            &line);
  EXPECT_EQ(line, u"a \"\" --url=https://x/crash");
  // FormatArgumentString leaves the space bare; quotes come only when the result is appended to a
  // line.
  EXPECT_EQ(FormatArgumentString("database", u"d b"), u"--database=d b");
}

}  // namespace
}  // namespace faultwell
