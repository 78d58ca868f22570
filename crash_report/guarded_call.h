// The exception guard of the exported functions.
//
// An exception must never reach the C host through an export: the guard
// writes "Kestrine: exception in <name>: <what>" (or, for an exception of no
// standard type, "Kestrine: exception in <name>") to standard error, flushes
// it, and makes the export return its failure value (false, 0, nothing).
#ifndef CRASH_REPORT_GUARDED_CALL_H_
#define CRASH_REPORT_GUARDED_CALL_H_

#include <exception>
#include <utility>

namespace crash_reporter {

// Writes the guard's line for an exception that reached export `name`;
// `what` is null for an exception of no standard type.
void ReportExportException(const char* name, const char* what);

// Runs `body`; an exception becomes the report above and `failure`.
template <typename Result, typename Body>
Result GuardedCallOr(const char* name, Result failure, Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (const std::exception& e) {
    ReportExportException(name, e.what());
  } catch (...) {
    ReportExportException(name, nullptr);
  }
  return failure;
}

// The exports with a bool result: false when an exception ends them.
template <typename Body>
bool GuardedCall(const char* name, Body&& body) {
  return GuardedCallOr<bool>(name, false, std::forward<Body>(body));
}

// The guard of exports with a count result: 0 when an exception ends them.
template <typename Body>
unsigned GuardedCallCount(const char* name, Body&& body) {
  return GuardedCallOr<unsigned>(name, 0u, std::forward<Body>(body));
}

template <typename Body>
void GuardedCallVoid(const char* name, Body&& body) {
  try {
    std::forward<Body>(body)();
  } catch (const std::exception& e) {
    ReportExportException(name, e.what());
  } catch (...) {
    ReportExportException(name, nullptr);
  }
}

}  // namespace crash_reporter

#endif  // CRASH_REPORT_GUARDED_CALL_H_
