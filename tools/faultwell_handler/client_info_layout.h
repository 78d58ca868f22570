// The layouts a handler reads in a host to find its annotations: the client
// information record in the section "FWELinfo" of each mapped library, and
// the annotation list's entries. Little-endian, packed; addresses are the
// host's.
#ifndef TOOLS_FAULTWELL_HANDLER_CLIENT_INFO_LAYOUT_H_
#define TOOLS_FAULTWELL_HANDLER_CLIENT_INFO_LAYOUT_H_

#include <cstdint>

namespace faultwell {
namespace standin {

inline constexpr uint32_t kRecordSignature = 0x4657656C;  // "FWel"
inline constexpr uint32_t kRecordSize = 56;
inline constexpr uint32_t kRecordVersion = 1;
inline constexpr size_t kBagEntries = 64;
inline constexpr size_t kDictionaryEntries = 64;
inline constexpr size_t kDictionaryFieldBytes = 256;

#pragma pack(push, 1)
struct ModuleInfoRecord {
  uint32_t signature;
  uint32_t size;
  uint32_t version;
  uint8_t unused[12];
  uint64_t range_bag;   // 64 entries of {base, size}
  uint64_t dictionary;  // 64 entries of {key[256], value[256]}
  uint64_t unused2;
  uint64_t annotation_list;  // an AnnotationChain
};
struct AnnotationEntry {
  uint64_t next;
  uint64_t name;
  uint64_t value;
  uint32_t size;
  uint16_t type;
  uint16_t zero;
};
struct AnnotationChain {
  uint64_t tail;  // address of tail_sentinel
  AnnotationEntry head;
  AnnotationEntry tail_sentinel;
};
#pragma pack(pop)
static_assert(sizeof(ModuleInfoRecord) == 56, "record layout");
static_assert(sizeof(AnnotationEntry) == 32, "entry layout");
static_assert(sizeof(AnnotationChain) == 72, "list layout");

}  // namespace standin
}  // namespace faultwell

#endif  // TOOLS_FAULTWELL_HANDLER_CLIENT_INFO_LAYOUT_H_
