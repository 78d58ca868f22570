/*
 * Fills in the data that another process reads at a crash, starting from one static record whose
 * fields hold the addresses of the rest. Short texts go through Set, which edits fixed slots and
 * allocates nothing. For a long text the caller writes the static buffer first; SetValueSize then
 * records the length and links the annotation into a list built on first use. The record receives
 * the list's address only after the sentinels are joined.
 */
#include "crash_report/annotations.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace crash_reporter {
namespace {

char panic_message_buffer[kLongAnnotationSize];
char exception_info_buffer[kLongAnnotationSize];

AnnotationEntry panic_message_annotation = {
    nullptr, "panic_message", panic_message_buffer, 0, 1, 0};
AnnotationEntry exception_info_annotation = {
    nullptr, "exception_info", exception_info_buffer, 0, 1, 0};

}  // namespace

// The record is the whole of its own writable section; the handler looks
// it up by section name in the loaded image.
__attribute__((section("FWELinfo"), used, aligned(8)))
ModuleInfoRecord module_info_record = {
    ModuleInfoRecord::kSignature, sizeof(ModuleInfoRecord), 1, {}, 0, 0, 0, 0};

ModuleInfoRecord* ModuleInfoRecord::Get() { return &module_info_record; }

void ModuleInfoRecord::ForgetAddressesInside(const void* begin, size_t size) {
  const uint64_t low = reinterpret_cast<uintptr_t>(begin);
  const uint64_t high = low + size;
  // The range is half-open: with begin at 1000 and size 100, address 1099 is cleared and 1100 is
  // kept.
  if (range_bag >= low && range_bag < high) range_bag = 0;
  if (dictionary >= low && dictionary < high) dictionary = 0;
}

AnnotationEntry& PanicMessageAnnotation() { return panic_message_annotation; }
AnnotationEntry& ExceptionInfoAnnotation() { return exception_info_annotation; }
char* PanicMessageBuffer() { return panic_message_buffer; }
char* ExceptionInfoBuffer() { return exception_info_buffer; }

void SimpleAnnotationDictionary::Set(std::string_view key,
                                     std::string_view value) {
  if (key.empty() || key[0] == '\0') return;
  Entry* target = nullptr;
  if (key.size() <= kMaxText) {
    for (Entry& entry : entries) {
      // Comparing the bytes alone would let "a" match a stored "ab"; the NUL test at index
      // key.size() rules that out. The length check above keeps that index within the 256-byte
      // field.
      if (std::memcmp(entry.key, key.data(), key.size()) == 0 &&
          entry.key[key.size()] == '\0') {
        target = &entry;
        break;
      }
    }
  }
  if (target == nullptr) {
    for (Entry& entry : entries) {
      if (entry.key[0] == '\0') {
        target = &entry;
        break;
      }
    }
    if (target == nullptr) return;  // full: a new key is dropped
    const size_t key_length = std::min(key.size(), kMaxText);
    std::memcpy(target->key, key.data(), key_length);
    target->key[key_length] = '\0';
  }
  const size_t value_length = std::min(value.size(), kMaxText);
  std::memcpy(target->value, value.data(), value_length);
  target->value[value_length] = '\0';
}

AnnotationChain* AnnotationChain::GetOrCreate() {
  ModuleInfoRecord* record = ModuleInfoRecord::Get();
  if (record->annotation_chain != 0) {
    return reinterpret_cast<AnnotationChain*>(record->annotation_chain);
  }
  // Lives for the process: the handler may read it at any crash.
  auto* chain =
      static_cast<AnnotationChain*>(::operator new(sizeof(AnnotationChain)));
  std::memset(static_cast<void*>(chain), 0, sizeof(AnnotationChain));
  chain->tail_address = &chain->tail;
  __atomic_exchange_n(&chain->head.next, &chain->tail, __ATOMIC_SEQ_CST);
  record->annotation_chain = reinterpret_cast<uintptr_t>(chain);
  return chain;
}

void AnnotationChain::Insert(AnnotationEntry* annotation) {
  AnnotationEntry* head_next = __atomic_load_n(&head.next, __ATOMIC_SEQ_CST);
  AnnotationEntry* expected_unlinked = nullptr;
  // A linked annotation's next is never null, since even the last one points to the tail. Null
  // therefore means unlinked, and swapping it out claims the annotation, so of two racing inserts
  // only one goes on.
  if (!__atomic_compare_exchange_n(&annotation->next, &expected_unlinked,
                                   head_next, false, __ATOMIC_SEQ_CST,
                                   __ATOMIC_SEQ_CST)) {
    return;  // already linked
  }
  while (!__atomic_compare_exchange_n(&head.next, &head_next, annotation, false,
                                      __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
    // head_next now holds the head's current next.
    __atomic_store_n(&annotation->next, head_next, __ATOMIC_SEQ_CST);
  }
}

void AnnotationEntry::SetValueSize(AnnotationEntry* annotation, uint32_t size) {
  // The size goes in before the link, so an annotation joins the list with its length already set.
  // On later calls Insert returns early and only the size changes.
  annotation->size = size;
  AnnotationChain::GetOrCreate()->Insert(annotation);
}

}  // namespace crash_reporter
