/*
 * Tests the owning and borrowing readers and writers on temporary files. The normal paths check
 * positions, contents and end of data; the failure paths check the logged messages. One subclass
 * replaces Write to show how WriteIoVec passes its pieces on. The death tests cover calls that
 * break the rules on opening, closing and read size.
 */
#include <string>
#include <vector>

#include "faultwell/test/test_support.h"
#include "faultwell/util/file/file_reader.h"
#include "faultwell/util/file/file_writer.h"
#include "gtest/gtest.h"
#include "mini_petrine/base/logging.h"

namespace faultwell {
namespace {

TEST(FileWriterTest, WritesSeeksAndCloses) {
  test::ScopedTempDir dir;
  FileWriter writer;
  ASSERT_TRUE(writer.Open(dir.Child("w"), FileWriteMode::kCreateNew,
                          FilePermissions::kOwnerOnly));
  ASSERT_TRUE(writer.Write("hello world", 11));
  // "hello " takes 6 bytes, so the pieces of 1 + 2 + 2 bytes written next cover "world" exactly.
  EXPECT_EQ(writer.Seek(6, 0), 6);
  std::vector<WritableIoVec> iovecs = {{"W", 1}, {"OR", 2}, {"LD", 2}};
  ASSERT_TRUE(writer.WriteIoVec(&iovecs));
  writer.Close();
  EXPECT_EQ(test::ReadBytes(dir.Utf8("w")), "hello WORLD");

  test::LogCapture log;
  std::vector<WritableIoVec> none;
  // The writer is already closed, yet the one message is about the empty list.
  EXPECT_FALSE(writer.WriteIoVec(&none));
  EXPECT_EQ(log.Messages(),
            std::vector<std::string>{"WriteIoVec(): no iovecs"});
}

// A writer whose second write fails.
class FailingSecondWrite : public WeakFileHandleFileWriter {
 public:
  using WeakFileHandleFileWriter::WeakFileHandleFileWriter;
  // Records the data before deciding, so the failing piece "b" is in the list as well and a
  // missing "c" proves the stop.
  bool Write(const void* data, size_t size) override {
    written.emplace_back(static_cast<const char*>(data), size);
    return written.size() != 2;
  }
  std::vector<std::string> written;
};

TEST(FileWriterTest, WriteIoVecStopsAtTheFirstFailure) {
  // The replaced Write does not touch the handle, so an invalid one will do.
  FailingSecondWrite writer(kInvalidFileHandle);
  std::vector<WritableIoVec> iovecs = {{"a", 1}, {"b", 1}, {"c", 1}};
  EXPECT_FALSE(writer.WriteIoVec(&iovecs));
  EXPECT_EQ(writer.written, (std::vector<std::string>{"a", "b"}));
}

TEST(FileReaderTest, ReadsAndSeeks) {
  test::ScopedTempDir dir;
  test::WriteBytes(dir.Utf8("r"), "0123456789");
  FileReader reader;
  ASSERT_TRUE(reader.Open(dir.Child("r")));
  char buffer[4];
  EXPECT_EQ(reader.Read(buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  // Two before the end of 10 bytes is 8. The next read asks for 4 and gets the last 2, and the one
  // after it gets 0.
  EXPECT_EQ(reader.Seek(-2, 2), 8);
  EXPECT_EQ(reader.Read(buffer, 4), 2);
  EXPECT_EQ(reader.Read(buffer, 4), 0);
}

TEST(FileReaderTest, OpenFailuresAreLogged) {
  test::ScopedTempDir dir;
  test::LogCapture log;
  FileReader reader;
  EXPECT_FALSE(reader.Open(dir.Child("missing")));
  // The same reader may try again, because a failed Open leaves it without a file.
  EXPECT_FALSE(reader.Open(dir.path()));  // a directory is not a file
  EXPECT_EQ(log.Messages().size(), 2u);
}

TEST(WeakFileHandleFileReaderTest, AFailedReadIsLogged) {
  test::LogCapture log;
  WeakFileHandleFileReader reader(kInvalidFileHandle);
  char byte;
  EXPECT_EQ(reader.Read(&byte, 1), -1);
  EXPECT_EQ(log.Messages(),
            std::vector<std::string>{"ReadFile: Bad file descriptor (6)"});
}

TEST(FileReaderWriterDeathTest, ProgrammingErrorsEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::ScopedTempDir dir;
  test::WriteBytes(dir.Utf8("f"), "x");
  // The first Open succeeds and the second meets the CHECK. Logging is redirected inside the
  // statement, so the change stays in the child process.
  EXPECT_DEATH(
      {
        logging::SetLogDestination(logging::kLogToStderr);
        FileReader reader;
        reader.Open(dir.Child("f"));
        reader.Open(dir.Child("f"));
      },
      R"(Check failed: !file_\.is_valid\(\)\. )");
  EXPECT_DEATH(
      {
        logging::SetLogDestination(logging::kLogToStderr);
        FileWriter writer;
        writer.Open(dir.Child("f"), FileWriteMode::kOpenExisting,
                    FilePermissions::kOwnerOnly);
        writer.Open(dir.Child("f"), FileWriteMode::kOpenExisting,
                    FilePermissions::kOwnerOnly);
      },
      R"(Check failed: !file_\.is_valid\(\)\. )");
  EXPECT_DEATH(
      {
        logging::SetLogDestination(logging::kLogToStderr);
        FileWriter writer;
        writer.Close();
      },
      R"(Check failed: file_\.is_valid\(\)\. )");
  // The size is one more than a signed 64-bit count can hold. The check comes before the read, so
  // neither the invalid handle nor the one-byte buffer is used.
  EXPECT_DEATH(
      {
        logging::SetLogDestination(logging::kLogToStderr);
        WeakFileHandleFileReader reader(kInvalidFileHandle);
        char byte;
        reader.Read(&byte, static_cast<size_t>(INT64_MAX) + 1);
      },
      "Check failed: size <= ");
}

}  // namespace
}  // namespace faultwell
