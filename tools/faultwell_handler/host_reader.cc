/*
 * Turns a host's memory and its mapped ELF files into report text, using only a process id and
 * addresses. ReadModuleAnnotations walks the host's memory map, has FindRecordAddress work out
 * from each file on disk where its record sits in the host, then passes the checked record to
 * AppendRecordLines for its dictionary, list and ranges. ReadExceptionDetails follows a separate
 * chain of pointers for the exception fields. BuildReport joins both results, and text that came
 * from the host or the command line passes through EscapeReportText so that the line format holds.
 */
#include "tools/faultwell_handler/host_reader.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

#include "platform/exceptions.h"
#include "platform/process.h"
#include "tools/faultwell_handler/client_info_layout.h"

namespace faultwell {
namespace standin {
namespace {

// Address 0 stands for an absent pointer and fails without a call. The byte count and error code
// are dropped, so callers learn only whether the read succeeded.
bool Read(pid_t pid, uint64_t address, void* buffer, size_t size) {
  if (address == 0) return false;
  size_t done;
  uint32_t error;
  return platform::ReadProcessMemory(pid, address, buffer, size, &done, &error);
}

// A NUL-terminated text of at most `limit` bytes at `address`, read in small
// pieces so that a text near the end of a mapping is still found.
bool ReadText(pid_t pid, uint64_t address, size_t limit, std::string* text) {
  // The text built so far also gives the next read position, so it has to start empty.
  text->clear();
  constexpr size_t kPiece = 32;
  while (text->size() < limit) {
    char piece[kPiece];
    size_t want = std::min(kPiece, limit - text->size());
    // Stay within the page so one unreadable neighbour does not fail it.
    const uint64_t at = address + text->size();
    // With `at` 6 bytes before a page end, this piece is 6 bytes, and the next one starts on the
    // new page with up to 32.
    const size_t to_page_end = 4096 - (at % 4096);
    want = std::min(want, to_page_end);
    // Text gathered before an unreadable page still counts as found; only a failure on the first
    // piece gives false.
    if (!Read(pid, at, piece, want)) return !text->empty();
    const void* nul = memchr(piece, '\0', want);
    if (nul != nullptr) {
      text->append(piece, static_cast<const char*>(nul) - piece);
      return true;
    }
    text->append(piece, want);
  }
  return true;  // cut at the limit
}

std::string Hex(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 15]);
  }
  return out;
}

// Where the section "FWELinfo" of the ELF file at `path` lies in a host that
// mapped the file's start at `map_start`; 0 when it has none.
uint64_t FindRecordAddress(const std::string& path, uint64_t map_start) {
  // The section table is taken from the file because section headers are generally not part of
  // what a loader maps into the process.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  Elf64_Ehdr header;
  // The entry sizes must equal the local structs because the tables are read straight into arrays
  // of them. The count limits bound the allocations below, and the check on `e_shstrndx` keeps the
  // index into `sections` in range.
  if (pread(fd, &header, sizeof(header), 0) != sizeof(header) ||
      memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_shentsize != sizeof(Elf64_Shdr) ||
      header.e_phentsize != sizeof(Elf64_Phdr) || header.e_shnum == 0 ||
      header.e_shnum > 4096 || header.e_phnum > 256 ||
      header.e_shstrndx >= header.e_shnum) {
    return 0;
  }
  std::unique_ptr<Elf64_Shdr[]> sections(new Elf64_Shdr[header.e_shnum]);
  const size_t sections_size = sizeof(Elf64_Shdr) * header.e_shnum;
  if (pread(fd, sections.get(), sections_size,
            static_cast<off_t>(header.e_shoff)) !=
      static_cast<ssize_t>(sections_size)) {
    return 0;
  }
  const Elf64_Shdr& names = sections[header.e_shstrndx];
  // The name table's size comes from the file too, so it is held to 1 MiB before a string of that
  // size is allocated.
  if (names.sh_size == 0 || names.sh_size > (1u << 20)) return 0;
  std::string strings(names.sh_size, '\0');
  if (pread(fd, strings.data(), strings.size(),
            static_cast<off_t>(names.sh_offset)) !=
      static_cast<ssize_t>(strings.size())) {
    return 0;
  }
  uint64_t section_address = 0;
  for (size_t i = 0; i < header.e_shnum; ++i) {
    // The offset check comes first so that strcmp starts inside `strings`; the string's own
    // terminator stops it even if the table's last name has no NUL. A section smaller than a
    // record is passed over, since the caller reads a whole record there.
    if (sections[i].sh_name < strings.size() &&
        strcmp(strings.c_str() + sections[i].sh_name, "FWELinfo") == 0 &&
        sections[i].sh_size >= kRecordSize) {
      section_address = sections[i].sh_addr;
      break;
    }
  }
  if (section_address == 0) return 0;
  // A fixed-position executable runs at its linked addresses, so `map_start` plays no part.
  if (header.e_type == ET_EXEC) return section_address;
  // A position-independent object is mapped at a bias: its first loadable
  // segment starts at the mapping of the file's start.
  std::unique_ptr<Elf64_Phdr[]> segments(new Elf64_Phdr[header.e_phnum]);
  const size_t segments_size = sizeof(Elf64_Phdr) * header.e_phnum;
  if (pread(fd, segments.get(), segments_size,
            static_cast<off_t>(header.e_phoff)) !=
      static_cast<ssize_t>(segments_size)) {
    return 0;
  }
  for (size_t i = 0; i < header.e_phnum; ++i) {
    if (segments[i].p_type == PT_LOAD) {
      // The segment's address is rounded down to its page, as the mapping is. With map_start
      // 0x555500000000, p_vaddr 0x40 and a section at 0x3010, `first` is 0 and the result is
      // 0x555500003010.
      const uint64_t first = segments[i].p_vaddr & ~uint64_t{4095};
      return map_start - first + section_address;
    }
  }
  return 0;
}

// Writes dictionary, list and range lines in that order. The three parts are independent: a zero
// or unreadable pointer drops its own part and leaves the others.
void AppendRecordLines(pid_t pid, const ModuleInfoRecord& record,
                       std::string* out) {
  if (record.dictionary != 0) {
    std::unique_ptr<uint8_t[]> dictionary(
        new uint8_t[kDictionaryEntries * 2 * kDictionaryFieldBytes]);
    if (Read(pid, record.dictionary, dictionary.get(),
             kDictionaryEntries * 2 * kDictionaryFieldBytes)) {
      for (size_t i = 0; i < kDictionaryEntries; ++i) {
        // Key and value are neighbouring fixed-size fields. With 256-byte fields, entry 3 has its
        // key at offset 1536 and its value at 1792. A field filled to its end has no NUL, hence
        // strnlen below.
        const char* key = reinterpret_cast<const char*>(
            dictionary.get() + i * 2 * kDictionaryFieldBytes);
        if (key[0] == '\0') continue;
        const char* value = key + kDictionaryFieldBytes;
        out->append("simple-annotation: ")
            .append(EscapeReportText(
                std::string_view(key, strnlen(key, kDictionaryFieldBytes))))
            .append("=")
            .append(EscapeReportText(
                std::string_view(value, strnlen(value, kDictionaryFieldBytes))))
            .append("\n");
      }
    }
  }
  AnnotationChain chain;
  if (record.annotation_list != 0 &&
      Read(pid, record.annotation_list, &chain, sizeof(chain))) {
    std::set<uint64_t> seen;
    uint64_t node = chain.head.next;
    // The walk ends at a null link, at the tail node, at a node already visited or after
    // kMaxListEntries steps, so a damaged or circular list cannot keep the handler here.
    for (size_t steps = 0; steps < kMaxListEntries && node != 0 &&
                           node != chain.tail && seen.insert(node).second;
         ++steps) {
      AnnotationEntry entry;
      if (!Read(pid, node, &entry, sizeof(entry))) break;
      std::string name;
      // The host's size is capped before the buffer is allocated, so a longer value is cut to
      // kMaxListValueBytes.
      std::string value(std::min<size_t>(entry.size, kMaxListValueBytes), '\0');
      // An entry whose name or value cannot be read is left out, but the walk goes on to its
      // successor. Only an unreadable node ends it, because the next link is lost with it.
      if (ReadText(pid, entry.name, kMaxNameBytes, &name) &&
          (value.empty() ||
           Read(pid, entry.value, value.data(), value.size()))) {
        out->append("list-annotation: ")
            .append(EscapeReportText(name))
            .append("=")
            .append(EscapeReportText(value))
            .append("\n");
      }
      node = entry.next;
    }
  }
  if (record.range_bag != 0) {
    uint64_t bag[kBagEntries * 2];
    if (Read(pid, record.range_bag, bag, sizeof(bag))) {
      for (size_t i = 0; i < kBagEntries; ++i) {
        const uint64_t base = bag[2 * i];
        const uint64_t size = bag[2 * i + 1];
        // Unused slots are skipped one by one because used ones may follow them.
        if (base == 0 && size == 0) continue;
        char head[80];
        snprintf(head, sizeof(head), "memory-range: 0x%llx %llu ",
                 static_cast<unsigned long long>(base),
                 static_cast<unsigned long long>(size));
        out->append(head);
        uint8_t bytes[kMaxRangeBytes];
        // The line states the full size while the bytes are capped: a 5000-byte range prints 5000
        // followed by 8192 hex digits. A range of size 0 prints no bytes and no "unreadable".
        const size_t want = std::min<uint64_t>(size, kMaxRangeBytes);
        if (want > 0 && Read(pid, base, bytes, want)) {
          out->append(Hex(bytes, want));
        } else if (want > 0) {
          out->append("unreadable");
        }
        out->append("\n");
      }
    }
  }
}

}  // namespace

bool ReadExceptionDetails(pid_t pid, uint64_t record_address,
                          ExceptionDetails* details) {
#pragma pack(push, 1)
  // Packed to match the host's 12 bytes: an 8-byte pointer, then a 4-byte thread id. Natural
  // alignment would pad it to 16.
  struct {
    uint64_t exception_pointers;
    uint32_t thread_id;
  } record;
#pragma pack(pop)
  static_assert(sizeof(record) == 12, "record layout");
  uint64_t pointers[2];
  platform::EXCEPTION_RECORD exception;
  // Each read supplies the address for the next, so the order is fixed. `details` is written only
  // after all three succeed; on failure the caller's values stay as they were.
  if (!Read(pid, record_address, &record, sizeof(record)) ||
      !Read(pid, record.exception_pointers, pointers, sizeof(pointers)) ||
      !Read(pid, pointers[0], &exception, sizeof(exception))) {
    return false;
  }
  details->thread_id = record.thread_id;
  details->code = exception.ExceptionCode;
  details->flags = exception.ExceptionFlags;
  details->address = exception.ExceptionAddress;
  return true;
}

std::string EscapeReportText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The unsigned type matters: a negative char would be sign-extended by the format and give more
  // than two digits. A space (0x20) falls below the range and becomes \x20, and escaping '='
  // leaves the separator as the only one in a line.
  for (unsigned char c : text) {
    if (c < 0x21 || c > 0x7E || c == '\\' || c == '=') {
      char escaped[5];
      snprintf(escaped, sizeof(escaped), "\\x%02x", c);
      out.append(escaped);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string ReadModuleAnnotations(pid_t pid) {
  char maps_path[64];
  snprintf(maps_path, sizeof(maps_path), "/proc/%d/maps",
           static_cast<int>(pid));
  FILE* maps = fopen(maps_path, "re");
  if (maps == nullptr) return std::string();
  std::string out;
  std::set<std::string> done;
  char line[4096 + 128];
  while (fgets(line, sizeof(line), maps) != nullptr &&
         done.size() < kMaxModules) {
    unsigned long long start, end, offset;
    char perms[8];
    int path_at = -1;
    // Only the four stored fields count in sscanf's result, so `path_at` separately shows that the
    // scan got as far as the path. Anonymous and bracketed mappings fail the '/' test. Offset 0
    // picks the mapping of the file's start, which FindRecordAddress needs.
    if (sscanf(line, "%llx-%llx %7s %llx %*s %*s %n", &start, &end, perms,
               &offset, &path_at) < 4 ||
        path_at < 0 || line[path_at] != '/' || offset != 0) {
      continue;
    }
    std::string path(line + path_at);
    while (!path.empty() && (path.back() == '\n' || path.back() == ' '))
      path.pop_back();
    // The path is noted before the lookup, so a file is tried once, and files without a record
    // count towards kMaxModules as well.
    if (!done.insert(path).second) continue;
    const uint64_t address = FindRecordAddress(path, start);
    if (address == 0) continue;
    ModuleInfoRecord record;
    // A section of the right name may hold something else, so signature, size and version must all
    // match before any pointer in the record is followed.
    if (!Read(pid, address, &record, sizeof(record)) ||
        record.signature != kRecordSignature || record.size != kRecordSize ||
        record.version != kRecordVersion) {
      continue;
    }
    AppendRecordLines(pid, record, &out);
  }
  fclose(maps);
  return out;
}

std::string BuildReport(
    bool crash, pid_t pid, const ExceptionDetails& details,
    const std::vector<std::pair<std::string, std::string>>& annotations,
    const std::string& module_lines) {
  char head[512];
  snprintf(head, sizeof(head),
           "faultwell stand-in report\n"
           "kind: %s\n"
           "process: %d\n"
           "thread: %u\n"
           "exception-code: 0x%08x\n"
           "exception-flags: 0x%x\n"
           "exception-address: 0x%llx\n",
           crash ? "crash" : "dump", static_cast<int>(pid), details.thread_id,
           details.code, details.flags,
           static_cast<unsigned long long>(details.address));
  std::string out(head);
  for (const auto& [key, value] : annotations) {
    out.append("annotation: ")
        .append(EscapeReportText(key))
        .append("=")
        .append(EscapeReportText(value))
        .append("\n");
  }
  // Appended as it is: AppendRecordLines has already escaped these lines, and a second pass would
  // escape their separators and line ends.
  out.append(module_lines);
  return out;
}

}  // namespace standin
}  // namespace faultwell
