// The report database's index, "metadata", and Metadata, through which each
// database operation reads and rewrites it under an exclusive lock.
//
// File format (little-endian):
//   MetadataFileHeader   16 bytes: magic 0x4657454C, version 1,
//                        record_count, reserved
//   MetadataFileRecord   56 bytes each, record_count of them
//   string table         the rest of the file: NUL-terminated UTF-8
//                        strings, each record's file name then its server id
// A file of zero bytes, or only a header with no records, is an empty
// database. A file that fails any check reads as an empty database, with one
// ERROR line saying why; the next change replaces it whole.
//
// Because the index is shared with another process, what it holds is not
// trusted: a record count larger than the file could hold is refused before
// anything is allocated, and a report file name that could leave the reports
// directory (empty, ".", "..", or holding a separator) fails the read like an
// offset outside the table.
//
// The lock belongs to the handle: an operation must never acquire a second
// Metadata while it holds one, or it waits for itself for ever.
#ifndef FAULTWELL_CLIENT_METADATA_H_
#define FAULTWELL_CLIENT_METADATA_H_

#include <stdint.h>

#include <memory>
#include <vector>

#include "faultwell/client/crash_report_database.h"
#include "faultwell/util/file/scoped_handle.h"
#include "faultwell/util/uuid.h"
#include "mini_petrine/base/file_path.h"

namespace faultwell {

inline constexpr uint32_t kMetadataFileMagic = 0x4657454C;  // "LEWF"
inline constexpr uint32_t kMetadataFileVersion = 1;

struct MetadataFileHeader {
  uint32_t magic;
  uint32_t version;
  uint32_t record_count;
  uint32_t reserved;
};
static_assert(sizeof(MetadataFileHeader) == 16, "header is 16 bytes");

inline constexpr uint32_t kMetadataFlagUploaded = 1 << 0;
inline constexpr uint32_t kMetadataFlagUploadRequested = 1 << 1;

struct MetadataFileRecord {
  UUID uuid;
  uint32_t file_name_offset;
  uint32_t server_id_offset;
  int64_t creation_time;
  int64_t last_upload_attempt_time;
  int32_t upload_attempts;
  int32_t state;
  uint32_t flags;
  uint32_t reserved;
};
static_assert(sizeof(MetadataFileRecord) == 56, "records are 56 bytes");

enum class ReportState : int32_t {
  kPending = 0,
  kUploading = 1,
  kCompleted = 2,
};

// One record in memory. `state` is kept as stored, whatever its value.
struct ReportEntry : public CrashReportDatabase::Report {
  ReportState state = ReportState::kPending;
};

class Metadata {
 public:
  // Opens (creating it empty when missing), locks and reads the index; null
  // when it cannot be opened or locked.
  static std::unique_ptr<Metadata> Create(
      const base::FilePath& metadata_file, const base::FilePath& reports_dir,
      const base::FilePath& attachments_dir);

  Metadata(const Metadata&) = delete;
  Metadata& operator=(const Metadata&) = delete;
  // Writes the index back when dirty, then unlocks and closes it.
  ~Metadata();

  std::vector<ReportEntry>& entries() { return entries_; }
  // The first entry with that UUID, or null.
  ReportEntry* Find(const UUID& uuid);
  void Erase(ReportEntry* entry);
  void SetDirty() { dirty_ = true; }

  // False when the file was damaged and read as empty.
  bool read_succeeded() const { return read_succeeded_; }

 private:
  Metadata(FileHandle handle, const base::FilePath& reports_dir,
           const base::FilePath& attachments_dir);

  // Fills the entries from the file; false (with its message) on damage.
  bool Read();
  void Write();

  ScopedFileHANDLE handle_;
  base::FilePath reports_dir_;
  base::FilePath attachments_dir_;
  bool dirty_ = false;
  bool read_succeeded_ = true;
  std::vector<ReportEntry> entries_;
};

}  // namespace faultwell

#endif  // FAULTWELL_CLIENT_METADATA_H_
