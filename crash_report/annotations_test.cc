/*
 * Checks the crash annotation structures as raw memory, the way an outside reader would see them.
 * The record, the two long annotations and their list belong to the process, so the tests depend
 * on their order: the shipped state is checked before anything writes to it, and the list must not
 * exist when the long-annotation test begins. Tests that change the record's bag or dictionary
 * address put it back or clear it. Dictionary and concurrency tests use local objects instead,
 * zeroed by hand because the structs have no initializers.
 */
#include "crash_report/annotations.h"

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "crash_report/crash_handler.h"
#include "crash_report/testing/log_capture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace crash_reporter {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// A handler object with only what the annotation operations use: its own
// dictionary.
class DictionaryOnlyHandler : public CrashHandler {
 public:
  // A free entry is recognised by a NUL at the start of its key, so the dictionary must be zeroed
  // before its first use.
  DictionaryOnlyHandler() { std::memset(&dictionary_, 0, sizeof(dictionary_)); }
  bool StartHandler() override { return false; }
  bool StartHandlerWithHandlerPath(const base::FilePath&) override {
    return false;
  }
  bool AttachExistingHandler(std::u16string_view) override { return false; }
  std::u16string GetIpcPipeName() override { return {}; }
  std::string GetClientId() override { return {}; }
  bool AddMemoryRange(const char*, size_t) override { return false; }
  bool RemoveMemoryRange(const char*, size_t) override { return false; }
  absl::flat_hash_map<std::string, std::string> GetAnnotations() override {
    return {};
  }
  absl::StatusOr<DatabaseStats> DumpStatus() override {
    return DatabaseStats{};
  }
  bool RegisterWerModule(std::u16string) override { return false; }
  SimpleAnnotationDictionary* GetSimpleAnnotations() override {
    return &dictionary_;
  }

 private:
  SimpleAnnotationDictionary dictionary_;
};

// The names along the process's annotation list, head to tail (sentinels
// excluded).
std::vector<std::string> ListNames() {
  std::vector<std::string> names;
  ModuleInfoRecord* record = ModuleInfoRecord::Get();
  if (record->annotation_chain == 0) return names;
  auto* chain = reinterpret_cast<AnnotationChain*>(record->annotation_chain);
  // The walk ends at the tail sentinel's address, not at null, so an empty list, where head.next
  // is already the tail, yields no names.
  for (AnnotationEntry* e = chain->head.next; e != chain->tail_address;
       e = e->next) {
    names.push_back(e->name);
  }
  return names;
}

struct StoredEntry {
  std::string key;
  std::string value;
  bool operator==(const StoredEntry& o) const {
    return key == o.key && value == o.value;
  }
};
std::vector<StoredEntry> Entries(const SimpleAnnotationDictionary& d) {
  std::vector<StoredEntry> out;
  for (const auto& e : d.entries) {
    // Used entries are read as C strings. Set ends both fields with a NUL, so bytes left over from
    // a longer value don't show up here.
    if (e.key[0] != '\0') out.push_back({e.key, e.value});
  }
  return out;
}

// Runs first: the record as the library ships it.
TEST(ModuleInfoRecordTest, ShipsWithSignatureSizeVersionAndZeros) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(ModuleInfoRecord::Get());
  // The signature 0x4657656C is stored low byte first as 6C 65 57 46, followed by the size 56 and
  // the version 1, each in four bytes.
  const uint8_t head[12] = {0x6C, 0x65, 0x57, 0x46, 56, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(std::memcmp(bytes, head, sizeof(head)), 0);
  for (size_t i = sizeof(head); i < sizeof(ModuleInfoRecord); ++i) {
    EXPECT_EQ(bytes[i], 0) << "offset " << i;
  }
  EXPECT_EQ(PanicMessageAnnotation().next, nullptr);
  EXPECT_EQ(ExceptionInfoAnnotation().next, nullptr);
}

TEST(ModuleInfoRecordTest, ForgetsOnlyAddressesInsideTheDestroyedObject) {
  ModuleInfoRecord* record = ModuleInfoRecord::Get();
  char object[100];
  // The record is shared by the whole process, so its addresses are saved here and restored at the
  // end for the tests that follow.
  const uint64_t saved_bag = record->range_bag,
                 saved_dictionary = record->dictionary;
  record->range_bag = reinterpret_cast<uintptr_t>(object + 10);
  record->dictionary =
      reinterpret_cast<uintptr_t>(object + 100);  // just past it
  record->ForgetAddressesInside(object, sizeof(object));
  EXPECT_EQ(record->range_bag, 0u);
  EXPECT_EQ(record->dictionary, reinterpret_cast<uintptr_t>(object + 100));
  // A one-byte range starting at the stored address does contain it, which shows that the lower
  // bound is inclusive.
  record->ForgetAddressesInside(object + 100, 1);
  EXPECT_EQ(record->dictionary, 0u);
  record->range_bag = saved_bag;
  record->dictionary = saved_dictionary;
}

TEST(SimpleAnnotationDictionaryTest, SetKeepsKeysAndCutsTexts) {
  const std::string long_key(300, 'k');
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> updates;
    std::vector<StoredEntry> expected;
  };
  // The "\0a" key is built with an explicit length of 2, otherwise it would end at the NUL and
  // just repeat the empty-key case. The 300-byte key is stored cut to 255 bytes but looked up at
  // full length, so its three updates fill three entries with equal keys.
  const Case cases[] = {
      {"new keys in entry order",
       {{"b", "1"}, {"a", "2"}},
       {{"b", "1"}, {"a", "2"}}},
      {"an update replaces in place",
       {{"a", "1"}, {"b", "2"}, {"a", "3"}},
       {{"a", "3"}, {"b", "2"}}},
      {"empty key changes nothing",
       {{"", "x"}, {std::string("\0a", 2), "y"}},
       {}},
      {"empty value keeps the entry", {{"a", "1"}, {"a", ""}}, {{"a", ""}}},
      {"255-byte value whole",
       {{"a", std::string(255, 'v')}},
       {{"a", std::string(255, 'v')}}},
      {"256-byte value cut",
       {{"a", std::string(256, 'v')}},
       {{"a", std::string(255, 'v')}}},
      {"255-byte key matches itself",
       {{std::string(255, 'k'), "1"}, {std::string(255, 'k'), "2"}},
       {{std::string(255, 'k'), "2"}}},
      {"a longer key never matches",
       {{long_key, "1"}, {long_key, "2"}, {long_key, "3"}},
       {{std::string(255, 'k'), "1"},
        {std::string(255, 'k'), "2"},
        {std::string(255, 'k'), "3"}}},
      {"prefix is another key",
       {{"ab", "1"}, {"a", "2"}},
       {{"ab", "1"}, {"a", "2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimpleAnnotationDictionary d;
    std::memset(&d, 0, sizeof(d));
    for (const auto& [key, value] : c.updates) d.Set(key, value);
    EXPECT_EQ(Entries(d), c.expected);
  }
}

TEST(SimpleAnnotationDictionaryTest, FullDictionaryDropsNewKeysOnly) {
  SimpleAnnotationDictionary d;
  std::memset(&d, 0, sizeof(d));
  // key0 to key63 take the 64 entries in order, which is why key7 is expected at index 7 below.
  // Replacing its value needs no free entry, so it still works when the dictionary is full.
  for (int i = 0; i < 64; ++i) d.Set("key" + std::to_string(i), "v");
  d.Set("key64", "dropped");
  d.Set("key7", "replaced");
  std::vector<StoredEntry> entries = Entries(d);
  ASSERT_EQ(entries.size(), 64u);
  EXPECT_EQ(entries[7], (StoredEntry{"key7", "replaced"}));
  for (const StoredEntry& e : entries) EXPECT_NE(e.key, "key64");
}

TEST(SimpleAnnotationDictionaryTest, ShorterValueLeavesOldBytesAfterItsNul) {
  SimpleAnnotationDictionary d;
  std::memset(&d, 0, sizeof(d));
  d.Set("k", "abcdef");
  d.Set("k", "xy");
  // "xy" and its NUL overwrite only the first three bytes of "abcdef", leaving "def" and the old
  // NUL at index 6. Comparing seven bytes covers both terminators.
  EXPECT_EQ(std::memcmp(d.entries[0].value, "xy\0def", 7), 0);
}

TEST(CrashHandlerAnnotationsTest,
     DictionaryUpdatesWarnAndPublishTheDictionary) {
  DictionaryOnlyHandler handler;
  LogCapture capture;
  // 255 bytes is the longest value stored whole, so it must not warn; the 256-byte value after it
  // is the shortest that does.
  handler.UpdateAnnotation("small", std::string(255, 'a'));
  handler.UpdateAnnotation("big", std::string(256, 'b'));
  // Not the fixed annotation: only "panic_message" is special.
  handler.UpdateAnnotation("exception_info", "in the dictionary");
  const std::string logged = capture.Take();
  EXPECT_THAT(logged, Not(HasSubstr("small")));
  EXPECT_THAT(logged, HasSubstr(":WARNING crash_handler.cc:"));
  EXPECT_THAT(
      logged,
      HasSubstr("] The big annotation value(256 bytes) is too large to store "
                "in annotation, will be truncated.\n"));
  EXPECT_EQ(ModuleInfoRecord::Get()->dictionary,
            reinterpret_cast<uintptr_t>(handler.GetSimpleAnnotations()));
  EXPECT_THAT(Entries(*handler.GetSimpleAnnotations()),
              ElementsAre(StoredEntry{"small", std::string(255, 'a')},
                          StoredEntry{"big", std::string(255, 'b')},
                          StoredEntry{"exception_info", "in the dictionary"}));
  // Holds only while no earlier test has called UpdateStackTraces, because the annotation is
  // static and keeps its size.
  EXPECT_EQ(ExceptionInfoAnnotation().size, 0u);
  // The published dictionary is a member of the local handler, so the address has to be cleared
  // before the handler goes out of scope.
  ModuleInfoRecord::Get()->dictionary = 0;
}

// The long annotations and the list they are linked into are process-wide,
// so one test walks their whole life in order.
TEST(CrashHandlerAnnotationsTest, LongAnnotationsAreLinkedOnceMostRecentFirst) {
  DictionaryOnlyHandler handler;
  ASSERT_EQ(ModuleInfoRecord::Get()->annotation_chain, 0u);

  // The repeating alphabet makes each byte depend on its position, so leftovers of this text can
  // be recognised after a shorter one is written over it.
  std::string panic(20000, 'p');
  for (size_t i = 0; i < panic.size(); ++i)
    panic[i] = static_cast<char>('a' + i % 26);
  {
    LogCapture capture;
    handler.UpdateAnnotation("panic_message", panic);
    EXPECT_THAT(
        capture.Take(),
        HasSubstr(
            "] The panic message annotation(20000 bytes) is too large to store "
            "in annotation, will be truncated.\n"));
  }
  EXPECT_EQ(PanicMessageAnnotation().size, 16384u);
  EXPECT_EQ(std::memcmp(PanicMessageBuffer(), panic.data(), 16384), 0);
  EXPECT_THAT(ListNames(), ElementsAre("panic_message"));
  // The panic message goes to its own buffer only and takes no dictionary entry.
  EXPECT_THAT(Entries(*handler.GetSimpleAnnotations()), IsEmpty());

  handler.UpdateStackTraces("frame 0\nframe 1\nframe 2");
  EXPECT_THAT(ListNames(), ElementsAre("exception_info", "panic_message"));
  // Three frames of 7 characters and two newlines make 23 bytes; the terminating NUL is not
  // counted.
  EXPECT_EQ(ExceptionInfoAnnotation().size, 23u);

  // A shorter text zeroes what the longer one left.
  handler.UpdateStackTraces(std::string("short\0hidden", 12));
  EXPECT_EQ(ExceptionInfoAnnotation().size, 5u);
  // 24 bytes reach past the whole 23-byte earlier text, so any remainder of it would show.
  EXPECT_EQ(std::memcmp(ExceptionInfoBuffer(),
                        "short\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 24),
            0);

  // A second panic message is stored in place: no buffer bytes after it are
  // cleared, and the list stays as it is.
  {
    LogCapture capture;
    handler.UpdateAnnotation("panic_message", "oops");
    EXPECT_EQ(capture.Take(), "");
  }
  EXPECT_EQ(PanicMessageAnnotation().size, 4u);
  // Bytes 4 to 7 still hold "efgh" from the first message. A reader has to go by the size of 4,
  // since no NUL follows "oops".
  EXPECT_EQ(std::memcmp(PanicMessageBuffer(), "oopsefgh", 8), 0);
  // panic_message was updated last but stays second: the order reflects when an annotation was
  // first linked, not when it last changed.
  EXPECT_THAT(ListNames(), ElementsAre("exception_info", "panic_message"));

  // The record's list address stays that of the first list.
  auto* chain = reinterpret_cast<AnnotationChain*>(
      ModuleInfoRecord::Get()->annotation_chain);
  EXPECT_EQ(AnnotationChain::GetOrCreate(), chain);
  EXPECT_EQ(chain->tail_address, &chain->tail);
  EXPECT_EQ(chain->tail.next, nullptr);
}

TEST(AnnotationChainTest, ConcurrentInsertsLinkEveryAnnotationOnce) {
  // A local chain leaves the process's list alone. It is set up as GetOrCreate does it: zeroed,
  // tail address stored, head joined to tail.
  AnnotationChain chain;
  std::memset(static_cast<void*>(&chain), 0, sizeof(chain));
  chain.tail_address = &chain.tail;
  chain.head.next = &chain.tail;
  constexpr int kThreads = 8;
  constexpr int kPerThread = 64;
  std::vector<AnnotationEntry> entries(kThreads * kPerThread);
  // Insert claims an annotation only if its next is null, so the entries must start zeroed.
  std::memset(static_cast<void*>(entries.data()), 0,
              entries.size() * sizeof(AnnotationEntry));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Every thread also inserts its neighbour's entries: only one of
        // the two inserts may link each.
        chain.Insert(&entries[t * kPerThread + i]);
        // The index wraps, so thread 7 inserts thread 0's entries. Each of the 512 entries is thus
        // offered exactly twice, by two different threads.
        chain.Insert(&entries[((t + 1) % kThreads) * kPerThread + i]);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::vector<int> seen(entries.size(), 0);
  // The count also bounds the walk: if the links formed a cycle, the loop would stop at 513 and
  // the comparison with 512 would fail instead of hanging.
  size_t walked = 0;
  for (AnnotationEntry* e = chain.head.next;
       e != &chain.tail && walked <= entries.size(); e = e->next, ++walked) {
    // The entries sit in one vector, so the pointer difference is the entry's index.
    ++seen[e - entries.data()];
  }
  EXPECT_EQ(walked, entries.size());
  for (size_t i = 0; i < seen.size(); ++i)
    EXPECT_EQ(seen[i], 1) << "entry " << i;
}

}  // namespace
}  // namespace crash_reporter
