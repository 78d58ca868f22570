// International domain names: the ASCII form of a host by UTS #46, through
// ICU's C interface.
//
// One ICU UIDNA instance serves the whole process. It is opened on first use
// (concurrent first callers wait for the one opening) with UIDNA_CHECK_BIDI
// alone: transitional processing (so "ß" maps to "ss"), no STD3 rules, no
// CONTEXTJ check. It is never closed.
//
// If ICU cannot open the instance (its data is linked into the library, so
// this does not depend on input), one ERROR line "failed to open UTS46 data
// with error: <code>" is logged and every host that needs UTS #46 is invalid
// from then on; ASCII hosts never reach this code and keep working. The host
// process is never ended for it.
#ifndef URL_URL_IDNA_ICU_H_
#define URL_URL_IDNA_ICU_H_

#include <cstdint>

#include "unicode/uidna.h"
#include "url/canon_output.h"

namespace url {

// The process-wide instance; null when it could not be opened.
const UIDNA* OpenUts46();

// Converts a 16-bit host to its ASCII form into `output` (replacing what it
// held). False when UTS #46 rejects the host (a disallowed character, a
// failed bidi check, a label or name too long, ...) or no instance exists.
// An output too small is resized to the length ICU asks for and the
// conversion repeated.
bool HostIdnToAscii(const char16_t* src, int32_t length,
                    CanonOutputT<wchar_t>* output);

namespace internal {
// Test seam: the function that opens the instance. Must be set before the
// first OpenUts46 of the process; null restores uidna_openUTS46.
using Uts46Opener = UIDNA* (*)(uint32_t options, UErrorCode* error);
void SetUts46OpenerForTesting(Uts46Opener opener);
}  // namespace internal

}  // namespace url

#endif  // URL_URL_IDNA_ICU_H_
