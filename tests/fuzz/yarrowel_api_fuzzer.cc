// Fuzz target: the exported functions of libyarrowel.so that take
// serialized messages and counted strings, as a host calls them.
//
// The input's first byte picks the function; the rest is its message or
// text. Each call is followed by an export, so that whatever the hostile
// bytes left in the recorder is batched and serialized too; the getters then
// read the session and global state back into buffers of several sizes.
// The recorder is the fallback one with the debug transport (an empty
// registry root), whose batches go to the null device.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "yarrowel.h"

namespace {

bool Setup() {
  char pattern[] = "/tmp/yarrowel_fuzz_XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  setenv("ORRERY_REGISTRY_ROOT", pattern, 1);
  const int null_fd = open("/dev/null", O_WRONLY);
  if (null_fd < 0 || dup2(null_fd, STDOUT_FILENO) < 0) std::abort();
  close(null_fd);
  return true;
}

// Up to three NUL-terminated texts out of the payload.
std::vector<std::string> Texts(const std::string& payload) {
  std::vector<std::string> texts(3);
  size_t field = 0;
  for (char c : payload) {
    if (c == '\0') {
      if (++field == texts.size()) break;
    } else {
      texts[field] += c;
    }
  }
  return texts;
}

void ReadBack() {
  std::vector<char> buffer(4096);
  for (int64_t size : {int64_t{0}, int64_t{1}, int64_t{64}, int64_t{4096}}) {
    (void)get_session_invariants(size == 0 ? nullptr : buffer.data(), size);
    (void)get_global_state(size == 0 ? nullptr : buffer.data(), size);
  }
  get_last_batch_debug_string(buffer.data(),
                              static_cast<int32_t>(buffer.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  (void)ready;
  static uint32_t account = add_account();
  if (size == 0) return 0;
  const std::string payload(reinterpret_cast<const char*>(data) + 1, size - 1);
  const void* bytes = payload.data();
  const int32_t length = static_cast<int32_t>(payload.size());
  const std::vector<std::string> texts = Texts(payload);
  switch (data[0] % 14) {
    case 0:
      merge_session_invariants(bytes, length);
      break;
    case 1:
      merge_global_state(bytes, length);
      break;
    case 2:
      start_new_session_overwrite_invariants(bytes, length);
      break;
    case 3:
      add_instant_event_with_serialized_details(30380, bytes, length);
      break;
    case 4:
      increment_histogram_metric_with_serialized_details(10008, 16, bytes,
                                                         length);
      break;
    case 5:
      increment_summarized_metric_with_serialized_details(10019, 5, bytes,
                                                          length);
      break;
    case 6:
      merge_summarized_metric(10019, bytes, length);
      break;
    case 7:
      set_experiment_token(payload.data(), length);
      break;
    case 8:
      set_keyed_experiment_token(3, payload.data(), length);
      break;
    case 9:
      add_instant_event_with_package_details(
          30380, texts[0].c_str(), texts[1].c_str(),
          static_cast<int32_t>(texts[2].size()));
      set_quibbet_cookie(texts[1].c_str());
      break;
    case 10:
      add_instant_event_for_account(account, 30380, bytes, length);
      break;
    case 11:
      merge_summarized_metric_for_account(account, 10019, bytes, length);
      break;
    case 12:
      increment_high_frequency_descriptor_event_for_account(account, 9, 7, 1,
                                                            bytes, length);
      increment_histogram_metric_for_account(account, 10008, 3, bytes, length);
      break;
    case 13:
      set_access_token_for_account(account, texts[0].c_str());
      break;
  }
  start_new_session();
  ReadBack();
  return 0;
}
