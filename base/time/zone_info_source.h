// Where abseil's time library gets time-zone rules.
//
// abseil loads a zone by name through a replaceable factory; this library
// replaces it, at load, with ZoneInfoSourceFactory:
//   1. "Etc/Unknown" is served as "Etc/GMT";
//   2. zones of the compiled-in table (empty in this library; a leading
//      "mem:" is dropped for the lookup);
//   3. abseil's own file-based factory (TZDIR, else the system's zone files);
//   4. as the last resort the critical table, which holds
//      America/Los_Angeles (a leading "crit:" is dropped for the lookup); the
//      raw log line "Falling back to critical <zone> zoneinfo data" at
//      WARNING says so, once per zone, since abseil caches what it loaded.
// Otherwise the zone is not found and abseil falls back to UTC.
//
// The factory runs with abseil's time-zone lock held, so whatever it logs
// goes through the raw-log path, whose prefix never loads a zone.
#ifndef BASE_TIME_ZONE_INFO_SOURCE_H_
#define BASE_TIME_ZONE_INFO_SOURCE_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "absl/time/internal/cctz/include/cctz/zone_info_source.h"

namespace base {

using ZoneInfoSource = absl::time_internal::cctz::ZoneInfoSource;
using ZoneInfoFallback =
    std::function<std::unique_ptr<ZoneInfoSource>(const std::string& name)>;

// One zone's TZif data.
struct ZoneInfoEntry {
  const char* name;
  const unsigned char* data;
  size_t size;
};

// Entries sorted by name (byte-wise), with an optional version string.
struct ZoneInfoTable {
  const ZoneInfoEntry* entries;
  size_t count;
  const char* version;  // null when none
};

const ZoneInfoTable& CompiledInZoneInfoTable();
const ZoneInfoTable& CriticalZoneInfoTable();

// The factory installed into abseil.
std::unique_ptr<ZoneInfoSource> ZoneInfoSourceFactory(
    const std::string& name, const ZoneInfoFallback& fallback);

// The same decisions over the given tables.
std::unique_ptr<ZoneInfoSource> ZoneInfoSourceFromTables(
    const std::string& name, const ZoneInfoFallback& fallback,
    const ZoneInfoTable& compiled_in, const ZoneInfoTable& critical);

}  // namespace base

#endif  // BASE_TIME_ZONE_INFO_SOURCE_H_
