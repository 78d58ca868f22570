// An insert-only hash map whose lookups take no lock.
//
//   harn::LockFreeHashTable<uint64_t, TypeInfo> table;
//   auto value = std::make_unique<TypeInfo>(...);
//   auto [info, inserted] = table.InsertIfAbsent(type_id, value);
//   // not inserted: `value` is still the caller's
//   const TypeInfo* found = table.Find(type_id);
//
// Keys are 8 or 16 bytes of a trivially copyable type, hashed and compared
// bit for bit. Values are owned by the table from insertion until it is
// destroyed; nothing is ever removed.
//
// Any number of readers run beside one writer (writers queue on a mutex).
// Readers never see a node before it is complete, nor freed memory:
//   - a node is fully written before the release store that makes it
//     reachable (bucket head or current array), and readers load with
//     acquire;
//   - growth builds a new bucket array while readers may still walk the old
//     one, so it never changes a successor pointer an old chain relies on.
//     An entry is linked into the new array as itself only when its
//     successor would stay what it is (it has none and its new bucket is
//     still empty); otherwise a small proxy node pointing to it is linked
//     in. A lookup that started on the old array therefore still finds
//     every entry that was there;
//   - old arrays, proxies and entries live until the table is destroyed.
// The table grows (doubling) before an insertion when it holds at least
// 0.7 entries per bucket.
#ifndef UTIL_HARN_LOCKFREE_HASHTABLE_INTERNAL_H_
#define UTIL_HARN_LOCKFREE_HASHTABLE_INTERNAL_H_

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/hash/hash.h"
#include "absl/synchronization/mutex.h"

namespace harn {
namespace lockfree_hashtable_internal {

struct Node {
  explicit Node(bool entry) : is_entry(entry) {}
  // Written before the node is reachable and never changed afterwards.
  std::atomic<Node*> next{nullptr};
  const bool is_entry;  // false: a proxy
};

struct BucketArray {
  size_t size;
  size_t mask;
  std::unique_ptr<std::atomic<Node*>[]> heads;
};

// An array of `max_size` empty buckets; `max_size` must be a power of two.
std::unique_ptr<BucketArray> NewBucketArray(size_t max_size);

template <typename Key>
uint64_t HashKey(const Key& key) {
  uint64_t words[sizeof(Key) / 8];
  memcpy(words, &key, sizeof(Key));
  if constexpr (sizeof(Key) == 8) {
    return absl::HashOf(words[0]);
  } else {
    return absl::HashOf(words[0], words[1]);
  }
}

template <typename Key>
bool SameKey(const Key& a, const Key& b) {
  return memcmp(&a, &b, sizeof(Key)) == 0;
}

}  // namespace lockfree_hashtable_internal

template <typename Key, typename Value>
class LockFreeHashTable {
  static_assert(sizeof(Key) == 8 || sizeof(Key) == 16,
                "keys are 8 or 16 bytes");
  static_assert(std::is_trivially_copyable<Key>::value,
                "keys are compared bit for bit");

  using Node = lockfree_hashtable_internal::Node;
  using BucketArray = lockfree_hashtable_internal::BucketArray;

 public:
  // `initial_buckets` must be a power of two (at least 1).
  explicit LockFreeHashTable(size_t initial_buckets = 8)
      : current_(lockfree_hashtable_internal::NewBucketArray(initial_buckets)
                     .release()) {}
  ~LockFreeHashTable() { delete current_.load(std::memory_order_relaxed); }
  LockFreeHashTable(const LockFreeHashTable&) = delete;
  LockFreeHashTable& operator=(const LockFreeHashTable&) = delete;

  // Lock-free; null when the key is absent.
  Value* Find(const Key& key) const {
    return FindIn(current_.load(std::memory_order_acquire), key);
  }

  // Returns the key's value and whether this call inserted it. `value` is
  // taken only when inserted; otherwise it stays with the caller.
  std::pair<Value*, bool> InsertIfAbsent(const Key& key,
                                         std::unique_ptr<Value>& value) {
    if (Value* found = Find(key)) return {found, false};
    absl::MutexLock lock(&mu_);
    BucketArray* array = current_.load(std::memory_order_relaxed);
    if (Value* found = FindIn(array, key)) return {found, false};
    if (static_cast<float>(count_.load(std::memory_order_relaxed)) >=
        0.7f * static_cast<float>(array->size)) {
      array = Grow(array);
    }
    entries_.push_back(std::make_unique<Entry>(key, std::move(value)));
    Entry* entry = entries_.back().get();
    entry->link_count = 1;
    std::atomic<Node*>& head =
        array->heads[lockfree_hashtable_internal::HashKey(key) & array->mask];
    entry->next.store(head.load(std::memory_order_relaxed),
                      std::memory_order_relaxed);
    head.store(entry, std::memory_order_release);
    count_.fetch_add(1, std::memory_order_relaxed);
    return {entry->value.get(), true};
  }

  size_t size() const { return count_.load(std::memory_order_relaxed); }
  size_t bucket_count() const {
    return current_.load(std::memory_order_acquire)->size;
  }

  // For tests: the array lookups start from now, and a lookup over a given
  // array (an old one stays valid until the table is destroyed).
  const BucketArray* current_array() const {
    return current_.load(std::memory_order_acquire);
  }
  static Value* FindIn(const BucketArray* array, const Key& key) {
    const uint64_t hash = lockfree_hashtable_internal::HashKey(key);
    for (const Node* node =
             array->heads[hash & array->mask].load(std::memory_order_acquire);
         node != nullptr; node = node->next.load(std::memory_order_acquire)) {
      const Entry* entry = Resolve(node);
      if (lockfree_hashtable_internal::SameKey(entry->key, key))
        return entry->value.get();
    }
    return nullptr;
  }

 private:
  struct Entry : Node {
    Entry(const Key& k, std::unique_ptr<Value> v)
        : Node(true), key(k), value(std::move(v)) {}
    int32_t link_count = 0;  // chains the entry itself is linked into
    const Key key;
    const std::unique_ptr<Value> value;
  };
  struct Proxy : Node {
    explicit Proxy(Entry* e) : Node(false), target(e) {}
    Entry* const target;
  };

  static const Entry* Resolve(const Node* node) {
    return node->is_entry ? static_cast<const Entry*>(node)
                          : static_cast<const Proxy*>(node)->target;
  }

  BucketArray* Grow(BucketArray* old_array) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    std::unique_ptr<BucketArray> grown =
        lockfree_hashtable_internal::NewBucketArray(old_array->size * 2);
    for (size_t b = 0; b < old_array->size; ++b) {
      for (Node* node = old_array->heads[b].load(std::memory_order_relaxed);
           node != nullptr; node = node->next.load(std::memory_order_relaxed)) {
        Entry* entry = const_cast<Entry*>(Resolve(node));
        std::atomic<Node*>& head =
            grown->heads[lockfree_hashtable_internal::HashKey(entry->key) &
                         grown->mask];
        Node* const first = head.load(std::memory_order_relaxed);
        Node* link;
        if (entry->link_count == 0) {
          // In no chain: nobody walks its successor yet.
          entry->next.store(first, std::memory_order_relaxed);
          link = entry;
        } else if (entry->next.load(std::memory_order_relaxed) == first) {
          // Its successor stays what it is; old chains are undisturbed.
          link = entry;
        } else {
          proxies_.push_back(std::make_unique<Proxy>(entry));
          link = proxies_.back().get();
          link->next.store(first, std::memory_order_relaxed);
        }
        ++entry->link_count;
        head.store(link, std::memory_order_release);
      }
    }
    retired_.emplace_back(old_array);
    BucketArray* const result = grown.release();
    current_.store(result, std::memory_order_release);
    return result;
  }

  absl::Mutex mu_;  // writers; locked with the edge marked for ThreadSanitizer
  std::atomic<uint64_t> count_{0};
  std::atomic<BucketArray*> current_;
  std::vector<std::unique_ptr<BucketArray>> retired_ ABSL_GUARDED_BY(mu_);
  std::vector<std::unique_ptr<Entry>> entries_ ABSL_GUARDED_BY(mu_);
  std::vector<std::unique_ptr<Proxy>> proxies_ ABSL_GUARDED_BY(mu_);
};

}  // namespace harn

#endif  // UTIL_HARN_LOCKFREE_HASHTABLE_INTERNAL_H_
