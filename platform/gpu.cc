/*
 * Serves graphics adapters from an in-memory table that tests can install; without one, the list
 * is empty. CreateGpuFactory copies the table under the mutex, and the factory and its adapters
 * then work on their own copies, so they take no lock and later table changes do not reach them.
 */
#include "platform/gpu.h"

#include <utility>

#include "absl/synchronization/mutex.h"

namespace platform {
namespace {

absl::Mutex table_mutex(absl::kConstInit);
// Allocated on the first injection and never freed, so no destructor runs at exit. Null and an
// empty optional both mean no adapters.
std::optional<GpuTable>* injected_table ABSL_GUARDED_BY(table_mutex) = nullptr;

class TableAdapter : public GpuAdapter {
 public:
  explicit TableAdapter(GpuAdapterEntry entry) : entry_(std::move(entry)) {}
  GpuAdapterDesc GetDesc() const override { return entry_.desc; }
  std::optional<uint64_t> UserModeDriverVersion(
      uint32_t* error) const override {
    // *error is written only when the version is absent; otherwise it keeps its old value.
    if (!entry_.driver_version.has_value()) *error = kGpuUnsupported;
    return entry_.driver_version;
  }

 private:
  GpuAdapterEntry entry_;
};

class TableFactory : public GpuFactory {
 public:
  explicit TableFactory(std::vector<GpuAdapterEntry> adapters)
      : adapters_(std::move(adapters)) {}
  std::unique_ptr<GpuAdapter> EnumAdapter(uint32_t index,
                                          uint32_t* error) const override {
    if (index >= adapters_.size()) {
      *error = kGpuNotFound;
      return nullptr;
    }
    // The entry is copied, so an adapter may outlive its factory.
    return std::make_unique<TableAdapter>(adapters_[index]);
  }

 private:
  std::vector<GpuAdapterEntry> adapters_;
};

}  // namespace

std::unique_ptr<GpuFactory> CreateGpuFactory(uint32_t* error) {
  GpuTable table;
  {
    absl::MutexLock lock(&table_mutex);
    if (injected_table != nullptr && injected_table->has_value())
      table = **injected_table;
  }
  if (table.factory_error.has_value()) {
    *error = *table.factory_error;
    return nullptr;
  }
  return std::make_unique<TableFactory>(std::move(table.adapters));
}

void SetGpuTableForTesting(std::optional<GpuTable> table) {
  absl::MutexLock lock(&table_mutex);
  if (injected_table == nullptr) injected_table = new std::optional<GpuTable>();
  *injected_table = std::move(table);
}

}  // namespace platform
