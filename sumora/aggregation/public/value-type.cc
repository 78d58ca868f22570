/*
 * Turns value type identifiers into readable names and writes them into states, with 0 meaning
 * that no type is known.
 */
#include "sumora/aggregation/public/value-type.h"

#include "absl/strings/str_cat.h"
#include "sumora/aggregation/proto/custom-value-type.pb.h"

namespace sumora {
namespace aggregation {
namespace {

// The last DefaultOpsType.Id value (UTF16_STRING, deprecated).
constexpr uint32_t kLastDefaultOpsType = 12;

}  // namespace

std::string TypeNameOfValueType(int32_t id) {
  if (id == 0) return "UNKNOWN";
  // The unsigned cast sends negative identifiers past the default range: -1 becomes 4294967295,
  // fails the comparison with 12 and ends up as an unnamed custom type.
  const uint32_t unsigned_id = static_cast<uint32_t>(id);
  if (unsigned_id <= kLastDefaultOpsType) {
    return absl::StrCat(
        "DefaultOpsType::",
        DefaultOpsType::Id_Name(static_cast<DefaultOpsType::Id>(id)));
  }
  if (CustomValueType::Id_IsValid(id)) {
    return absl::StrCat(
        "CustomValueType::",
        CustomValueType::Id_Name(static_cast<CustomValueType::Id>(id)));
  }
  return absl::StrCat("<unnamed custom value type ", id, ">");
}

void SetStateValueType(int32_t id, AggregatorStateProto* state) {
  if (id == 0) {
    state->clear_value_type();
  } else {
    state->set_value_type(id);
  }
}

}  // namespace aggregation
}  // namespace sumora
