/*
 * Checks GetGpuAttributes against made-up adapter tables installed with SetGpuTableForTesting.
 * Adapter builds a table entry, while Chosen and Only build the full map expected with and without
 * a match, so an extra or missing key fails the comparison. The fixture removes the table after
 * each test.
 */
#include "crash_report/graphics_driver_info.h"

#include <map>
#include <string>
#include <vector>

#include "crash_report/testing/log_capture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/gpu.h"

namespace crash_reporter {
namespace {

using ::testing::HasSubstr;
using Attributes = std::map<std::string, std::string>;

// Without a `driver` argument the entry has no driver version, and the expected map then has no
// "gpu_driver_version" key.
platform::GpuAdapterEntry Adapter(
    std::u16string description, uint32_t vendor = 0x10DE,
    uint32_t device = 0x2684, std::optional<uint64_t> driver = std::nullopt) {
  platform::GpuAdapterEntry entry;
  entry.desc.description = std::move(description);
  entry.desc.vendor_id = vendor;
  entry.desc.device_id = device;
  entry.desc.dedicated_video_memory = 25757220864ull;  // 24 GiB: above 32 bits
  entry.desc.dedicated_system_memory = 0;
  // This is 2^32, the first value that does not fit in 32 bits; cut to 32 bits it would print as
  // 0.
  entry.desc.shared_system_memory = 4294967296ull;
  entry.driver_version = driver;
  return entry;
}

// The memory values repeat those set in Adapter, so the two functions must be changed together.
Attributes Chosen(const std::string& tobbin, const std::string& desc,
                  uint32_t vendor, uint32_t device,
                  const char* driver = nullptr) {
  Attributes a = {{"gpu_tobbin_desc", tobbin},
                  {"gpu_desc", desc},
                  {"gpu_vendor_id", std::to_string(vendor)},
                  {"gpu_device_id", std::to_string(device)},
                  {"gpu_vram", "25757220864"},
                  {"gpu_sys_ram_dedicated", "0"},
                  {"gpu_sys_ram_shared", "4294967296"}};
  if (driver != nullptr) a["gpu_driver_version"] = driver;
  return a;
}

Attributes Only(const std::string& tobbin) {
  return {{"gpu_tobbin_desc", tobbin}};
}

class GpuAttributesTest : public ::testing::Test {
 protected:
  // The table is shared by the whole process; without this reset a later test would still see the
  // fake adapters.
  void TearDown() override { platform::SetGpuTableForTesting(std::nullopt); }
  // Copies the result into an ordered map so it can be compared directly with the expected
  // Attributes.
  static Attributes Get(std::string_view description) {
    auto result = GetGpuAttributes(description);
    return Attributes(result.begin(), result.end());
  }
};

TEST_F(GpuAttributesTest, ChoosesTheFirstAdapterNamedInTheText) {
  // A high surrogate with no low one after it is not valid UTF-16, so strict conversion fails and
  // the adapter is passed over.
  const std::u16string bad_utf16(1, char16_t{0xD800});
  struct Case {
    const char* name;
    std::vector<platform::GpuAdapterEntry> adapters;
    std::string description;
    Attributes expected;
  };
  // The order of adapters within a case is part of the test, since the lowest matching index wins:
  // "GeForce" at index 0 beats the longer "GeForce RTX" at index 1. The name with an embedded NUL
  // is given its length of 8 explicitly, because the literal would otherwise end at the NUL. In
  // the four-part version, the shifts by 48, 32 and 16 place 32, 15 and 4, and 4660 fills the low
  // 16 bits.
  const Case cases[] = {
      {"no adapters at all",
       {},
       "NVIDIA GeForce RTX 4090",
       Only("NVIDIA GeForce RTX 4090")},
      {"named adapter",
       {Adapter(u"Intel UHD 770", 0x8086, 0x4680), Adapter(u"RTX 4090")},
       "NVIDIA GeForce RTX 4090/PCIe/SSE2",
       Chosen("NVIDIA GeForce RTX 4090/PCIe/SSE2", "RTX 4090", 0x10DE, 0x2684)},
      {"no adapter named",
       {Adapter(u"Radeon RX 7900")},
       "RTX 4090",
       Only("RTX 4090")},
      {"letter case matters",
       {Adapter(u"rtx 4090")},
       "RTX 4090",
       Only("RTX 4090")},
      {"both named: the lower index wins",
       {Adapter(u"GeForce", 1, 1), Adapter(u"GeForce RTX", 2, 2)},
       "NVIDIA GeForce RTX",
       Chosen("NVIDIA GeForce RTX", "GeForce", 1, 1)},
      {"empty description matches only an empty adapter",
       {Adapter(u"RTX 4090"), Adapter(u"", 7, 8)},
       "",
       Chosen("", "", 7, 8)},
      {"an empty first adapter is chosen whatever the text",
       {Adapter(u"", 3, 4), Adapter(u"RTX 4090")},
       "RTX 4090",
       Chosen("RTX 4090", "", 3, 4)},
      {"unconvertible adapter name is skipped",
       {Adapter(bad_utf16, 1, 1), Adapter(u"RTX", 2, 2)},
       "RTX",
       Chosen("RTX", "RTX", 2, 2)},
      {"name read up to its first NUL",
       {Adapter(std::u16string(u"RTX\0junk", 8), 5, 6)},
       "RTX 4090",
       Chosen("RTX 4090", "RTX", 5, 6)},
      {"driver version in four parts",
       {Adapter(u"RTX", 1, 2,
                (32ull << 48) | (15ull << 32) | (4ull << 16) | 4660)},
       "RTX",
       Chosen("RTX", "RTX", 1, 2, "32.15.4.4660")},
      {"driver version of all ones",
       {Adapter(u"RTX", 1, 2, ~0ull)},
       "RTX",
       Chosen("RTX", "RTX", 1, 2, "65535.65535.65535.65535")},
  };
  for (const Case& c : cases) {
    // Names the failing case in the test output, as all of them share one assertion.
    SCOPED_TRACE(c.name);
    platform::GpuTable table;
    table.adapters = c.adapters;
    // Replaces the table of the case before, so no adapters carry over.
    platform::SetGpuTableForTesting(table);
    EXPECT_EQ(Get(c.description), c.expected);
  }
}

TEST_F(GpuAttributesTest, FactoryFailureIsLoggedWithTheSystemText) {
  platform::GpuTable table;
  table.factory_error = 5;  // access denied
  platform::SetGpuTableForTesting(table);
  LogCapture capture;
  EXPECT_EQ(Get("RTX"), Only("RTX"));
  const std::string logged = capture.Take();
  EXPECT_THAT(logged, HasSubstr(":ERROR graphics_driver_info.cc:"));
  EXPECT_THAT(logged, HasSubstr("] Failed to create DXGI factory.: "));
  // Only the error code at the end is compared; the system's wording before it is left open.
  EXPECT_THAT(logged, HasSubstr(" (5)\n"));
}

// A machine without the named adapter is an ordinary outcome, so the log must stay empty.
TEST_F(GpuAttributesTest, NoMatchLogsNothing) {
  platform::GpuTable table;
  table.adapters = {Adapter(u"Radeon")};
  platform::SetGpuTableForTesting(table);
  LogCapture capture;
  EXPECT_EQ(Get("RTX"), Only("RTX"));
  EXPECT_EQ(capture.Take(), "");
}

}  // namespace
}  // namespace crash_reporter
