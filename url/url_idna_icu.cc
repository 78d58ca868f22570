/*
 * Converts 16-bit hosts to ASCII through ICU, writing straight into the caller's buffer.
 * HostIdnToAscii gets the shared instance from OpenUts46, whose first call runs Open; the outcome,
 * null included, then stays in uts46 for the rest of the process.
 */
#include "url/url_idna_icu.h"

#include <atomic>
#include <mutex>

#include "base/logging/log.h"

namespace url {
namespace {

std::atomic<internal::Uts46Opener> opener{nullptr};
std::once_flag uts46_once;
UIDNA* uts46 = nullptr;

void Open() {
  internal::Uts46Opener open = opener.load(std::memory_order_acquire);
  if (open == nullptr) open = &uidna_openUTS46;
  UErrorCode error = U_ZERO_ERROR;
  UIDNA* instance = open(UIDNA_CHECK_BIDI, &error);
  // ICU warnings do not count as failure. On an error uts46 stays null, and since Open still
  // returns normally, call_once never runs it again.
  if (U_FAILURE(error)) {
    LOG(ERROR) << "failed to open UTS46 data with error: "
               << static_cast<int>(error);
    if (instance != nullptr) uidna_close(instance);
    return;
  }
  uts46 = instance;
}

}  // namespace

namespace internal {
void SetUts46OpenerForTesting(Uts46Opener open) {
  opener.store(open, std::memory_order_release);
}
}  // namespace internal

const UIDNA* OpenUts46() {
  std::call_once(uts46_once, Open);
  return uts46;
}

bool HostIdnToAscii(const char16_t* src, int32_t length,
                    CanonOutputT<wchar_t>* output) {
  const UIDNA* instance = OpenUts46();
  if (instance == nullptr || length < 0) return false;
  for (;;) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode error = U_ZERO_ERROR;
    const int32_t written =
        uidna_nameToASCII(instance, src, length, output->data(),
                          output->capacity(), &info, &error);
    if (U_SUCCESS(error) && info.errors == 0) {
      // A result of exactly capacity length is accepted: ICU then only warns that no terminating
      // zero fitted.
      if (written > output->capacity()) return false;
      output->set_length(written);
      return true;
    }
    // Only a too-small buffer earns another pass; written is then the full length needed.
    if (error != U_BUFFER_OVERFLOW_ERROR || info.errors != 0) return false;
    const int32_t before = output->capacity();
    output->Resize(written);
    // A resize that did not give the room ICU asked for would loop forever.
    if (output->capacity() < written || output->capacity() == before) {
      return false;
    }
  }
}

}  // namespace url
