/*
 * Checks stack capture and symbol lookup on functions whose names and addresses are known. Two
 * non-inlined helpers nest around CaptureStack, so with nothing skipped the first entry must name
 * the inner helper and the second the outer one. Names are matched by substring, because the
 * demangled text may carry namespaces and parameters around the bare name.
 */
#include "platform/stack.h"

#include <string>

#include "gtest/gtest.h"

namespace platform {
namespace {

std::string NameOf(void* return_address) {
  char name[1024];
  // A return address may already lie in the next function; the call sits
  // one byte before it.
  if (!SymbolizeAddress(static_cast<char*>(return_address) - 1, name,
                        sizeof name)) {
    return "(unknown)";
  }
  return name;
}

__attribute__((noinline)) int CaptureFromInner(void** pcs, int max, int skip) {
  int n = CaptureStack(pcs, max, skip);
  asm volatile("" ::: "memory");  // keeps this frame: no tail call
  return n;
}

__attribute__((noinline)) int CaptureFromOuter(void** pcs, int max, int skip) {
  int n = CaptureFromInner(pcs, max, skip);
  asm volatile("" ::: "memory");
  return n;
}

TEST(StackTest, FramesStartAtTheCallerAndAreNamed) {
  void* pcs[16];
  const int n = CaptureFromOuter(pcs, 16, 0);
  ASSERT_GE(n, 3);
  EXPECT_NE(NameOf(pcs[0]).find("CaptureFromInner"), std::string::npos)
      << NameOf(pcs[0]);
  EXPECT_NE(NameOf(pcs[1]).find("CaptureFromOuter"), std::string::npos)
      << NameOf(pcs[1]);
}

TEST(StackTest, SkipAndLimit) {
  void* pcs[16];
  // Skipping one frame drops CaptureFromInner, so entry 0 is now its caller.
  ASSERT_GE(CaptureFromOuter(pcs, 16, 1), 1);
  EXPECT_NE(NameOf(pcs[0]).find("CaptureFromOuter"), std::string::npos)
      << NameOf(pcs[0]);
  // The stack is deeper than one frame, so the limit decides here. A limit of 0 stores nothing,
  // and a null buffer gives 0 even with room for 4.
  EXPECT_EQ(CaptureFromOuter(pcs, 1, 0), 1);
  EXPECT_EQ(CaptureFromOuter(pcs, 0, 0), 0);
  EXPECT_EQ(CaptureStack(nullptr, 4, 0), 0);
}

TEST(StackTest, UnknownAddressHasNoName) {
  char name[64];
  EXPECT_FALSE(
      SymbolizeAddress(reinterpret_cast<void*>(16), name, sizeof name));
  // NameOf is a real function with a usable address, so this refusal comes from the null,
  // zero-sized buffer.
  EXPECT_FALSE(
      SymbolizeAddress(reinterpret_cast<const void*>(&NameOf), nullptr, 0));
}

__attribute__((noinline)) int KnownFunction(int x) {
  asm volatile("" ::: "memory");
  return x * 3 + 1;
}

TEST(StackTest, DisplacementCountsFromTheFunctionStart) {
  const char* start = reinterpret_cast<const char*>(&KnownFunction);
  for (uint64_t offset : {0, 1, 3}) {
    char name[256];
    // 99 is none of the expected offsets, so a call that returns true without storing is caught
    // below.
    uint64_t displacement = 99;
    ASSERT_TRUE(SymbolizeAddressWithDisplacement(start + offset, name,
                                                 sizeof name, &displacement))
        << offset;
    EXPECT_NE(std::string(name).find("KnownFunction"), std::string::npos)
        << name;
    EXPECT_EQ(displacement, offset);
  }
}

TEST(StackTest, DisplacementOfACapturedFrameLiesInsideItsCaller) {
  void* pcs[4];
  ASSERT_GE(CaptureFromOuter(pcs, 4, 0), 2);
  char name[256];
  uint64_t displacement = 0;
  // The raw return address goes in, without the step back of NameOf. It still lies inside
  // CaptureFromOuter, which has to return after the call.
  ASSERT_TRUE(SymbolizeAddressWithDisplacement(pcs[1], name, sizeof name,
                                               &displacement));
  EXPECT_NE(std::string(name).find("CaptureFromOuter"), std::string::npos)
      << name;
  EXPECT_EQ(static_cast<char*>(pcs[1]) - displacement,
            reinterpret_cast<const char*>(&CaptureFromOuter));
  // A return address follows a call instruction, so it can't be the first byte of the function.
  EXPECT_GT(displacement, 0u);
}

TEST(StackTest, DisplacementOfUnknownAddressIsRefused) {
  char name[64];
  uint64_t displacement = 7;
  EXPECT_FALSE(SymbolizeAddressWithDisplacement(
      reinterpret_cast<void*>(16), name, sizeof name, &displacement));
  // The 7 must survive, because a refused lookup stores nothing.
  EXPECT_EQ(displacement, 7u);
  // The address is good this time; the null displacement pointer alone causes the refusal.
  EXPECT_FALSE(SymbolizeAddressWithDisplacement(
      reinterpret_cast<const void*>(&KnownFunction), name, sizeof name,
      nullptr));
}

}  // namespace
}  // namespace platform
