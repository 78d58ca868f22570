/*
 * Exercises the hash table one rule at a time on a single thread, then all together under
 * contention. The single-threaded tests pin who owns a value after an insert, when the bucket
 * array grows, that both words of a wide key count, and that replaced arrays stay searchable. The
 * last test runs writers and readers against one table that starts with a single bucket, using
 * per-writer counters to tell readers which keys must already be there. Writers are joined before
 * the readers are told to stop, and only then are the totals checked.
 */
#include "util/harn/lockfree_hashtable_internal.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace harn {
namespace {

using Table8 = LockFreeHashTable<uint64_t, std::string>;

struct Key16 {
  uint64_t first;
  uint64_t second;
};
using Table16 = LockFreeHashTable<Key16, int>;

TEST(LockFreeHashTableTest, SecondInsertOfAKeyKeepsTheFirstValue) {
  Table8 table;
  auto first = std::make_unique<std::string>("first");
  std::string* first_raw = first.get();
  auto [value, inserted] = table.InsertIfAbsent(42, first);
  EXPECT_TRUE(inserted);
  EXPECT_EQ(value, first_raw);
  EXPECT_EQ(first, nullptr) << "taken by the table";

  // The value is passed as an lvalue unique_ptr, so the table can leave it alone: a refused insert
  // must not empty it, and the pointer returned is that of the entry already present.
  auto second = std::make_unique<std::string>("second");
  auto [again, inserted_again] = table.InsertIfAbsent(42, second);
  EXPECT_FALSE(inserted_again);
  EXPECT_EQ(again, first_raw);
  ASSERT_NE(second, nullptr) << "stays with the caller";
  EXPECT_EQ(*second, "second");
  EXPECT_EQ(table.Find(42), first_raw);
  EXPECT_EQ(table.Find(43), nullptr);
  EXPECT_EQ(table.size(), 1u);
}

// Six entries fill 6 of 8 buckets with no growth; the seventh insert doubles the array to 16, and
// the entries from before the growth must still be found.
TEST(LockFreeHashTableTest, GrowsBeforeTheInsertThatReachesSevenTenths) {
  Table8 table(8);
  for (uint64_t k = 0; k < 6; ++k) {
    auto v = std::make_unique<std::string>(std::to_string(k));
    table.InsertIfAbsent(k, v);
    EXPECT_EQ(table.bucket_count(), 8u) << "after " << k + 1 << " entries";
  }
  auto v = std::make_unique<std::string>("6");
  table.InsertIfAbsent(6, v);
  EXPECT_EQ(table.bucket_count(), 16u);
  EXPECT_EQ(table.size(), 7u);
  for (uint64_t k = 0; k < 7; ++k) {
    ASSERT_NE(table.Find(k), nullptr) << k;
    EXPECT_EQ(*table.Find(k), std::to_string(k));
  }
}

// The 16 pairs reuse the same four values in each word, so a comparison of one word alone would
// take {0, 1} for a duplicate of {0, 0} and refuse it. The absent key {4, 0} shares its second
// word with four stored keys.
TEST(LockFreeHashTableTest, SixteenByteKeysCompareBothWords) {
  Table16 table(1);
  for (uint64_t a = 0; a < 4; ++a) {
    for (uint64_t b = 0; b < 4; ++b) {
      auto v = std::make_unique<int>(static_cast<int>(a * 4 + b));
      EXPECT_TRUE(table.InsertIfAbsent(Key16{a, b}, v).second);
    }
  }
  for (uint64_t a = 0; a < 4; ++a) {
    for (uint64_t b = 0; b < 4; ++b) {
      ASSERT_NE(table.Find(Key16{a, b}), nullptr);
      EXPECT_EQ(*table.Find(Key16{a, b}), static_cast<int>(a * 4 + b));
    }
  }
  EXPECT_EQ(table.Find(Key16{4, 0}), nullptr);
}

// Every array a reader may still hold keeps finding every entry that was in
// it: growth links an entry itself only where its successor stays the same.
TEST(LockFreeHashTableTest, OldArraysStillFindEverythingTheyHeld) {
  Table8 table(1);
  struct Snapshot {
    const lockfree_hashtable_internal::BucketArray* array;
    uint64_t keys;
  };
  std::vector<Snapshot> snapshots;
  for (uint64_t k = 0; k < 3000; ++k) {
    const auto* before = table.current_array();
    auto v = std::make_unique<std::string>(std::to_string(k));
    // Multiplying by an odd constant is one-to-one modulo 2^64, so the spread-out keys stay
    // distinct.
    table.InsertIfAbsent(k * 0x9E3779B97F4A7C15ull, v);
    // The insert of key k replaced the array, so the old one held exactly the k keys 0 to k - 1.
    // FindIn reads these arrays later, which needs the table to keep them alive.
    if (table.current_array() != before) snapshots.push_back({before, k});
  }
  // Guards against the loop below passing merely because few arrays were replaced.
  ASSERT_GE(snapshots.size(), 10u);
  for (const Snapshot& s : snapshots) {
    for (uint64_t k = 0; k < s.keys; ++k) {
      const std::string* found =
          Table8::FindIn(s.array, k * 0x9E3779B97F4A7C15ull);
      ASSERT_NE(found, nullptr)
          << "array of " << s.array->size << " lost key " << k;
      EXPECT_EQ(*found, std::to_string(k));
    }
  }
}

TEST(LockFreeHashTableDeathTest, BucketCountMustBeAPowerOfTwo) {
  EXPECT_DEATH(lockfree_hashtable_internal::NewBucketArray(0),
               "max_size >= 1u");
  // 12 is refused because 11 & 12 is 8; a power of two shares no bit with the number below it.
  EXPECT_DEATH(lockfree_hashtable_internal::NewBucketArray(12),
               "\\(max_size - 1\\) & max_size == 0u");
}

// Readers look up every key the writers have published while the writers
// keep inserting (and growing the table from a single bucket); no present
// key may be missed, and each key is inserted exactly once.
TEST(LockFreeHashTableConcurrencyTest, LookupsNeverMissAPresentEntry) {
  constexpr int kWriters = 3;
  constexpr uint64_t kKeysPerWriter = 4000;
  Table8 table(1);
  std::atomic<uint64_t> published[kWriters] = {};
  std::atomic<bool> done{false};
  std::atomic<int> inserted{0};
  std::atomic<int> misses{0};

  auto key_of = [](int writer, uint64_t i) {
    // The writer number, 0 to 2, fits in the two low bits freed by the shift, so no two (writer,
    // i) pairs share a key.
    return (i << 2 | writer) * 0xD6E8FEB86659FD93ull;
  };
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (uint64_t i = 0; i < kKeysPerWriter; ++i) {
        // Each writer also tries the key its neighbour inserts, so that
        // racing inserts of one key meet.
        for (int attempt : {w, (w + 1) % kWriters}) {
          // A neighbour's key is tried only once its owner has published it, so this insert must
          // return the owner's entry and leave the count of insertions alone.
          if (attempt != w &&
              i >= published[attempt].load(std::memory_order_acquire))
            continue;
          auto value = std::make_unique<std::string>(std::to_string(i));
          auto [found, was_inserted] =
              table.InsertIfAbsent(key_of(attempt, i), value);
          if (was_inserted) inserted.fetch_add(1);
          if (found == nullptr || *found != std::to_string(i))
            misses.fetch_add(1);
        }
        // Publishing i + 1 after the insert promises that keys 0 to i are present; the release
        // store pairs with the acquire loads of readers and neighbours.
        published[w].store(i + 1, std::memory_order_release);
      }
    });
  }
  for (int r = 0; r < 3; ++r) {
    threads.emplace_back([&] {
      while (!done.load(std::memory_order_acquire)) {
        for (int w = 0; w < kWriters; ++w) {
          const uint64_t n = published[w].load(std::memory_order_acquire);
          // Each pass checks just the newest 64 keys, so for n = 100 it covers 36 to 99. The test
          // on n keeps the unsigned subtraction from wrapping.
          for (uint64_t i = n > 64 ? n - 64 : 0; i < n; ++i) {
            const std::string* found = table.Find(key_of(w, i));
            if (found == nullptr || *found != std::to_string(i))
              misses.fetch_add(1);
          }
        }
      }
    });
  }
  // Writers occupy the first kWriters slots. Readers loop until done is set, so joining them
  // before that would never return.
  for (int w = 0; w < kWriters; ++w) threads[w].join();
  done.store(true, std::memory_order_release);
  for (size_t t = kWriters; t < threads.size(); ++t) threads[t].join();

  EXPECT_EQ(misses.load(), 0);
  EXPECT_EQ(inserted.load(), static_cast<int>(kWriters * kKeysPerWriter));
  EXPECT_EQ(table.size(), kWriters * kKeysPerWriter);
  for (int w = 0; w < kWriters; ++w) {
    for (uint64_t i = 0; i < kKeysPerWriter; ++i)
      ASSERT_NE(table.Find(key_of(w, i)), nullptr);
  }
}

}  // namespace
}  // namespace harn
