// What the out-of-process crash handler reads from this process when it
// crashes, besides the dump itself: extra memory ranges, short key/value
// annotations and two long text annotations (the panic message and the
// stack traces). The handler finds all of it through one fixed record in
// this library's image, the ModuleInfoRecord in section "FWELinfo".
//
// Another process reads these structures while this one stands still at
// its crash point, so every width, offset and order below is a cross-process
// format: little-endian integers, 64-bit addresses of this process. Writers
// use plain stores, except the annotation list's links, which are made with
// sequentially consistent atomic operations so that a reader never follows a
// half-made link. Every writer runs under the exported API's handler lock;
// nothing here takes that lock itself.
#ifndef CRASH_REPORT_ANNOTATIONS_H_
#define CRASH_REPORT_ANNOTATIONS_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace faultwell {

// Extra memory for the handler to capture: N entries of (base, size); an
// entry whose base and size are both 0 is free.
template <size_t N>
struct TSimpleAddressRangeBag {
  struct Entry {
    uint64_t base;
    uint64_t size;
  };
  Entry entries[N];

  // Puts the pair into the first free entry; false when none is free. No
  // check for duplicates, overlaps or a size of 0 (the pair (0, 0) leaves
  // the entry free).
  bool Insert(uint64_t base, uint64_t size);
  // Frees the first entry holding exactly this pair; false when none does.
  bool Remove(uint64_t base, uint64_t size);
};

template <size_t N>
bool TSimpleAddressRangeBag<N>::Insert(uint64_t base, uint64_t size) {
  for (Entry& entry : entries) {
    if (entry.base == 0 && entry.size == 0) {
      entry.base = base;
      entry.size = size;
      return true;
    }
  }
  return false;
}

template <size_t N>
bool TSimpleAddressRangeBag<N>::Remove(uint64_t base, uint64_t size) {
  for (Entry& entry : entries) {
    if (entry.base == base && entry.size == size) {
      entry.base = 0;
      entry.size = 0;
      return true;
    }
  }
  return false;
}

using SimpleAddressRangeBag = TSimpleAddressRangeBag<64>;
static_assert(sizeof(SimpleAddressRangeBag) == 1024, "cross-process format");

}  // namespace faultwell

namespace crash_reporter {

// 64 entries of a 256-byte key and a 256-byte value, each at most 255 bytes
// of text and a NUL. An entry whose key starts with NUL is free. Keys are
// never removed.
struct SimpleAnnotationDictionary {
  static constexpr size_t kEntries = 64;
  static constexpr size_t kFieldSize = 256;
  static constexpr size_t kMaxText = kFieldSize - 1;
  struct Entry {
    char key[kFieldSize];
    char value[kFieldSize];
  };
  Entry entries[kEntries];

  // Sets `key` to `value`, both cut to 255 bytes. An empty key (or one
  // starting with NUL) changes nothing. Only a key of at most 255 bytes can
  // match a stored one, so a longer key takes a new entry on every update.
  // With no free entry a new key is dropped silently. The value field's
  // bytes after the new NUL keep what they held.
  void Set(std::string_view key, std::string_view value);
};
static_assert(sizeof(SimpleAnnotationDictionary) == 32768,
              "cross-process format");

// The 32-byte header of an annotation in the list the handler walks.
struct AnnotationEntry {
  AnnotationEntry* next;  // 0 while not linked
  const char* name;
  const void* value;
  uint32_t size;  // valid value bytes
  uint16_t type;  // 1: text
  uint16_t reserved;

  // Stores the size, then links the annotation into the process's list
  // (creating the list on first use).
  static void SetValueSize(AnnotationEntry* annotation, uint32_t size);
};
static_assert(sizeof(AnnotationEntry) == 32, "cross-process format");

// The annotation list: a pointer to the tail sentinel, the head sentinel
// and the tail sentinel (72 bytes). Created once per process, never freed.
// The list runs from head.next through each annotation's next to &tail;
// annotations are linked right after the head, most recent first.
struct AnnotationChain {
  AnnotationEntry* tail_address;
  AnnotationEntry head;
  AnnotationEntry tail;

  // The list whose address the record holds; creates and publishes it when
  // there is none. Not guarded against two creators: callers hold the
  // handler lock.
  static AnnotationChain* GetOrCreate();
  // Links `annotation` after the head unless it is already linked.
  void Insert(AnnotationEntry* annotation);
};
static_assert(sizeof(AnnotationChain) == 72, "cross-process format");

// The client information record: the whole content of section "FWELinfo".
struct ModuleInfoRecord {
  static constexpr uint32_t kSignature = 0x4657656C;  // 'FWel'
  uint32_t signature;
  uint32_t size;
  uint32_t version;
  uint8_t unused[12];
  uint64_t range_bag;   // address of the SimpleAddressRangeBag, or 0
  uint64_t dictionary;  // address of the SimpleAnnotationDictionary, or 0
  uint64_t unused2;
  uint64_t annotation_chain;  // address of the AnnotationChain, or 0

  // This library's record.
  static ModuleInfoRecord* Get();

  // Clears the bag and dictionary addresses when they point into the
  // object at [begin, begin + size), which is about to be destroyed, so the
  // handler never follows them into freed memory.
  void ForgetAddressesInside(const void* begin, size_t size);
};
static_assert(sizeof(ModuleInfoRecord) == 56, "cross-process format");
static_assert(offsetof(ModuleInfoRecord, range_bag) == 24,
              "cross-process format");
static_assert(offsetof(ModuleInfoRecord, dictionary) == 32,
              "cross-process format");
static_assert(offsetof(ModuleInfoRecord, annotation_chain) == 48,
              "cross-process format");

// The two fixed text annotations and their 16384-byte buffers, static data
// of the library: "panic_message" (written by UpdateAnnotation with that
// key, under the annotation lock) and "exception_info" (UpdateStackTraces).
inline constexpr size_t kLongAnnotationSize = 16384;
AnnotationEntry& PanicMessageAnnotation();
AnnotationEntry& ExceptionInfoAnnotation();
char* PanicMessageBuffer();
char* ExceptionInfoBuffer();

}  // namespace crash_reporter

#endif  // CRASH_REPORT_ANNOTATIONS_H_
