/*
 * Matches the host's graphics description against the machine's adapters in index order and
 * reports the first whose own name occurs in it. The result starts with the caller's text, so
 * every early return still carries it. Failing to create the factory is logged; finding no match
 * is not.
 */
#include "crash_report/graphics_driver_info.h"

#include <cstdint>
#include <memory>
#include <optional>

#include "absl/strings/str_cat.h"
#include "crash_report/text_conversion.h"
#include "mini_petrine/base/logging.h"
#include "platform/gpu.h"

namespace crash_reporter {
namespace {

// The adapter's description up to its first NUL, strictly converted.
std::optional<std::string> DescriptionOf(const platform::GpuAdapterDesc& desc) {
  // Without a NUL, find returns npos and substr keeps the whole text.
  std::u16string_view text = desc.description;
  text = text.substr(0, text.find(u'\0'));
  return ToUtf8(text);
}

}  // namespace

absl::flat_hash_map<std::string, std::string> GetGpuAttributes(
    std::string_view description) {
  absl::flat_hash_map<std::string, std::string> result;
  result["gpu_tobbin_desc"] = std::string(description);

  uint32_t error = 0;
  std::unique_ptr<platform::GpuFactory> factory =
      platform::CreateGpuFactory(&error);
  if (factory == nullptr) {
    logging::Win32ErrorLogMessage(__func__, __FILE__, __LINE__,
                                  logging::LOG_ERROR, error)
            .stream()
        << "Failed to create DXGI factory.";
    return result;
  }

  std::unique_ptr<platform::GpuAdapter> chosen;
  for (uint32_t index = 0;; ++index) {
    std::unique_ptr<platform::GpuAdapter> adapter =
        factory->EnumAdapter(index, &error);
    // The loop's only end without a match: a null adapter means there is nothing further to try.
    if (adapter == nullptr) return result;
    std::optional<std::string> name = DescriptionOf(adapter->GetDesc());
    if (!name.has_value()) continue;
    // The comparison is case-sensitive. An adapter with an empty name matches any text, so it wins
    // over a better match at a higher index.
    if (name->empty() || description.find(*name) != std::string_view::npos) {
      chosen = std::move(adapter);
      break;
    }
  }

  const platform::GpuAdapterDesc desc = chosen->GetDesc();
  std::optional<std::string> name = DescriptionOf(desc);
  result["gpu_desc"] =
      name.has_value() ? *name : std::string(kFailedConversion);
  result["gpu_vendor_id"] = absl::StrCat(desc.vendor_id);
  result["gpu_device_id"] = absl::StrCat(desc.device_id);
  result["gpu_vram"] = absl::StrCat(desc.dedicated_video_memory);
  result["gpu_sys_ram_dedicated"] = absl::StrCat(desc.dedicated_system_memory);
  result["gpu_sys_ram_shared"] = absl::StrCat(desc.shared_system_memory);

  std::optional<uint64_t> version = chosen->UserModeDriverVersion(&error);
  if (version.has_value()) {
    // The version packs four 16-bit parts, highest first: 0x0020000F00041234 becomes
    // "32.15.4.4660".
    const uint64_t v = *version;
    result["gpu_driver_version"] =
        absl::StrCat((v >> 48) & 0xFFFF, ".", (v >> 32) & 0xFFFF, ".",
                     (v >> 16) & 0xFFFF, ".", v & 0xFFFF);
  }
  return result;
}

}  // namespace crash_reporter
