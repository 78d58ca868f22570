// Log lines from a crash path.
//
// A crash may stop any thread anywhere, also inside stdio with its lock held,
// so the crash path cannot use the kit's stream-based log. These lines keep
// the kit's format, "[pid:tid:YYYYMMDD,HHMMSS.mmm:SEVERITY file:line] text",
// and its destination rule (standard error only when the destination has its
// bit), but are formatted into a stack buffer and written with one write(2).
// The local time offset is taken once beforehand (PrepareCrashLog), as
// reading the time zone is not safe on a crash path.
#ifndef FAULTWELL_CLIENT_CRASH_LOG_H_
#define FAULTWELL_CLIENT_CRASH_LOG_H_

namespace faultwell {

// Takes the local time offset for later lines. Not async-signal-safe.
void PrepareCrashLog();

// Writes one line. Async-signal-safe.
void CrashLog(int severity, const char* file, int line, const char* message);

}  // namespace faultwell

#define CRASH_LOG(severity, message) \
  ::faultwell::CrashLog(::logging::LOG_##severity, __FILE__, __LINE__, message)

#endif  // FAULTWELL_CLIENT_CRASH_LOG_H_
