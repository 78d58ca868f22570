/*
 * Checks header sorting, the completion text and the status codes through their exact results.
 * Sorting runs from a table, with a fresh response for each case so that no header leaks into the
 * next one; the other two are compared directly with literal expectations.
 */
#include "ravelin/cplusplus/http_response_lines.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace orrery_ravelin {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Pair;

TEST(SortHeaderLinesTest, Lines) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::string> unparsed;
  };
  const Case cases[] = {
      {"value keeps its blank",
       {"Content-Length: 42"},
       {{"Content-Length", " 42"}},
       {}},
      {"only the first colon splits",
       {"Location: http://h:8080/x"},
       {{"Location", " http://h:8080/x"}},
       {}},
      {"status line first is dropped",
       {"HTTP/1.1 200 OK", "A: 1"},
       {{"A", " 1"}},
       {}},
      {"status line later is kept",
       {"A: 1", "HTTP/1.1 200 OK"},
       {{"A", " 1"}},
       {"HTTP/1.1 200 OK"}},
      {"not a status line", {"HTTP"}, {}, {"HTTP"}},
      {"no colon", {"junk", "more junk"}, {}, {"junk", "more junk"}},
      {"later value wins",
       {"X: 1", "X: 2", "x: 3"},
       {{"X", " 2"}, {"x", " 3"}},
       {}},
      {"empty name and value", {":", "N:"}, {{"", ""}, {"N", ""}}, {}},
  };
  for (const Case& c : cases) {
    HttpClient::HttpResponse response;
    SortHeaderLines(c.lines, &response);
    // `ElementsAreArray` compares in iteration order, so a case with several headers must list
    // them in the order the container yields them, such as "X" before "x".
    EXPECT_THAT(response.headers,
                ElementsAreArray(c.headers.begin(), c.headers.end()))
        << c.name;
    EXPECT_EQ(response.unparsed_headers, c.unparsed) << c.name;
  }
}

TEST(ResponseInfoTextTest, DescribesTheCompletion) {
  EXPECT_EQ(ResponseInfoText(7, 0, 1, "", {}),
            "ResponseInfo[id: 7, type: 0, code: 1, description: \"\", "
            "headers: ]");
  // The expected text holds a backslash followed by the letter n, not a line feed: escaping
  // applies to the description.
  EXPECT_EQ(ResponseInfoText(8, 0, 2, "line\nwith \"quote\"\\", {}),
            "ResponseInfo[id: 8, type: 0, code: 2, description: "
            "\"line\\nwith \\\"quote\\\"\\\\\", headers: ]");
  // Here the line feeds and tabs are real, since header lines are joined in without escaping.
  EXPECT_EQ(ResponseInfoText(9, 0, 3, "d", {"A: 1", "junk"}),
            "ResponseInfo[id: 9, type: 0, code: 3, description: \"d\", "
            "headers: \n\t\tA: 1\n\t\tjunk]");
}

TEST(NoAnswerStatusTest, CodeByCompletionCode) {
  EXPECT_EQ(NoAnswerStatus(1, "m"), absl::CancelledError("m"));
  EXPECT_EQ(NoAnswerStatus(2, "m"), absl::InternalError("m"));
  // 400 gets no HTTP reading here: like 0, 3 and -1 it is just a completion code without a
  // mapping.
  for (int32_t code : {0, 3, -1, 400}) {
    EXPECT_EQ(NoAnswerStatus(code, "m"), absl::UnknownError("m")) << code;
  }
}

}  // namespace
}  // namespace orrery_ravelin
