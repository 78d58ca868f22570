/*
 * Checks the order in which registered objects are deleted, what happens to the pointers that lead
 * to them, and that racing first uses settle on one shared object. The first tests own their
 * registry or deleter, so deletion happens at the end of a block and is recorded in a list of
 * names. The process-wide registry deletes its entries only at process exit, so the last two tests
 * run child programs and compare their exit status and output.
 */
#include "tessel/base/static_deleter.h"

#include <stdio.h>
#include <sys/wait.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tessel/base/allocator.h"
#include "tessel/base/logging.h"
#include "tessel/base/setting.h"

namespace tessel {
namespace base {
namespace {

using ::testing::ElementsAre;

// Noted's destructor appends here without a null check, so a test must point it at a live vector
// before the first Noted dies and reset it only after the last.
std::vector<std::string>* deleted = nullptr;

class Noted {
 public:
  Noted(std::string name, StaticDeleterDeleter* registers_into = nullptr)
      : name_(std::move(name)), registers_into_(registers_into) {}
  ~Noted() {
    deleted->push_back(name_);
    if (registers_into_ != nullptr) {
      // The new object gets no registry of its own, so the chain ends after one step.
      registers_into_->Register("during*", new Noted("during " + name_));
    }
  }

 private:
  std::string name_;
  StaticDeleterDeleter* registers_into_;
};

TEST(TesselStaticDeleterDeleterTest,
     DeletesFromTheLastEntryAndNextWhatADeletionRegisters) {
  std::vector<std::string> order;
  deleted = &order;
  {
    ReferentPtr<StaticDeleterDeleter> registry(new StaticDeleterDeleter);
    registry->Register("a*", new Noted("a"));
    registry->Register("b*", new Noted("b", registry.get()));
    registry->Register("c*", new Noted("c"));
    EXPECT_THAT(registry->GetNames(), ElementsAre("a*", "b*", "c*"));
  }
  // Deletion starts at the back with c. Then b's destructor registers "during b", which is now the
  // last entry and so goes before a.
  EXPECT_THAT(order, ElementsAre("c", "b", "during b", "a"));
  deleted = nullptr;
}

TEST(TesselStaticDeleterTest, ClearsTheSingletonPointerBeforeDeleting) {
  std::vector<std::string> order;
  deleted = &order;
  std::atomic<Noted*> slot{new Noted("x")};
  Noted* other = new Noted("other");
  { StaticDeleter<Noted> deleter("x*", slot.load(), &slot); }
  EXPECT_EQ(slot.load(), nullptr);
  // A slot that holds another object by then keeps it.
  slot.store(other);
  { StaticDeleter<Noted> deleter("y*", new Noted("y"), &slot); }
  EXPECT_EQ(slot.load(), other);
  // No deleter owns this one. Deleting it by hand also adds the third name, so it must come before
  // the order is checked.
  delete other;
  EXPECT_THAT(order, ElementsAre("x", "y", "other"));
  deleted = nullptr;
}

TEST(TesselStaticDeleterDeleterTest, TheWriterIsTheFirstEntry) {
  GetAllocationManager();
  SettingManager::GetInstance();
  std::vector<std::string> names =
      StaticDeleterDeleter::GetInstance()->GetNames();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "port::LogEntryWriter*");
}

struct Probe {
  Probe() { made.fetch_add(1); }
  ~Probe() { destroyed.fetch_add(1); }
  static std::atomic<int> made;
  static std::atomic<int> destroyed;
};
std::atomic<int> Probe::made{0};
std::atomic<int> Probe::destroyed{0};

// Threads racing for the first use of each singleton all get the one that
// was installed; the losers' copies are destroyed.
TEST(TesselSingletonRaceTest, EveryThreadGetsTheInstalledObject) {
  constexpr int kThreads = 8;
  static std::atomic<Probe*> probe_slot{nullptr};
  // Thread t writes only elements t * 4 to t * 4 + 3, thread 2 for example 8 to 11, so the writes
  // need no lock. The reads wait for the joins.
  std::vector<const void*> seen(kThreads * 4);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) {
      }
      seen[t * 4 + 0] =
          GetOrCreateSingleton(probe_slot, "Probe*", [] { return new Probe; });
      seen[t * 4 + 1] = GetAllocationManager();
      seen[t * 4 + 2] = SettingManager::GetInstance();
      seen[t * 4 + 3] = ThreadLocalObject<Allocatable::Helper>::Get();
      TESSEL_LOG(INFO) << "thread " << t;
    });
  }
  go.store(true);
  for (auto& thread : threads) thread.join();
  for (int t = 1; t < kThreads; ++t) {
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(seen[t * 4 + k], seen[k]) << t << " " << k;
    EXPECT_NE(seen[t * 4 + 3], seen[3]);  // per thread
  }
  // However many threads built a copy, one is left: with three made, two must have been destroyed.
  EXPECT_EQ(Probe::made.load() - Probe::destroyed.load(), 1);
  std::vector<std::string> names =
      StaticDeleterDeleter::GetInstance()->GetNames();
  for (const char* name :
       {"port::LogEntryWriter*", "Probe*", "AllocationManager*",
        "SettingManager*", "ThreadLocalObject<Helper>*"}) {
    // A thread that lost the race must not have registered its copy, or the name would appear
    // twice.
    EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
  }
  EXPECT_EQ(names.front(), "port::LogEntryWriter*");
}

// If the child cannot be started, status is left as it was. Callers preset it to -1, which
// WIFEXITED does not take for a normal exit, so their assertion fails.
std::string RunChild(const std::string& program, int* status) {
  FILE* child = popen((program + " 2>&1").c_str(), "r");
  if (child == nullptr) return "";
  std::string output;
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, child)) > 0)
    output.append(buffer, n);
  *status = pclose(child);
  return output;
}

TEST(TesselExitOrderTest, SingletonsGoInReverseOrderAndTheWriterLast) {
  int status = -1;
  const std::string output = RunChild(TESSEL_EXIT_ORDER_CHILD, &status);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;  // no leak report either
  const std::string file = "[./tessel/base/testing/exit_order_child.cc:";
  std::vector<std::string> lines;
  size_t begin = 0;
  for (size_t end; (end = output.find('\n', begin)) != std::string::npos;
       begin = end + 1) {
    std::string line = output.substr(begin, end - begin);
    // Line numbers of the child are not part of what is checked.
    const size_t at = line.find(file);
    if (at != std::string::npos) {
      // Cuts from the opening bracket through the closing one and its space, so "INFO
      // [./tessel/base/testing/exit_order_child.cc:70] start" becomes "INFO [child] start".
      line.replace(at, line.find("] ", at) + 2 - at, "[child] ");
    }
    lines.push_back(line);
  }
  // First registers Late while it is being deleted, so Late goes next, ahead of the earlier
  // entries. The writer is the first entry and so the last to go, which is why these three
  // destructors can still log.
  EXPECT_THAT(
      lines,
      ElementsAre("INFO [child] start", "registered port::LogEntryWriter*",
                  "registered AllocationManager*",
                  "registered ThreadLocalObject<Helper>*",
                  "registered SettingManager*", "registered First*",
                  "registered Second*", "deleting second, writer alive",
                  "INFO [child] logged while deleting second",
                  "deleting first, writer alive",
                  "INFO [child] logged while deleting first",
                  "deleting late, writer alive",
                  "INFO [child] logged while deleting late",
                  "early setting gone after its manager",
                  // After the registry: straight to standard error.
                  "WARNING [child] late line, writer gone",
                  "late user done, setting registered"))
      << output;
}

// Threads that still place and delete objects while the process exits keep
// their per-thread records through the exit deletion: the child ends cleanly
// (no sanitizer report either), and a placement made before the deletion is
// still taken by its object built after it.
TEST(TesselExitOrderTest, RunningThreadsKeepTheirRecordsThroughTheExit) {
  int status = -1;
  const std::string output =
      RunChild(TESSEL_EXIT_WITH_THREADS_CHILD, &status);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  // The child prints the second line only once the registry is gone and all its threads have
  // checked their records; otherwise it exits with 3 or 1.
  EXPECT_EQ(output, "threads placing\nevery thread kept its records\n");
}

}  // namespace
}  // namespace base
}  // namespace tessel
