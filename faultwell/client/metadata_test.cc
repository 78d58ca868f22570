/*
 * Checks the index file from both sides: what Metadata writes is compared byte by byte, and files
 * built by hand are fed to it to see what it accepts, refuses and logs. Header, Record and Valid
 * build those files, while the fixture supplies a temporary directory and Acquire. Changes reach
 * the disk only when a Metadata is destroyed, so the tests confine it to an inner scope, or reset
 * it, before they look at the file or acquire it again.
 */
#include "faultwell/client/metadata.h"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "faultwell/client/crash_report_database.h"
#include "faultwell/test/test_support.h"
#include "gtest/gtest.h"
#include "mini_petrine/base/utf_string_conversions.h"

namespace faultwell {
namespace {

using test::LogCapture;
using test::ReadBytes;
using test::WriteBytes;

// Returns the raw bytes of the struct, which match the file because the format is little-endian
// and so is the host, as metadata.cc asserts.
std::string Header(uint32_t magic, uint32_t version, uint32_t count) {
  const MetadataFileHeader header = {magic, version, count, 0};
  return std::string(reinterpret_cast<const char*>(&header), sizeof(header));
}

// The default uuid_byte gives each record the same UUID, which the duplicate test relies on.
std::string Record(uint32_t file_name_offset, uint32_t server_id_offset,
                   int32_t state = 0, unsigned char uuid_byte = 1) {
  MetadataFileRecord record = {};
  memset(static_cast<void*>(&record.uuid), uuid_byte, sizeof(record.uuid));
  record.file_name_offset = file_name_offset;
  record.server_id_offset = server_id_offset;
  record.creation_time = 946684800;
  record.last_upload_attempt_time = 1000;
  record.upload_attempts = 3;
  record.state = state;
  // Sets every bit except the uploaded one: the two unknown-bit and requested parts combine to
  // 0xFFFFFFFE. A rewrite must then drop bits 2 to 31.
  record.flags = 0xFFFFFFFC | kMetadataFlagUploadRequested;
  return std::string(reinterpret_cast<const char*>(&record), sizeof(record));
}

std::string Valid(uint32_t count) {
  return Header(kMetadataFileMagic, 1, count);
}

class MetadataTest : public testing::Test {
 protected:
  void SetUp() override {
    // Only the directories are made; the index file itself is left for Acquire to create.
    ASSERT_EQ(mkdir(dir_.Utf8("reports").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir_.Utf8("attachments").c_str(), 0700), 0);
  }
  std::string File() { return dir_.Utf8("metadata"); }
  base::FilePath Reports() { return dir_.Child("reports"); }
  // Waits for the lock, so a test must let go of one Metadata before it calls this again.
  std::unique_ptr<Metadata> Acquire() {
    return Metadata::Create(dir_.Child("metadata"), Reports(),
                            dir_.Child("attachments"));
  }
  // The UUID is freshly generated, and no report file is created on disk for the entry.
  ReportEntry Entry(const std::string& name, const std::string& server_id) {
    ReportEntry entry;
    entry.uuid.Generate();
    entry.file_path = Reports().Append(base::UTF8ToUTF16(name));
    entry.server_id = server_id;
    return entry;
  }

  test::ScopedTempDir dir_;
};

TEST_F(MetadataTest, AMissingFileIsCreatedEmptyAndStaysEmpty) {
  {
    // Nothing sets the dirty flag here, so the destructor writes nothing, not even a header, and
    // the file stays at zero bytes.
    auto metadata = Acquire();
    ASSERT_NE(metadata, nullptr);
    EXPECT_TRUE(metadata->entries().empty());
    EXPECT_TRUE(metadata->read_succeeded());
  }
  EXPECT_TRUE(test::PathExists(File()));
  EXPECT_EQ(ReadBytes(File()), "");
  struct stat st;
  ASSERT_EQ(stat(File().c_str(), &st), 0);
  // Only the owner may read or write the new file; the mask strips the file type bits from the
  // mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(MetadataTest, WritesTheFormatByteForByte) {
  {
    auto metadata = Acquire();
    ReportEntry a = Entry("a.dmp", "");
    a.creation_time = 946684800;
    a.uploaded = true;
    ReportEntry b = Entry("b.dmp", "abc");
    b.upload_requested = true;
    b.upload_attempts = 2;
    b.last_upload_attempt_time = 946684801;
    b.state = ReportState::kCompleted;
    metadata->entries().push_back(a);
    metadata->entries().push_back(b);
    metadata->SetDirty();
  }
  const std::string bytes = ReadBytes(File());
  // The table takes 17 bytes: 6 for "a.dmp" and its NUL, 1 for the empty server id, 6 for "b.dmp"
  // and 4 for "abc".
  ASSERT_EQ(bytes.size(), 16u + 2 * 56 + 17);
  // The explicit lengths keep the embedded NULs, at which a plain literal would end. The magic
  // 0x4657454C appears lowest byte first, as 4C 45 57 46.
  EXPECT_EQ(bytes.substr(0, 16),
            std::string("\x4C\x45\x57\x46\x01\0\0\0\x02\0\0\0\0\0\0\0", 16));
  EXPECT_EQ(bytes.substr(16 + 2 * 56),
            std::string("a.dmp\0\0b.dmp\0abc\0", 17));
  MetadataFileRecord records[2];
  // Copied out rather than cast in place, since the string's buffer promises no alignment for a
  // record at offset 16.
  memcpy(records, bytes.data() + 16, sizeof(records));
  EXPECT_EQ(records[0].file_name_offset, 0u);
  EXPECT_EQ(records[0].server_id_offset, 6u);
  EXPECT_EQ(records[1].file_name_offset, 7u);
  EXPECT_EQ(records[1].server_id_offset, 13u);
  EXPECT_EQ(records[0].creation_time, 946684800);
  EXPECT_EQ(records[0].flags, kMetadataFlagUploaded);
  EXPECT_EQ(records[1].flags, kMetadataFlagUploadRequested);
  EXPECT_EQ(records[1].state, 2);
  EXPECT_EQ(records[1].upload_attempts, 2);
  EXPECT_EQ(records[1].last_upload_attempt_time, 946684801);
  EXPECT_EQ(records[0].reserved, 0u);

  // And reads back as written.
  auto metadata = Acquire();
  ASSERT_EQ(metadata->entries().size(), 2u);
  const ReportEntry& b = metadata->entries()[1];
  EXPECT_EQ(b.file_path, Reports().Append(u"b.dmp"));
  EXPECT_EQ(b.server_id, "abc");
  EXPECT_TRUE(b.upload_requested);
  EXPECT_FALSE(b.uploaded);
  EXPECT_EQ(b.state, ReportState::kCompleted);
  EXPECT_TRUE(metadata->entries()[0].uploaded);
}

TEST_F(MetadataTest, AnEmptyListIsTheHeaderAlone) {
  // The server id offset 6 names the table's last byte, a NUL, so the id is an empty string.
  WriteBytes(File(), Valid(1) + Record(0, 6) + std::string("a.dmp\0\0", 7));
  {
    auto metadata = Acquire();
    ASSERT_EQ(metadata->entries().size(), 1u);
    // Erase sets the dirty flag by itself, so no SetDirty call is needed for the rewrite.
    metadata->Erase(&metadata->entries()[0]);
  }
  EXPECT_EQ(ReadBytes(File()), Valid(0));
}

TEST_F(MetadataTest, DamagedFilesReadAsEmptyWithTheirReason) {
  // Seven bytes, so offsets 0 to 6 are valid and 7 is the first one refused.
  const std::string table = std::string("a.dmp\0\0", 7);
  // The two huge counts sit on either side of the 32-bit limit: 76695845 records fail on size
  // alone, while 76695844 pass that check and fail against the length of the file. In the file
  // name cases the server id offset points at the table's final NUL, so the name is the only thing
  // wrong.
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::string> messages;
  } kCases[] = {
      {"10 bytes",
       std::string(10, 'x'),
       {"ReadExactly: expected 16, observed 10", "failed to read header"}},
      {"wrong magic", Header(0x4657454D, 1, 0), {"unexpected header"}},
      {"wrong version",
       Header(kMetadataFileMagic, 2, 0),
       {"unexpected header"}},
      {"count beyond 32 bits", Valid(76695845), {"record size out of range"}},
      {"largest count, no records",
       Valid(76695844),
       {"failed to read records"}},
      {"count beyond the file",
       Valid(3) + Record(0, 6) + table,
       {"failed to read records"}},
      {"no string table", Valid(1) + Record(0, 0), {"bad string table"}},
      {"table without a final NUL",
       Valid(1) + Record(0, 0) + "a.dmp",
       {"bad string table"}},
      {"server id offset at the table size",
       Valid(1) + Record(0, 7) + table,
       {"invalid string table index"}},
      {"file name offset past the table",
       Valid(1) + Record(99, 0) + table,
       {"invalid string table index"}},
      {"bad second record drops the first",
       Valid(2) + Record(0, 6) + Record(0, 70) + table,
       {"invalid string table index"}},
      {"empty file name",
       Valid(1) + Record(6, 6) + table,
       {"invalid report file name"}},
      {"dot",
       Valid(1) + Record(0, 1) + std::string(".\0", 2),
       {"invalid report file name"}},
      {"dot dot",
       Valid(1) + Record(0, 2) + std::string("..\0", 3),
       {"invalid report file name"}},
      {"climbs out",
       Valid(1) + Record(0, 15) + std::string("../../etc/x.dmp\0", 16),
       {"invalid report file name"}},
      {"backslash",
       Valid(1) + Record(0, 5) + std::string("a\\dmp\0", 6),
       {"invalid report file name"}},
      {"absolute",
       Valid(1) + Record(0, 4) + std::string("/etc\0", 5),
       {"invalid report file name"}},
  };
  for (const auto& c : kCases) {
    WriteBytes(File(), c.bytes);
    LogCapture log;
    {
      auto metadata = Acquire();
      ASSERT_NE(metadata, nullptr) << c.name;
      EXPECT_TRUE(metadata->entries().empty()) << c.name;
      EXPECT_FALSE(metadata->read_succeeded()) << c.name;
    }
    // The whole list is compared, so an extra log line fails the case as surely as a missing one.
    EXPECT_EQ(log.Messages(), c.messages) << c.name;
    // With no change made, even a damaged file must keep its bytes; a failed read alone does not
    // set the dirty flag.
    EXPECT_EQ(ReadBytes(File()), c.bytes) << c.name;  // untouched
  }
}

TEST_F(MetadataTest, ZeroRecordsIgnoreStrayBytesUntilTheNextWrite) {
  const std::string bytes = Valid(0) + "stray";
  WriteBytes(File(), bytes);
  {
    // Zero records end the read before the string table is looked at, so the stray bytes cause
    // neither a failure nor a message.
    LogCapture log;
    auto metadata = Acquire();
    EXPECT_TRUE(metadata->entries().empty());
    EXPECT_TRUE(metadata->read_succeeded());
    EXPECT_TRUE(log.Messages().empty());
  }
  EXPECT_EQ(ReadBytes(File()), bytes);
  {
    auto metadata = Acquire();
    // Forces a rewrite with no entry changed; the truncation in Write is what removes the stray
    // bytes.
    metadata->SetDirty();
  }
  EXPECT_EQ(ReadBytes(File()), Valid(0));
}

TEST_F(MetadataTest, UnknownStatesAndDuplicateIdsAreKept) {
  const std::string table = std::string("a.dmp\0\0b.dmp\0\0", 14);
  // The first record has state 7, which ReportState does not name. The second finds its name at 7
  // and its empty server id at 13, the last of the table's 14 bytes.
  WriteBytes(File(), Valid(2) + Record(0, 6, 7) + Record(7, 13, 0) + table);
  {
    auto metadata = Acquire();
    ASSERT_EQ(metadata->entries().size(), 2u);
    EXPECT_EQ(static_cast<int>(metadata->entries()[0].state), 7);
    // Both records carry the same UUID: look-ups find the first.
    EXPECT_EQ(metadata->Find(metadata->entries()[1].uuid),
              &metadata->entries()[0]);
    metadata->SetDirty();
  }
  const std::string bytes = ReadBytes(File());
  MetadataFileRecord record;
  memcpy(&record, bytes.data() + 16, sizeof(record));
  EXPECT_EQ(record.state, 7);
  // Only the two meaningful flag bits survive a rewrite.
  EXPECT_EQ(record.flags, kMetadataFlagUploadRequested);
}

TEST_F(MetadataTest, WriteBackLeavesOutAnEntryOutsideTheReportsDirectory) {
  const std::string outside = dir_.Utf8("elsewhere/x.dmp");
  {
    auto metadata = Acquire();
    metadata->entries().push_back(Entry("a.dmp", ""));
    ReportEntry stray = Entry("x.dmp", "");
    // Replaces only the path, so the entry is ordinary except for the directory it lies in.
    stray.file_path = base::FilePath(base::UTF8ToUTF16(outside));
    metadata->entries().push_back(stray);
    metadata->entries().push_back(Entry("c.dmp", "id"));
    metadata->SetDirty();
    LogCapture log;
    // Destroyed while the capture is active, because the message comes from the write in the
    // destructor.
    metadata.reset();
    EXPECT_EQ(log.Messages(),
              std::vector<std::string>{outside + " expected to start with " +
                                       dir_.Utf8("reports")});
  }
  auto metadata = Acquire();
  // The stray entry is skipped without ending the loop, so "c.dmp" after it is still stored, and
  // the header counts two records.
  ASSERT_EQ(metadata->entries().size(), 2u);
  EXPECT_EQ(metadata->entries()[0].file_path, Reports().Append(u"a.dmp"));
  EXPECT_EQ(metadata->entries()[1].file_path, Reports().Append(u"c.dmp"));
  EXPECT_EQ(metadata->entries()[1].server_id, "id");
}

TEST_F(MetadataTest, TotalSizeCountsTheReportAndItsAttachments) {
  ReportEntry entry = Entry("r.dmp", "");
  WriteBytes(dir_.Utf8("reports/r.dmp"), std::string(100, 'r'));
  // Must match the directory name Read derives from the record's UUID, which is why the entry is
  // made before the files.
  const std::string attachments =
      dir_.Utf8("attachments/" + entry.uuid.ToText());
  ASSERT_EQ(mkdir(attachments.c_str(), 0700), 0);
  WriteBytes(attachments + "/one", std::string(10, '1'));
  WriteBytes(attachments + "/two", std::string(5, '2'));
  {
    auto metadata = Acquire();
    metadata->entries().push_back(entry);
    metadata->SetDirty();
  }
  auto metadata = Acquire();
  ASSERT_EQ(metadata->entries().size(), 1u);
  // 100 bytes of report plus attachments of 10 and 5; the sum is computed by the second Acquire,
  // as the file holds no size.
  EXPECT_EQ(metadata->entries()[0].total_size, 115u);
}

TEST_F(MetadataTest, TheLockHoldsOtherProcessesUntilRelease) {
  test::ForkedChild child([&](test::ForkedChild& self) {
    auto metadata = Acquire();
    if (metadata) {
      metadata->entries().push_back(Entry("child.dmp", "from the child"));
      metadata->SetDirty();
    }
    // Reports the outcome either way, so a child that failed to get the lock makes the check in
    // the parent fail instead of leaving it waiting.
    self.Ready(metadata ? 'L' : 'E');
    self.WaitUntilReleased();
    metadata.reset();  // written back, then unlocked
    return 0;
  });
  ASSERT_EQ(child.WaitUntilReady(), 'L');
  std::vector<std::string> seen;
  std::thread reader([&] {
    auto metadata = Acquire();
    for (const ReportEntry& entry : metadata->entries()) {
      seen.push_back(entry.server_id);
    }
  });
  // Makes sure the reader is already blocked on the lock before the child is released; otherwise
  // it might arrive late and never have to wait.
  ASSERT_TRUE(test::WaitForLockWaiter(File()));
  child.Release();
  // Joining first makes it sound to read seen from this thread.
  reader.join();
  // The reader can see the entry only if the child wrote the index before it unlocked.
  EXPECT_EQ(seen, std::vector<std::string>{"from the child"});
  EXPECT_EQ(child.Wait(), 0);
}

}  // namespace
}  // namespace faultwell
