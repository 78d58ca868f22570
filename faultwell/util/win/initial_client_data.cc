/*
 * Converts five handles and three addresses to and from one comma-separated line of hexadecimal
 * numbers. Parsing eats the text field by field into a local array and fills the members only
 * after the last field has passed, so a failed parse leaves the object as it was. Handles travel
 * as 32 bits and are sign-extended on return, while addresses keep all 64.
 */
#include "faultwell/util/win/initial_client_data.h"

#include "mini_petrine/base/string_printf.h"

namespace faultwell {
namespace {

// One "0x<hex>" field ending at a comma or at the end of the text.
bool ParseHexField(std::string_view* text, bool last, uint64_t* value) {
  if (text->size() < 3 || (*text)[0] != '0' || (*text)[1] != 'x') return false;
  size_t i = 2;
  uint64_t v = 0;
  size_t digits = 0;
  for (; i < text->size() && (*text)[i] != ','; ++i, ++digits) {
    char c = (*text)[i];
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    // Tested before the shift, which would push the top four bits out. Sixteen digits always fit;
    // a seventeenth passes only if the first was zero.
    if (v >> 60) return false;  // more than 64 bits
    v = (v << 4) | static_cast<uint64_t>(d);
  }
  // Catches "0x,", which passes the length test above because the comma counts as its third
  // character.
  if (digits == 0) return false;
  if (last) {
    // The loop stops at a comma, so a ninth field or a trailing comma ends up here.
    if (i != text->size()) return false;
    text->remove_prefix(i);
  } else {
    if (i == text->size()) return false;  // a comma must follow
    // The comma goes too, so the next call starts right at the next "0x".
    text->remove_prefix(i + 1);
  }
  *value = v;
  return true;
}

}  // namespace

InitialClientData::InitialClientData(
    HANDLE request_crash_dump, HANDLE request_non_crash_dump,
    HANDLE non_crash_dump_completed, HANDLE first_pipe_instance,
    HANDLE client_process, uint64_t crash_exception_information,
    uint64_t non_crash_exception_information, uint64_t critical_section_address)
    : request_crash_dump_(request_crash_dump),
      request_non_crash_dump_(request_non_crash_dump),
      non_crash_dump_completed_(non_crash_dump_completed),
      first_pipe_instance_(first_pipe_instance),
      client_process_(client_process),
      crash_exception_information_(crash_exception_information),
      non_crash_exception_information_(non_crash_exception_information),
      critical_section_address_(critical_section_address) {}

bool InitialClientData::InitializeFromString(std::string_view text) {
  uint64_t values[8];
  for (int i = 0; i < 8; ++i) {
    if (!ParseHexField(&text, i == 7, &values[i])) return false;
    // For a handle 0xffffffff still passes and becomes -1 below; 0x100000000 does not.
    if (i < 5 && values[i] > 0xFFFFFFFFu) return false;
  }
  HANDLE* handles[5] = {&request_crash_dump_, &request_non_crash_dump_,
                        &non_crash_dump_completed_, &first_pipe_instance_,
                        &client_process_};
  for (int i = 0; i < 5; ++i) {
    *handles[i] =
        IntToHandle(static_cast<int32_t>(static_cast<uint32_t>(values[i])));
  }
  crash_exception_information_ = values[5];
  non_crash_exception_information_ = values[6];
  critical_section_address_ = values[7];
  return true;
}

std::string InitialClientData::StringRepresentation() const {
  // The unsigned casts keep the 32 bits of a negative handle: -1 is written as 0xffffffff, which
  // the parser widens back to -1.
  return base::StringPrintf(
      "0x%x,0x%x,0x%x,0x%x,0x%x,0x%llx,0x%llx,0x%llx",
      static_cast<unsigned int>(HandleToInt(request_crash_dump_)),
      static_cast<unsigned int>(HandleToInt(request_non_crash_dump_)),
      static_cast<unsigned int>(HandleToInt(non_crash_dump_completed_)),
      static_cast<unsigned int>(HandleToInt(first_pipe_instance_)),
      static_cast<unsigned int>(HandleToInt(client_process_)),
      static_cast<unsigned long long>(crash_exception_information_),
      static_cast<unsigned long long>(non_crash_exception_information_),
      static_cast<unsigned long long>(critical_section_address_));
}

}  // namespace faultwell
