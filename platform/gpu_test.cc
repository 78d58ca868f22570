/*
 * Checks the adapter table through the public factory calls: the empty default, ordered
 * enumeration with per-adapter answers, and a factory that fails. The table is process-wide, so
 * each test installs the one it needs, and those that inject one clear it again.
 */
#include "platform/gpu.h"

#include "gtest/gtest.h"

namespace platform {
namespace {

TEST(GpuTest, DefaultMachineListsNoAdapters) {
  SetGpuTableForTesting(std::nullopt);
  uint32_t error = 0;
  std::unique_ptr<GpuFactory> factory = CreateGpuFactory(&error);
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory->EnumAdapter(0, &error), nullptr);
  EXPECT_EQ(error, kGpuNotFound);
}

TEST(GpuTest, InjectedTableIsEnumeratedInOrder) {
  GpuTable table;
  GpuAdapterEntry first;
  first.desc.description = u"First";
  first.desc.vendor_id = 0x10DE;
  first.desc.dedicated_video_memory = 8ull << 30;
  // Four 16-bit parts, high first: 0x0020, 0x000F, 0x0004 and 0x1234, that is 32.15.4.4660.
  first.driver_version = 0x0020000F00041234ull;
  // driver_version stays unset, which makes the version query fail further down.
  GpuAdapterEntry second;
  second.desc.description = u"Second";
  table.adapters = {first, second};
  SetGpuTableForTesting(table);

  uint32_t error = 0;
  std::unique_ptr<GpuFactory> factory = CreateGpuFactory(&error);
  ASSERT_NE(factory, nullptr);
  // Later changes of the table do not reach a factory already made.
  SetGpuTableForTesting(std::nullopt);

  std::unique_ptr<GpuAdapter> a0 = factory->EnumAdapter(0, &error);
  ASSERT_NE(a0, nullptr);
  EXPECT_EQ(a0->GetDesc().description, u"First");
  EXPECT_EQ(a0->GetDesc().vendor_id, 0x10DEu);
  EXPECT_EQ(a0->GetDesc().dedicated_video_memory, 8ull << 30);
  EXPECT_EQ(a0->UserModeDriverVersion(&error), 0x0020000F00041234ull);

  std::unique_ptr<GpuAdapter> a1 = factory->EnumAdapter(1, &error);
  ASSERT_NE(a1, nullptr);
  EXPECT_EQ(a1->GetDesc().description, u"Second");
  // Cleared so that the value checked next can only come from this query.
  error = 0;
  EXPECT_EQ(a1->UserModeDriverVersion(&error), std::nullopt);
  EXPECT_EQ(error, kGpuUnsupported);

  EXPECT_EQ(factory->EnumAdapter(2, &error), nullptr);
  EXPECT_EQ(error, kGpuNotFound);
}

TEST(GpuTest, FactoryFailureCarriesItsError) {
  GpuTable table;
  // With an error set, creation stops before the adapters are looked at.
  table.factory_error = 0x80004005u;
  SetGpuTableForTesting(table);
  uint32_t error = 0;
  EXPECT_EQ(CreateGpuFactory(&error), nullptr);
  EXPECT_EQ(error, 0x80004005u);
  SetGpuTableForTesting(std::nullopt);
}

}  // namespace
}  // namespace platform
