/*
 * Keeps an index of crash reports in one binary file and holds an exclusive lock on that file for
 * as long as a Metadata object lives. Create opens and locks the file, then Read checks its
 * contents and builds entries_ from them. Callers change the entries in memory, and dirty_ decides
 * whether the destructor calls Write to replace the file before it unlocks.
 */
#include "faultwell/client/metadata.h"

#include <string.h>

#include <string>

#include "faultwell/util/file/file_io.h"
#include "faultwell/util/file/filesystem.h"
#include "mini_petrine/base/logging.h"
#include "mini_petrine/base/utf_string_conversions.h"
#include "platform/file.h"

namespace faultwell {
namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "records are copied to and from the file as they lie");

// The string table from the current position to the end of the file; empty
// when any seek or the read fails.
std::string ReadToEndOfFile(FileHandle file) {
  const FileOffset current = LoggingSeekFile(file, 0, 1);
  if (current < 0) return std::string();
  const FileOffset end = LoggingSeekFile(file, 0, 2);
  if (end < 0 || LoggingSeekFile(file, current, 0) != current ||
      end <= current) {
    return std::string();
  }
  std::string table(static_cast<size_t>(end - current), '\0');
  if (!LoggingReadFully(file, table.data(), table.size())) return std::string();
  return table;
}

// A report file name that stays directly inside the reports directory.
bool IsPlainFileName(const std::string& name) {
  // Both separators are refused whatever the platform, so Read appends a single path component to
  // reports_dir_.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string::npos;
}

}  // namespace

Metadata::Metadata(FileHandle handle, const base::FilePath& reports_dir,
                   const base::FilePath& attachments_dir)
    : handle_(handle),
      reports_dir_(reports_dir),
      attachments_dir_(attachments_dir) {}

std::unique_ptr<Metadata> Metadata::Create(
    const base::FilePath& metadata_file, const base::FilePath& reports_dir,
    const base::FilePath& attachments_dir) {
  const FileHandle file =
      platform::CreateFile(base::UTF16ToUTF8(metadata_file.value()),
                           platform::kGenericRead | platform::kGenericWrite,
                           platform::kOpenAlways, 0);
  if (file == kInvalidFileHandle) return nullptr;
  if (!platform::LockFile(file, /*exclusive=*/true,
                          /*fail_immediately=*/false)) {
    PLOG(ERROR) << "LockFileEx";
    CheckedCloseFile(file);
    return nullptr;
  }
  std::unique_ptr<Metadata> metadata(
      new Metadata(file, reports_dir, attachments_dir));
  // A damaged file still yields an object, with no entries and read_succeeded_ false; null is kept
  // for open and lock failures.
  metadata->read_succeeded_ = metadata->Read();
  return metadata;
}

Metadata::~Metadata() {
  // The write has to come before the unlock, or a waiting process could read the index before the
  // change reaches it.
  if (dirty_) Write();
  if (!platform::UnlockFile(handle_.get())) PLOG(ERROR) << "UnlockFileEx";
}

// The pointer leads into entries_, so adding or erasing entries can invalidate it. Find does not
// set dirty_; a caller that edits the entry must call SetDirty itself.
ReportEntry* Metadata::Find(const UUID& uuid) {
  for (ReportEntry& entry : entries_) {
    if (entry.uuid == uuid) return &entry;
  }
  return nullptr;
}

void Metadata::Erase(ReportEntry* entry) {
  // The entry must lie in entries_, since its distance from data() serves as the index. Later
  // entries move down one place.
  entries_.erase(entries_.begin() + (entry - entries_.data()));
  dirty_ = true;
}

bool Metadata::Read() {
  const FileHandle file = handle_.get();
  const FileOffset length = LoggingSeekFile(file, 0, 2);
  // A length of 0 is a newly created file and counts as success; a negative length means the seek
  // failed.
  if (length < 1) return length == 0;
  if (LoggingSeekFile(file, 0, 0) != 0) {
    LOG(ERROR) << "failed to rewind to read";
    return false;
  }
  MetadataFileHeader header;
  if (!LoggingReadFully(file, &header, sizeof(header))) {
    LOG(ERROR) << "failed to read header";
    return false;
  }
  if (header.magic != kMetadataFileMagic ||
      header.version != kMetadataFileVersion) {
    LOG(ERROR) << "unexpected header";
    return false;
  }
  // Widened to 64 bits before multiplying, so the product cannot wrap: 76695844 records take
  // 4294967264 bytes and pass the check below, while one more gives 4294967320 and is refused.
  const uint64_t records_size =
      uint64_t{header.record_count} * sizeof(MetadataFileRecord);
  if (records_size > UINT32_MAX) {
    LOG(ERROR) << "record size out of range";
    return false;
  }
  if (header.record_count == 0) return true;
  // The count comes from a file another process writes: nothing is set
  // aside for records the file cannot hold.
  if (records_size > static_cast<uint64_t>(length) - sizeof(header)) {
    LOG(ERROR) << "failed to read records";
    return false;
  }
  std::vector<MetadataFileRecord> records(header.record_count);
  if (!LoggingReadFully(file, records.data(), records_size)) {
    LOG(ERROR) << "failed to read records";
    return false;
  }
  // Relies on the file position standing just past the last record, where the read above left it.
  const std::string table = ReadToEndOfFile(file);
  if (table.empty() || table.back() != '\0') {
    LOG(ERROR) << "bad string table";
    return false;
  }
  // Every record is checked before any is taken: one bad record empties
  // the whole database, and no file is looked at for it.
  for (const MetadataFileRecord& record : records) {
    if (record.file_name_offset >= table.size() ||
        record.server_id_offset >= table.size()) {
      LOG(ERROR) << "invalid string table index";
      return false;
    }
    // Strings run to the next NUL, which the table's last byte guarantees.
    if (!IsPlainFileName(table.c_str() + record.file_name_offset)) {
      LOG(ERROR) << "invalid report file name";
      return false;
    }
  }
  std::vector<ReportEntry> entries;
  entries.reserve(records.size());
  for (const MetadataFileRecord& record : records) {
    ReportEntry entry;
    entry.uuid = record.uuid;
    entry.file_path = reports_dir_.Append(
        base::UTF8ToUTF16(table.c_str() + record.file_name_offset));
    entry.server_id = std::string(table.c_str() + record.server_id_offset);
    entry.creation_time = record.creation_time;
    entry.uploaded = (record.flags & kMetadataFlagUploaded) != 0;
    entry.last_upload_attempt_time = record.last_upload_attempt_time;
    entry.upload_attempts = record.upload_attempts;
    entry.upload_requested = (record.flags & kMetadataFlagUploadRequested) != 0;
    entry.state = static_cast<ReportState>(record.state);
    // The size is not stored in the record but worked out from the disk at each read. The
    // attachments directory is named after the UUID, not after the report file.
    entry.total_size =
        GetFileSize(entry.file_path) +
        DirectorySize(attachments_dir_.Append(record.uuid.ToWideText()));
    entries.push_back(std::move(entry));
  }
  // Assigned only once everything has passed, so each failed return above leaves entries_ empty.
  entries_ = std::move(entries);
  return true;
}

void Metadata::Write() {
  const FileHandle file = handle_.get();
  if (LoggingSeekFile(file, 0, 0) != 0) {
    LOG(ERROR) << "failed to rewind to write";
    return;
  }
  // The file is cut at the current position, hence the rewind first; without the cut, a shorter
  // index would keep the tail of a longer one.
  if (!platform::SetEndOfFile(file)) {
    PLOG(ERROR) << "failed to truncate";
    return;
  }

  // Records and table are built first, so that the header counts exactly
  // the records that follow: an entry outside the reports directory is left
  // out rather than stored where a reader would follow it.
  std::vector<MetadataFileRecord> records;
  records.reserve(entries_.size());
  std::string table;
  for (const ReportEntry& entry : entries_) {
    // The parent must match exactly, so an entry in a subdirectory is left out too. This is what
    // lets the record store the last component alone.
    if (entry.file_path.ParentPath() != reports_dir_) {
      LOG(ERROR) << entry.file_path << " expected to start with "
                 << reports_dir_;
      continue;
    }
    const std::string file_name =
        base::UTF16ToUTF8(entry.file_path.LastComponent().value());
    // The 2 stands for the two terminating NULs. Keeping the table within 32 bits makes the offset
    // casts below lossless; at the limit, this entry and those after it are left out.
    if (table.size() + file_name.size() + entry.server_id.size() + 2 >
        UINT32_MAX) {
      LOG(ERROR) << "string table out of range";
      break;
    }
    MetadataFileRecord record = {};
    record.uuid = entry.uuid;
    // For a first entry "a.dmp" with an empty server id, the name is at 0, the id at 6, and the
    // next entry's name starts at 7.
    record.file_name_offset = static_cast<uint32_t>(table.size());
    table.append(file_name);
    table.push_back('\0');
    record.server_id_offset = static_cast<uint32_t>(table.size());
    table.append(entry.server_id);
    table.push_back('\0');
    record.creation_time = entry.creation_time;
    record.last_upload_attempt_time = entry.last_upload_attempt_time;
    record.upload_attempts = entry.upload_attempts;
    record.state = static_cast<int32_t>(entry.state);
    record.flags = (entry.upload_requested ? kMetadataFlagUploadRequested : 0) |
                   (entry.uploaded ? kMetadataFlagUploaded : 0);
    record.reserved = 0;
    records.push_back(record);
  }

  MetadataFileHeader header = {};
  header.magic = kMetadataFileMagic;
  header.version = kMetadataFileVersion;
  header.record_count = static_cast<uint32_t>(records.size());
  header.reserved = 0;
  if (!LoggingWriteFile(file, &header, sizeof(header))) {
    LOG(ERROR) << "failed to write header";
    return;
  }
  if (records.empty()) return;
  if (!LoggingWriteFile(file, records.data(),
                        records.size() * sizeof(MetadataFileRecord))) {
    LOG(ERROR) << "failed to write records";
    return;
  }
  if (!LoggingWriteFile(file, table.data(), table.size())) {
    LOG(ERROR) << "failed to write string table";
  }
}

}  // namespace faultwell
