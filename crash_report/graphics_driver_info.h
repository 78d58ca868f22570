// The GPU description of a crash: the host names its graphics adapter only
// by a description text from its own graphics layer; GetGpuAttributes keeps
// that text and adds what the machine's adapter list says of the first
// adapter whose own description occurs in it.
//
// Keys: "gpu_tobbin_desc" (the caller's text, always), and, when an adapter
// was chosen, "gpu_desc", "gpu_vendor_id", "gpu_device_id", "gpu_vram",
// "gpu_sys_ram_dedicated", "gpu_sys_ram_shared", and "gpu_driver_version"
// when its user-mode driver version can be read (absent otherwise: no value
// is better than a made-up one). Numbers are unsigned decimal.
#ifndef CRASH_REPORT_GRAPHICS_DRIVER_INFO_H_
#define CRASH_REPORT_GRAPHICS_DRIVER_INFO_H_

#include <string>
#include <string_view>

#include "absl/container/flat_hash_map.h"

namespace crash_reporter {

// Never fails; what could not be learned is absent.
absl::flat_hash_map<std::string, std::string> GetGpuAttributes(
    std::string_view description);

}  // namespace crash_reporter

#endif  // CRASH_REPORT_GRAPHICS_DRIVER_INFO_H_
