#include "base/time/zone_info_source.h"

#include <algorithm>
#include <cstring>

#include "absl/base/internal/raw_logging.h"
#include "absl/strings/match.h"
#include "absl/strings/string_view.h"

namespace base {
namespace {

const unsigned char kLosAngeles[] = {
#include "base/time/critical_zoneinfo.inc"
};
static_assert(sizeof(kLosAngeles) == 2852, "critical zone image");

const ZoneInfoEntry kCriticalEntries[] = {
    {"America/Los_Angeles", kLosAngeles, sizeof(kLosAngeles)},
};
const ZoneInfoTable kCriticalTable = {kCriticalEntries, 1, nullptr};
const ZoneInfoTable kCompiledInTable = {nullptr, 0, nullptr};

// A read position over one entry's bytes.
class TableZoneInfoSource : public ZoneInfoSource {
 public:
  TableZoneInfoSource(const ZoneInfoEntry& entry, const char* version)
      : pos_(entry.data),
        end_(entry.data + entry.size),
        version_(version ? version : "") {}

  size_t Read(void* ptr, size_t size) override {
    size = std::min(size, static_cast<size_t>(end_ - pos_));
    if (size > 0) memcpy(ptr, pos_, size);
    pos_ += size;
    return size;
  }
  int Skip(size_t offset) override {
    pos_ += std::min(offset, static_cast<size_t>(end_ - pos_));
    return 0;
  }
  std::string Version() const override { return version_; }

 private:
  const unsigned char* pos_;
  const unsigned char* const end_;
  const char* const version_;
};

// Zones served from the compiled-in table and from the critical table are
// told apart by their class only.
class MemZoneInfoSource final : public TableZoneInfoSource {
  using TableZoneInfoSource::TableZoneInfoSource;
};
class CriticalZoneInfoSource final : public TableZoneInfoSource {
  using TableZoneInfoSource::TableZoneInfoSource;
};

const ZoneInfoEntry* Find(const ZoneInfoTable& table, absl::string_view name) {
  if (table.count == 0) return nullptr;
  // Names are compared as NUL-terminated strings: a name holding a NUL
  // matches only up to it, as a C caller would see it.
  const std::string key(name.data(), strnlen(name.data(), name.size()));
  const ZoneInfoEntry* begin = table.entries;
  const ZoneInfoEntry* end = table.entries + table.count;
  const ZoneInfoEntry* it = std::lower_bound(
      begin, end, key, [](const ZoneInfoEntry& e, const std::string& k) {
        return strcmp(e.name, k.c_str()) < 0;
      });
  if (it == end || strcmp(it->name, key.c_str()) != 0) return nullptr;
  return it;
}

absl::string_view DropPrefix(absl::string_view name, absl::string_view prefix) {
  if (absl::StartsWith(name, prefix)) name.remove_prefix(prefix.size());
  return name;
}

}  // namespace

const ZoneInfoTable& CompiledInZoneInfoTable() { return kCompiledInTable; }
const ZoneInfoTable& CriticalZoneInfoTable() { return kCriticalTable; }

std::unique_ptr<ZoneInfoSource> ZoneInfoSourceFromTables(
    const std::string& name, const ZoneInfoFallback& fallback,
    const ZoneInfoTable& compiled_in, const ZoneInfoTable& critical) {
  if (name == "Etc/Unknown") {
    return ZoneInfoSourceFromTables("Etc/GMT", fallback, compiled_in, critical);
  }
  if (compiled_in.count > 0) {
    if (const ZoneInfoEntry* e = Find(compiled_in, DropPrefix(name, "mem:"))) {
      return std::make_unique<MemZoneInfoSource>(*e, compiled_in.version);
    }
  }
  if (fallback) {
    if (std::unique_ptr<ZoneInfoSource> source = fallback(name)) return source;
  }
  const absl::string_view critical_name = DropPrefix(name, "crit:");
  if (const ZoneInfoEntry* e = Find(critical, critical_name)) {
    ABSL_RAW_LOG(WARNING, "Falling back to critical %s zoneinfo data", e->name);
    return std::make_unique<CriticalZoneInfoSource>(*e, compiled_in.version);
  }
  return nullptr;
}

std::unique_ptr<ZoneInfoSource> ZoneInfoSourceFactory(
    const std::string& name, const ZoneInfoFallback& fallback) {
  return ZoneInfoSourceFromTables(name, fallback, kCompiledInTable,
                                  kCriticalTable);
}

}  // namespace base

// abseil reads its zone-info factory through this pointer on every zone
// load. A definition of our own would replace abseil's only when linked into
// the same module; as a shared library abseil keeps its own definition, and
// the library's version script would hide ours anyway. So the library points
// abseil's own variable at its factory once, at load, and exports nothing.
namespace base {
namespace {

[[maybe_unused]] const bool kFactoryInstalled = [] {
  absl::time_internal::cctz_extension::zone_info_source_factory =
      ZoneInfoSourceFactory;
  return true;
}();

}  // namespace
}  // namespace base
