// Whether the calling thread holds the process loader lock.
//
// On Windows, code that runs while the loader lock is held (inside DllMain)
// must not start threads or processes or build security descriptors. The
// loader here runs constructors of a library without any lock that a thread
// could own afterwards, and no caller runs inside one, so the answer is
// always false; the checks stay at the places that must not run under it.
#ifndef FAULTWELL_UTIL_WIN_LOADER_LOCK_H_
#define FAULTWELL_UTIL_WIN_LOADER_LOCK_H_

namespace faultwell {

bool IsThreadInLoaderLock();

}  // namespace faultwell

#endif  // FAULTWELL_UTIL_WIN_LOADER_LOCK_H_
