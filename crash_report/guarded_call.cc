/*
 * Prints the guard's one-line report to standard error, leaving out the message part when `what`
 * is null.
 */
#include "crash_report/guarded_call.h"

#include <cstdio>

namespace crash_reporter {

void ReportExportException(const char* name, const char* what) {
  if (what != nullptr) {
    std::fprintf(stderr, "Kestrine: exception in %s: %s\n", name, what);
  } else {
    std::fprintf(stderr, "Kestrine: exception in %s\n", name);
  }
  std::fflush(stderr);
}

}  // namespace crash_reporter
