// A process whose UTS #46 data cannot be opened: it logs one ERROR line and
// keeps running; hosts that need UTS #46 are invalid, ASCII hosts work.
#include <atomic>
#include <string>
#include <vector>

#include "base/logging/log.h"
#include "base/testing/log_capture.h"
#include "gtest/gtest.h"
#include "tessel/net/url.h"
#include "url/url_idna_icu.h"

namespace url {
namespace {

std::atomic<int> open_calls{0};

UIDNA* FailingOpen(uint32_t, UErrorCode* error) {
  open_calls.fetch_add(1);
  *error = U_FILE_ACCESS_ERROR;
  return nullptr;
}

TEST(Uts46OpenFailureTest, HostsNeedingUts46AreInvalidAndAsciiHostsWork) {
  std::vector<base_testing::LoggedLine> errors;
  {
    base_testing::ScopedLogCapture capture(absl::LogSeverityAtLeast::kError);
    internal::SetUts46OpenerForTesting(&FailingOpen);

    tessel::net::Url idn(
        "http://b\xC3\xBC"
        "cher.example/");
    EXPECT_FALSE(idn.IsValid());
    EXPECT_EQ(idn.GetText(), "http://b%C3%BCcher.example/");

    tessel::net::Url again("http://fa\xC3\x9F.de/");
    EXPECT_FALSE(again.IsValid());

    tessel::net::Url ascii("http://Example.COM:81/x");
    EXPECT_TRUE(ascii.IsValid());
    EXPECT_EQ(ascii.GetText(), "http://example.com:81/x");
    errors = capture.Lines();
  }
  EXPECT_EQ(open_calls.load(), 1);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].file + "|" + errors[0].text,
            "url_idna_icu.cc|failed to open UTS46 data with error: " +
                std::to_string(static_cast<int>(U_FILE_ACCESS_ERROR)));
  EXPECT_EQ(OpenUts46(), nullptr);
}

}  // namespace
}  // namespace url
