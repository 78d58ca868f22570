#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "tessel/base/logging.h"

namespace tessel {
namespace base {
namespace {

// Appends byte by byte to one shared text and relies on the log mutex alone:
// entries of two threads written at once would come out mixed.
class BytewiseWriter : public port::LogEntryWriter {
 public:
  void Write(int severity, const std::string& message) override {
    for (char c : message) text.push_back(c);
    text.push_back('\n');
  }
  std::string text;
};

TEST(TesselLoggingThreadsTest, EntriesNeverInterleave) {
  BytewiseWriter writer;
  port::LogEntryWriter* previous = SetLogEntryWriter(&writer);
  constexpr int kThreads = 6;
  constexpr int kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::string body(40, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) {
        if (i % 100 == 0) {
          DumpStackTrace(TESSEL_INFO);  // dumps share the mutex
        } else {
          TesselLogMessage("f", t, TESSEL_INFO).stream() << body;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  SetLogEntryWriter(previous);

  int lines = 0;
  size_t begin = 0;
  for (size_t end; (end = writer.text.find('\n', begin)) != std::string::npos;
       begin = end + 1) {
    const std::string line = writer.text.substr(begin, end - begin);
    if (line.rfind("[f:", 0) != 0) continue;  // a stack dump's lines
    ++lines;
    ASSERT_EQ(line.size(), 6u + 40u) << line;
    const int t = line[3] - '0';
    EXPECT_EQ(line.substr(6), std::string(40, static_cast<char>('a' + t)))
        << line;
  }
  EXPECT_EQ(lines, kThreads * (kLines - 3));
}

}  // namespace
}  // namespace base
}  // namespace tessel
