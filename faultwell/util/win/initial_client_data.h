// The initial client data: what the crash handler must know of its first
// client, passed as the last switch of its command line,
//
//   --initial-client-data=0x%x,0x%x,0x%x,0x%x,0x%x,0x%llx,0x%llx,0x%llx
//
// with, in order, the request-crash-dump event, the request-non-crash-dump
// event, the non-crash-dump-completed event, the first pipe instance and the
// client process handle (all five inherited by the handler under the same
// numbers, written as their low 32 bits), then the addresses in the client
// of the crash exception information, the non-crash exception information
// and the crash critical section.
#ifndef FAULTWELL_UTIL_WIN_INITIAL_CLIENT_DATA_H_
#define FAULTWELL_UTIL_WIN_INITIAL_CLIENT_DATA_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "faultwell/util/win/handle.h"

namespace faultwell {

class InitialClientData {
 public:
  InitialClientData() = default;
  InitialClientData(HANDLE request_crash_dump, HANDLE request_non_crash_dump,
                    HANDLE non_crash_dump_completed, HANDLE first_pipe_instance,
                    HANDLE client_process, uint64_t crash_exception_information,
                    uint64_t non_crash_exception_information,
                    uint64_t critical_section_address);

  // Reads the text form. Only eight lower- or upper-case hexadecimal numbers,
  // each with "0x", separated by single commas, are accepted; the five
  // handles must fit in 32 bits. On false nothing changes.
  bool InitializeFromString(std::string_view text);

  // The text form; a handle that does not fit in a signed 32-bit integer is
  // a fatal error.
  std::string StringRepresentation() const;

  HANDLE request_crash_dump() const { return request_crash_dump_; }
  HANDLE request_non_crash_dump() const { return request_non_crash_dump_; }
  HANDLE non_crash_dump_completed() const { return non_crash_dump_completed_; }
  HANDLE first_pipe_instance() const { return first_pipe_instance_; }
  HANDLE client_process() const { return client_process_; }
  uint64_t crash_exception_information() const {
    return crash_exception_information_;
  }
  uint64_t non_crash_exception_information() const {
    return non_crash_exception_information_;
  }
  uint64_t critical_section_address() const {
    return critical_section_address_;
  }

 private:
  HANDLE request_crash_dump_ = kInvalidHandleValue;
  HANDLE request_non_crash_dump_ = kInvalidHandleValue;
  HANDLE non_crash_dump_completed_ = kInvalidHandleValue;
  HANDLE first_pipe_instance_ = kInvalidHandleValue;
  HANDLE client_process_ = kInvalidHandleValue;
  uint64_t crash_exception_information_ = 0;
  uint64_t non_crash_exception_information_ = 0;
  uint64_t critical_section_address_ = 0;
};

}  // namespace faultwell

#endif  // FAULTWELL_UTIL_WIN_INITIAL_CLIENT_DATA_H_
