// First use of the URL library from many threads at once: the scheme
// registry is filled once and one UTS #46 instance is opened, and every
// thread sees them whole.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "tessel/net/url.h"
#include "url/scheme_registry.h"
#include "url/url_idna_icu.h"

namespace url {
namespace {

// Atomic because several threads could reach the opener at the same time if the single opening
// failed to hold.
std::atomic<int> opens{0};

// Counts the call and then opens a real ICU instance, so the host conversion in the test still
// works.
UIDNA* CountingOpen(uint32_t options, UErrorCode* error) {
  opens.fetch_add(1);
  return uidna_openUTS46(options, error);
}

TEST(UrlThreadsTest, FirstUseFromSixteenThreads) {
  // Installed before any thread starts, so that the one opening is counted.
  internal::SetUts46OpenerForTesting(&CountingOpen);
  constexpr int kThreads = 16;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  // Sized up front, and each thread writes only its own index, so the results need no lock.
  std::vector<std::string> texts(kThreads);
  std::vector<const UIDNA*> instances(kThreads);
  // Elements are int, not bool: std::vector<bool> packs neighbours into shared words, and writes
  // from different threads would race.
  std::vector<int> standard(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop goes on changing it.
    threads.emplace_back([&, i] {
      // Each thread reports in and then waits for go, so the first uses fall as close together as
      // possible.
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      // Half start with the registry, half with an international host.
      if (i % 2 == 0) {
        standard[i] = IsStandardScheme("wss", ComponentRange(0, 3));
        texts[i] = tessel::net::Url(
                       "http://B\xC3\xBC"
                       "cher.example/")
                       .GetText();
      } else {
        texts[i] = tessel::net::Url(
                       "http://B\xC3\xBC"
                       "cher.example/")
                       .GetText();
        standard[i] = IsStandardScheme("wss", ComponentRange(0, 3));
      }
      instances[i] = OpenUts46();
    });
  }
  while (ready.load() < kThreads) std::this_thread::yield();
  go.store(true);
  // Joining makes the threads' plain writes visible to the checks below.
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(opens.load(), 1);
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(texts[i], "http://xn--bcher-kva.example/") << i;
    EXPECT_TRUE(standard[i]) << i;
    EXPECT_NE(instances[i], nullptr) << i;
    EXPECT_EQ(instances[i], instances[0]) << i;
  }
}

TEST(UrlThreadsTest, CopiesAreIndependentAcrossThreads) {
  const tessel::net::Url base("https://host:444/p?q");
  std::vector<std::string> texts(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      tessel::net::Url copy(base);
      copy.SetHost("h" + std::to_string(i));
      copy.SetPort(1000 + i);
      texts[i] = copy.GetText();
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(texts[i], "https://h" + std::to_string(i) + ":" +
                            std::to_string(1000 + i) + "/p?q");
  }
  EXPECT_EQ(base.GetText(), "https://host:444/p?q");
}

}  // namespace
}  // namespace url
