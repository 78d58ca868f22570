// Creating the process-wide crash handler object, and the folders it keeps
// its data in.
//
// crash_handler_instance is the one object behind the exported API; it is
// read and replaced only under the handler lock. A registration holds that
// lock from InitCrashHandler to the end of the start or attach that
// follows, so registrations, the other exports and the exit routine never
// see a half-made object.
#ifndef CRASH_REPORT_PROCESS_SETUP_H_
#define CRASH_REPORT_PROCESS_SETUP_H_

#include <string>
#include <string_view>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/synchronization/mutex.h"
#include "crash_report/crash_handler.h"

namespace crash_reporter {

// The handler lock.
absl::Mutex& HandlerLock();

// The current object, or null before the first registration.
CrashHandler* CurrentCrashHandler()
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(HandlerLock());

// Replaces the process-wide object (destroying the old one with a WARNING)
// by a new one for this product, turns the crash kit's log on (standard
// error), and returns the new object. The crash directory is
// <local application data>/Vantor/<product or "Unknown">/Kestrine, or empty
// when it cannot be made.
CrashHandler& InitCrashHandler(
    std::u16string_view product, std::u16string_view version,
    std::u16string_view product_id,
    const absl::flat_hash_map<std::string, std::string>& annotations,
    std::vector<std::u16string> attachments)
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(HandlerLock());

// <local application data>/Vantor/<name>, created (owner-only); the
// temporary folder stands in when there is no local application-data
// folder. Empty on failure.
std::u16string LocalAppDataPath(std::u16string_view name);

// Creates every missing directory of `path`; an existing one is success.
bool CreateDirectoryW(std::u16string_view path);

// Destroys the object at process exit (registered when the library loads).
void DestroyCrashHandlerAtExit();

}  // namespace crash_reporter

#endif  // CRASH_REPORT_PROCESS_SETUP_H_
