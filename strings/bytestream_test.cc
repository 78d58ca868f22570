/*
 * Exercises CordByteSink against real cords, checking both the resulting text and the moment at
 * which external data is released. Release records its calls in globals, which the fixture clears
 * before each test so that counts start from zero. Lifetime tests put the cords in an inner scope
 * and look at the count after it closes.
 */
#include "strings/bytestream.h"

#include <string>

#include "gtest/gtest.h"

namespace strings {
namespace {

// A Releaser is a plain function pointer and cannot capture, so its observations go into globals.
// Counting, rather than setting a flag, exposes a double release.
int releases = 0;
void* released_arg = nullptr;
std::string released_data;
void Release(absl::string_view data, void* arg) {
  ++releases;
  released_arg = arg;
  released_data = std::string(data);
}

class CordByteSinkTest : public testing::Test {
 protected:
  void SetUp() override {
    releases = 0;
    released_arg = nullptr;
    released_data.clear();
  }
};

TEST_F(CordByteSinkTest, AppendsCopies) {
  absl::Cord cord("start:");
  CordByteSink sink(&cord);
  std::string text = "abc";
  sink.Append(text.data(), text.size());
  text = "zzz";  // the sink copied
  sink.Append(absl::string_view("def"));
  // A length of 0 returns early even though the pointer is valid.
  sink.Append("ignored", 0);
  sink.Append(absl::string_view());
  sink.Flush();
  EXPECT_EQ(std::string(cord), "start:abcdef");
}

TEST_F(CordByteSinkTest, EmptyExternalDataIsReleasedAtOnce) {
  absl::Cord cord("x");
  CordByteSink sink(&cord);
  int arg;
  sink.AppendExternal(absl::string_view(), &arg, &Release);
  EXPECT_EQ(releases, 1);
  EXPECT_EQ(released_arg, &arg);
  EXPECT_EQ(std::string(cord), "x");
}

TEST_F(CordByteSinkTest, ExternalDataIsSharedUntilTheCordIsGone) {
  // Declared outside the inner scope because the bytes must outlive each cord that refers to them.
  const std::string external(4000, 'e');
  int arg;
  {
    absl::Cord cord("head");
    CordByteSink sink(&cord);
    sink.AppendExternal(external, &arg, &Release);
    EXPECT_EQ(std::string(cord), "head" + external);
    EXPECT_EQ(releases, 0) << "the cord still refers to the data";
    // The copy shares the external bytes, so clearing the first cord is not enough; the release
    // comes when the copy is destroyed at the closing brace.
    absl::Cord copy = cord;
    cord.Clear();
    EXPECT_EQ(releases, 0) << "a copy still refers to it";
  }
  EXPECT_EQ(releases, 1);
  EXPECT_EQ(released_arg, &arg);
  EXPECT_EQ(released_data, external);
}

TEST_F(CordByteSinkTest, SmallExternalDataIsReleasedExactlyOnce) {
  {
    absl::Cord cord("head");
    CordByteSink sink(&cord);
    sink.AppendExternal("tiny", nullptr, &Release);
    EXPECT_EQ(std::string(cord), "headtiny");
  }
  EXPECT_EQ(releases, 1);
}

TEST_F(CordByteSinkTest, AppendBufferIsTheCallersScratch) {
  absl::Cord cord;
  CordByteSink sink(&cord);
  char scratch[64];
  size_t capacity = 0;
  // The desired 128 is not met: scratch satisfies the minimum of 16 and comes back with its full
  // 64 bytes.
  EXPECT_EQ(sink.GetAppendBuffer(16, 128, scratch, sizeof scratch, &capacity),
            scratch);
  EXPECT_EQ(capacity, 64u);
  EXPECT_EQ(sink.PreferredBufferSize(), 512u);
}

TEST_F(CordByteSinkTest, TypeKeyIsOnePerClass) {
  absl::Cord a, b;
  CordByteSink one(&a), two(&b);
  EXPECT_EQ(one.TypeKey(), two.TypeKey());
  EXPECT_EQ(one.TypeKey(), CordByteSink::StaticTypeKey());
  EXPECT_NE(one.TypeKey(), nullptr);
}

TEST(CordByteSinkDeathTest, AppendBufferChecksItsArguments) {
  absl::Cord cord;
  CordByteSink sink(&cord);
  char scratch[8];
  size_t capacity;
  // A minimum of 0 fails the first check; 16 against a scratch of 8 passes it and fails the
  // second.
  EXPECT_DEATH(sink.GetAppendBuffer(0, 8, scratch, 8, &capacity),
               "min_capacity >= 1");
  EXPECT_DEATH(sink.GetAppendBuffer(16, 16, scratch, 8, &capacity),
               "scratch_capacity >= min_capacity");
}

}  // namespace
}  // namespace strings
