/*
 * Checks the names given to identifiers on both sides of each range boundary, and how states treat
 * absent fields.
 */
#include "sumora/aggregation/public/value-type.h"

#include "gtest/gtest.h"

namespace sumora {
namespace aggregation {
namespace {

// 13 is just past the default types and 104 just past a defined custom one, so both must come out
// unnamed, as must -1.
TEST(ValueTypeTest, NamesEveryKindOfIdentifier) {
  const struct {
    int32_t id;
    const char* name;
  } kCases[] = {
      {0, "UNKNOWN"},
      {1, "DefaultOpsType::INT8"},
      {4, "DefaultOpsType::INT64"},
      {12, "DefaultOpsType::UTF16_STRING"},
      {13, "<unnamed custom value type 13>"},
      {100, "CustomValueType::FINGERPRINT_2011"},
      {103, "CustomValueType::DOUBLE_PAIR"},
      {104, "<unnamed custom value type 104>"},
      {-1, "<unnamed custom value type -1>"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(TypeNameOfValueType(c.id), c.name) << c.id;
  }
}

TEST(ValueTypeTest, ZeroClearsTheField) {
  AggregatorStateProto state;
  SetStateValueType(4, &state);
  ASSERT_TRUE(state.has_value_type());
  EXPECT_EQ(state.value_type(), 4);
  SetStateValueType(0, &state);
  EXPECT_FALSE(state.has_value_type());
}

// Clear drops the 7 and the field reads as its default of 1, the version Variance::MergeFromProto
// requires, so a writer that clears first need not set it.
TEST(ValueTypeTest, ClearedStateReadsEncodingVersionOne) {
  AggregatorStateProto state;
  state.set_encoding_version(7);
  state.Clear();
  EXPECT_FALSE(state.has_encoding_version());
  EXPECT_EQ(state.encoding_version(), 1);
}

}  // namespace
}  // namespace aggregation
}  // namespace sumora
