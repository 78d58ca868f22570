// Graphics adapter enumeration, as DXGI gives it (CreateDXGIFactory,
// IDXGIFactory::EnumAdapters, IDXGIAdapter::GetDesc and
// IDXGIAdapter::CheckInterfaceSupport for the user-mode driver version).
//
// Linux has no DXGI, and nothing here should pretend to know the machine's
// adapters: the default source lists none, so a GPU description keeps only
// what the host said. Tests install a table of adapters to play a machine
// with graphics hardware, or a factory that cannot be made.
//
// Error numbers are Windows' HRESULTs: kGpuNotFound (DXGI_ERROR_NOT_FOUND)
// ends the enumeration, kGpuUnsupported (DXGI_ERROR_UNSUPPORTED) answers a
// driver-version query the adapter cannot serve. Thread-safe; objects keep
// a copy of the table they were made from.
#ifndef PLATFORM_GPU_H_
#define PLATFORM_GPU_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

inline constexpr uint32_t kGpuNotFound = 0x887A0002u;
inline constexpr uint32_t kGpuUnsupported = 0x887A0004u;

// DXGI_ADAPTER_DESC. The description is the adapter's fixed 128-unit
// UTF-16 field: callers read it up to its first NUL.
struct GpuAdapterDesc {
  std::u16string description;
  uint32_t vendor_id = 0;
  uint32_t device_id = 0;
  uint32_t sub_sys_id = 0;
  uint32_t revision = 0;
  uint64_t dedicated_video_memory = 0;
  uint64_t dedicated_system_memory = 0;
  uint64_t shared_system_memory = 0;
};

class GpuAdapter {
 public:
  virtual ~GpuAdapter() = default;
  virtual GpuAdapterDesc GetDesc() const = 0;
  // The user-mode driver version (its four 16-bit parts, most significant
  // first), or the HRESULT of the failed query in *error.
  virtual std::optional<uint64_t> UserModeDriverVersion(
      uint32_t* error) const = 0;
};

class GpuFactory {
 public:
  virtual ~GpuFactory() = default;
  // The adapter of that index, or null (with kGpuNotFound in *error) past
  // the last one.
  virtual std::unique_ptr<GpuAdapter> EnumAdapter(uint32_t index,
                                                  uint32_t* error) const = 0;
};

// A factory over the machine's adapters, or null with the Windows error
// number in *error when none can be made.
std::unique_ptr<GpuFactory> CreateGpuFactory(uint32_t* error);

// What a test machine looks like.
struct GpuAdapterEntry {
  GpuAdapterDesc desc;
  std::optional<uint64_t> driver_version;  // absent: the query fails
};
struct GpuTable {
  std::optional<uint32_t> factory_error;  // set: factory creation fails so
  std::vector<GpuAdapterEntry> adapters;
};

// Replaces the machine's adapters by `table`; nullopt restores the default
// source (no adapters). For tests.
void SetGpuTableForTesting(std::optional<GpuTable> table);

}  // namespace platform

#endif  // PLATFORM_GPU_H_
