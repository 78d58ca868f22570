/*
 * Tests the command-line parser, the report text and the host reader without starting a handler.
 * The reader tests use this process as the host: they lay out records in its own memory, pass
 * getpid(), and so take the same cross-process path as a real request. The fixture globals start
 * out zeroed, which the tests rely on for unused slots.
 */
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tools/faultwell_handler/client_info_layout.h"
#include "tools/faultwell_handler/host_reader.h"
#include "tools/faultwell_handler/standin_options.h"

namespace faultwell {
namespace standin {
namespace {

// Eight values in a fixed order; the first test checks the fourth (0x6) and the last (0x30) to
// show that positions are kept.
const char kClientData[] =
    "--initial-client-data=0x3,0x4,0x5,0x6,0x7,0x10,0x20,0x30";

TEST(StandinOptionsTest, TakesTheHostsLineInItsOrder) {
  Options options;
  ASSERT_TRUE(ParseOptions(
      {"--no-rate-limit", "--database=/d b", "--url=https://x/crash/report",
       "--annotation=prod=Corvane", "--annotation=ver=1 = 2", "--attachment=/a",
       "--attachment=/b", kClientData},
      &options));
  EXPECT_TRUE(options.no_rate_limit);
  EXPECT_EQ(options.database, "/d b");
  EXPECT_EQ(options.url, "https://x/crash/report");
  ASSERT_EQ(options.annotations.size(), 2u);
  EXPECT_EQ(options.annotations[1].first, "ver");
  EXPECT_EQ(options.annotations[1].second, "1 = 2");
  EXPECT_EQ(options.attachments, (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(options.initial_client_data.first_pipe_instance(), 6);
  EXPECT_EQ(options.initial_client_data.critical_section_address(), 0x30u);
  // Parses into the same object again: the earlier database must be gone, which shows that nothing
  // carries over between calls. It also shows that the client data alone makes a valid line.
  ASSERT_TRUE(ParseOptions({kClientData}, &options));
  EXPECT_TRUE(options.database.empty());
}

TEST(StandinOptionsTest, RefusesAnyOtherLine) {
  // Each line breaks one rule: missing client data, something after it, wrong order, a repeat,
  // unsorted or equal keys, no '=' in an annotation, an empty value, an unknown argument, or too
  // few client values.
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"--database=/d"},
      {kClientData, "--database=/d"},
      {"--url=u", "--database=/d", kClientData},
      {"--database=/d", "--database=/e", kClientData},
      {"--annotation=b=1", "--annotation=a=2", kClientData},
      {"--annotation=a=1", "--annotation=a=2", kClientData},
      {"--annotation=novalue", kClientData},
      {"--attachment=/a", "--annotation=a=1", kClientData},
      {"--database=", kClientData},
      {"--database=/d", "--no-rate-limit", kClientData},
      {"--unknown=1", kClientData},
      {"extra", kClientData},
      {"--initial-client-data=0x3,0x4"},
      {kClientData, kClientData},
  };
  for (const auto& args : bad) {
    Options options;
    // Shown on failure, to tell which line was wrongly accepted.
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    EXPECT_FALSE(ParseOptions(args, &options)) << joined;
  }
}

TEST(ReportTextTest, EscapesEverythingButPrintableAscii) {
  // The edges of the range are covered: '!' (0x21) and '~' (0x7E) stay as they are, while 0x20 and
  // 0x7F are escaped. The string with a NUL needs its explicit length of 5, or it would end at the
  // NUL, and 0xFF checks that high bytes give just two digits.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain-text_1", "plain-text_1"},
      {"a b", "a\\x20b"},
      {"k=v", "k\\x3dv"},
      {"back\\slash", "back\\x5cslash"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x7f\xff\n", "\\x7f\\xff\\x0a"},
      {"~!", "~!"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeReportText(c.in), c.out) << c.in;
}

// This program's own client information record, read through the same
// cross-process calls a handler uses.
__attribute__((section("FWELinfo"), used)) ModuleInfoRecord g_record = {
    kRecordSignature, kRecordSize, kRecordVersion, {}, 0, 0, 0, 0};
// Zeroed arrays in the shape the reader expects: 64 key and value pairs of 256 bytes each, and 64
// base and size pairs. They have static storage, so the record's pointers stay valid throughout
// the test.
char g_dictionary[64][2][256];
uint64_t g_bag[64][2];
AnnotationChain g_chain;
AnnotationEntry g_first, g_second;
char g_big[5000];

TEST(HostReaderTest, ReadsTheRecordsOfMappedFilesWithinBounds) {
  // Slots 3 and 5 are used with empty ones around them, so the reader must skip unused entries and
  // not stop at the first.
  strcpy(g_dictionary[3][0], "k");
  memset(g_dictionary[3][1], 'v', 256);  // no NUL: cut at the field's end
  strcpy(g_dictionary[5][0], "second");
  memset(g_big, 0xab, sizeof(g_big));
  g_bag[0][0] = reinterpret_cast<uintptr_t>(g_big);
  g_bag[0][1] = sizeof(g_big);  // only the first 4096 bytes are shown
  // Slot 1 stays zero and must give no line. Address 8 is not mapped, so this range must be
  // reported as unreadable and not dropped.
  g_bag[2][0] = 8;
  g_bag[2][1] = 1;
  static const char kName1[] = "first";
  static const char kName2[] = "second";
  g_first.name = reinterpret_cast<uintptr_t>(kName1);
  g_first.value = reinterpret_cast<uintptr_t>("one");
  g_first.size = 3;
  g_second.name = reinterpret_cast<uintptr_t>(kName2);
  g_second.value = 16;  // unmapped
  g_second.size = 5;
  // The tail holds the sentinel's address, the normal end of a walk. This list never reaches it,
  // so only the check for visited nodes can stop the walk early.
  g_chain.tail = reinterpret_cast<uintptr_t>(&g_chain.tail_sentinel);
  g_chain.head.next = reinterpret_cast<uintptr_t>(&g_first);
  g_first.next = reinterpret_cast<uintptr_t>(&g_second);
  // A cycle back to the first entry ends the walk.
  g_second.next = reinterpret_cast<uintptr_t>(&g_first);
  // The pointers are filled in at run time, so the record must be writable; the reader sees them
  // because it reads the live memory and takes only the record's location from the file.
  g_record.range_bag = reinterpret_cast<uintptr_t>(g_bag);
  g_record.dictionary = reinterpret_cast<uintptr_t>(g_dictionary);
  g_record.annotation_list = reinterpret_cast<uintptr_t>(&g_chain);

  const std::string lines = ReadModuleAnnotations(getpid());
  const std::string expected_start =
      "simple-annotation: k=" + std::string(256, 'v') +
      "\nsimple-annotation: second=\nlist-annotation: first=one\n";
  // rfind with position 0 tests for a prefix. It fixes the order, dictionary before list, and the
  // cut of the unterminated value at 256 bytes.
  EXPECT_EQ(lines.rfind(expected_start, 0), 0u) << lines.substr(0, 600);
  const std::string big_line = "memory-range: 0x" + [] {
    char b[32];
    snprintf(
        b, sizeof(b), "%llx",
        static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(g_big)));
    return std::string(b);
  }() + " 5000 ";
  const size_t at = lines.find(big_line);
  ASSERT_NE(at, std::string::npos) << lines.substr(0, 600);
  const size_t end = lines.find('\n', at);
  // The line gives the full size of 5000, but only 4096 bytes follow, at two digits each.
  EXPECT_EQ(end - at - big_line.size(), 8192u) << "4096 bytes in hex";
  EXPECT_NE(lines.find("\nmemory-range: 0x8 1 unreadable\n"),
            std::string::npos);
  // The dictionary also has a key "second", so the search includes the line's prefix to tell the
  // two apart.
  EXPECT_EQ(lines.find("list-annotation: second="), std::string::npos)
      << "a value that cannot be read is left out";
  const size_t first = lines.find("list-annotation: first=");
  EXPECT_EQ(lines.find("list-annotation: first=", first + 1), std::string::npos)
      << "the cycle is not followed twice";
}

TEST(HostReaderTest, ExceptionDetailsFollowThePublishedPointers) {
  // Packed to the 12 bytes that ReadExceptionDetails reads, with the thread id at offset 8.
  struct {
    uint64_t pointers;
    uint32_t thread;
  } __attribute__((packed)) record;
  uint64_t pointers[2];
  // 38 words make the 152 bytes of a 64-bit EXCEPTION_RECORD. Word 0 is the code, word 1 the
  // flags, words 2 and 3 the nested record pointer, and the 8-byte address starts at word 4,
  // offset 16.
  uint32_t exception[38] = {};
  exception[0] = 0xC0000005;
  exception[1] = 1;
  const uint64_t address = 0x1234;
  memcpy(&exception[4], &address, 8);
  pointers[0] = reinterpret_cast<uintptr_t>(exception);
  pointers[1] = 0;
  record.pointers = reinterpret_cast<uintptr_t>(pointers);
  record.thread = 77;
  ExceptionDetails details;
  ASSERT_TRUE(ReadExceptionDetails(
      getpid(), reinterpret_cast<uintptr_t>(&record), &details));
  EXPECT_EQ(details.thread_id, 77u);
  EXPECT_EQ(details.code, 0xC0000005u);
  EXPECT_EQ(details.flags, 1u);
  EXPECT_EQ(details.address, 0x1234u);
  // The first read still succeeds and the second fails, so this covers a break in the middle of
  // the chain.
  record.pointers = 16;  // unmapped
  EXPECT_FALSE(ReadExceptionDetails(
      getpid(), reinterpret_cast<uintptr_t>(&record), &details));
  // `details` still holds the values of the successful call, since a failed one does not touch it;
  // the expected text depends on that. The annotation key is escaped, while the module line is
  // passed through unchanged.
  EXPECT_EQ(BuildReport(true, 5, details, {{"a b", "c"}}, "x: y\n"),
            "faultwell stand-in report\nkind: crash\nprocess: 5\nthread: 77\n"
            "exception-code: 0xc0000005\nexception-flags: "
            "0x1\nexception-address: 0x1234\n"
            "annotation: a\\x20b=c\nx: y\n");
}

}  // namespace
}  // namespace standin
}  // namespace faultwell
