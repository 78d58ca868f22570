// Value type identifiers as they appear in states and error texts.
//
// A value type identifier is an int32: 1 to 12 are `DefaultOpsType.Id`
// values, larger ones `CustomValueType.Id` values, and 0 stands for no known
// type. An aggregator writes its identifier into
// `AggregatorStateProto.value_type` and refuses to merge a state or an
// aggregator whose identifier differs.
#ifndef SUMORA_AGGREGATION_PUBLIC_VALUE_TYPE_H_
#define SUMORA_AGGREGATION_PUBLIC_VALUE_TYPE_H_

#include <cstdint>
#include <string>

#include "sumora/aggregation/proto/aggregator.pb.h"

namespace sumora {
namespace aggregation {

// "UNKNOWN" for 0, "DefaultOpsType::INT64" and the like for 1 to 12,
// "CustomValueType::<name>" for a defined custom type and
// "<unnamed custom value type N>" for any other value (negative ones too).
std::string TypeNameOfValueType(int32_t id);

// Sets `state->value_type`, or clears it for 0 so that no value type is
// written.
void SetStateValueType(int32_t id, AggregatorStateProto* state);

}  // namespace aggregation
}  // namespace sumora

#endif  // SUMORA_AGGREGATION_PUBLIC_VALUE_TYPE_H_
