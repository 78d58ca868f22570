// What the stand-in handler reads of a host at a crash or dump request, and
// the report text it makes of it.
//
// Host memory is untrusted: every read goes through the kernel's
// cross-process copy (a bad address is an error, never a fault here), every
// size and count that comes from the host is bounded, and lists are walked a
// bounded number of steps.
//
// Report text, one LF-terminated line each:
//   faultwell stand-in report
//   kind: crash | dump
//   process: <pid>
//   thread: <tid>
//   exception-code: 0x%08x
//   exception-flags: 0x%x
//   exception-address: 0x%llx
//   annotation: k=v                    per start-up annotation
//   simple-annotation: k=v             per used dictionary entry
//   list-annotation: name=value        from the list's head
//   memory-range: 0x%llx %llu <hex>    per range; hex of at most 4096 bytes,
//                                      or "unreadable"
// Keys, names and values write bytes outside 0x21-0x7E, '\' and '=' as \xNN.
#ifndef TOOLS_FAULTWELL_HANDLER_HOST_READER_H_
#define TOOLS_FAULTWELL_HANDLER_HOST_READER_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace faultwell {
namespace standin {

// Limits on what is read of a host.
inline constexpr size_t kMaxRangeBytes = 4096;
inline constexpr size_t kMaxListEntries = 256;
inline constexpr size_t kMaxNameBytes = 256;
inline constexpr size_t kMaxListValueBytes = 16384;
inline constexpr size_t kMaxModules = 1024;

struct ExceptionDetails {
  uint32_t thread_id = 0;
  uint32_t code = 0;
  uint32_t flags = 0;
  uint64_t address = 0;
};

// Follows the ExceptionPointersRecord at `record_address` in the host to its
// EXCEPTION_POINTERS and EXCEPTION_RECORD. False when any of them cannot be
// read.
bool ReadExceptionDetails(pid_t pid, uint64_t record_address,
                          ExceptionDetails* details);

// The escaped form of report text.
std::string EscapeReportText(std::string_view text);

// The lines of every mapped ELF file's client information record (section
// "FWELinfo") in the host: its dictionary, list and memory ranges.
std::string ReadModuleAnnotations(pid_t pid);

// The whole report.
std::string BuildReport(
    bool crash, pid_t pid, const ExceptionDetails& details,
    const std::vector<std::pair<std::string, std::string>>& annotations,
    const std::string& module_lines);

}  // namespace standin
}  // namespace faultwell

#endif  // TOOLS_FAULTWELL_HANDLER_HOST_READER_H_
