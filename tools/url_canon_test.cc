// url_canon as a user runs it: URLs in on standard input, one line out each.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "gtest/gtest.h"

namespace {

// Runs the tool over `input` with `args`; returns its standard output and
// sets *status to its exit status.
std::string RunTool(const std::string& args, const std::string& input,
                    int* status) {
  // ctest runs the cases as parallel processes: each input gets its own file.
  std::string path = ::testing::TempDir() + "url_canon_input_XXXXXX";
  const int fd = mkstemp(&path[0]);
  if (fd < 0) return "cannot create " + path;
  close(fd);
  {
    std::ofstream out(path, std::ios::binary);
    out << input;
  }
  // Both paths are quoted: the temporary folder may hold blanks.
  const std::string command = "'" + std::string(URL_CANON_TOOL) + "' " + args +
                              " < '" + path + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
    output.append(buffer, n);
  const int rc = pclose(pipe);
  unlink(path.c_str());
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return output;
}

TEST(UrlCanonToolTest, OneLinePerUrl) {
  struct Case {
    const char* args;
    std::string input;
    std::string output;
  } cases[] = {
      {"", "HTTP://User@Host:080/%7Efoo/./bar/../baz?q r#f g\n",
       "1\thttp://User@host/~foo/baz?q%20r#f "
       "g\t0:4\t7:4\t0:-1\t12:4\t0:-1\t16:9\t"
       "26:5\t32:3\t80\n"},
      {"", "foo\n",
       "0\t\t0:-1\t0:-1\t0:-1\t0:-1\t0:-1\t0:-1\t0:-1\t0:-1\t-1\n"},
      {"", "C:\\\\dir\\\\f\n",
       "1\tfile:///C:/dir/"
       "f\t0:4\t0:-1\t0:-1\t0:-1\t0:-1\t7:9\t0:-1\t0:-1\t-1\n"},
      // Escapes in: a tab inside the scheme goes; out: the raw bytes of the
      // fragment and a backslash come back escaped.
      {"", "ht\\ttp://h/#\\xC3\\xA9\n",
       "1\thttp://h/"
       "#\\xC3\\xA9\t0:4\t0:-1\t0:-1\t7:1\t0:-1\t8:1\t0:-1\t10:2\t80\n"},
      {"", "foo:a\\\\b\n",
       "1\tfoo:a\\\\b\t0:3\t0:-1\t0:-1\t0:-1\t0:-1\t4:3\t0:-1\t0:-1\t-1\n"},
      {"", "http://[::1]:99999/\n",
       "0\thttp://[::1]:99999/"
       "\t0:4\t0:-1\t0:-1\t7:5\t13:5\t18:1\t0:-1\t0:-1\t-2\n"},
      {"--set-port=8080 --set-host=Other", "https://host:444/x\n",
       "1\thttps://other:8080/"
       "x\t0:5\t0:-1\t0:-1\t8:5\t14:4\t18:2\t0:-1\t0:-1\t8080\n"},
      {"--set-port=-1 --set-host=b", "http://a/\n",
       "0\t\t0:-1\t0:-1\t0:-1\t0:-1\t0:-1\t0:-1\t0:-1\t0:-1\t-1\n"},
      {"--replace-scheme=HTTPS --set-port=443", "http://a:80/p\n",
       "1\thttps://a/p\t0:5\t0:-1\t0:-1\t8:1\t0:-1\t9:2\t0:-1\t0:-1\t443\n"},
  };
  for (const Case& c : cases) {
    int status = -1;
    EXPECT_EQ(RunTool(c.args, c.input, &status), c.output) << c.input;
    EXPECT_EQ(status, 0) << c.input;
  }
}

TEST(UrlCanonToolTest, MalformedEscapeIsSkippedAndReported) {
  int status = 0;
  EXPECT_EQ(RunTool("", "http://a/\\q\nhttp://b/\\x4\nhttp://c/\n", &status),
            "1\thttp://c/\t0:4\t0:-1\t0:-1\t7:1\t0:-1\t8:1\t0:-1\t0:-1\t80\n");
  EXPECT_EQ(status, 1);
}

TEST(UrlCanonToolTest, BadOptionsAreRefused) {
  int status = 0;
  EXPECT_EQ(RunTool("--set-port=eighty", "http://a/\n", &status), "");
  EXPECT_EQ(status, 2);
  EXPECT_EQ(RunTool("--unknown", "http://a/\n", &status), "");
  EXPECT_EQ(status, 2);
}

}  // namespace
