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

template <typename Body>
bool GuardedCall(const char* name, Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (const std::exception& e) {
    ReportExportException(name, e.what());
  } catch (...) {
    ReportExportException(name, nullptr);
  }
  return false;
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

// The guard of exports with a count result: 0 when an exception ends them.
template <typename Body>
unsigned GuardedCallCount(const char* name, Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (const std::exception& e) {
    ReportExportException(name, e.what());
  } catch (...) {
    ReportExportException(name, nullptr);
  }
  return 0;
}

}  // namespace crash_reporter

#endif  // CRASH_REPORT_GUARDED_CALL_H_
