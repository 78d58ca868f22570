/*
 * Checks how a pair of listeners forwards events, measures its depth, rebalances, collects,
 * removes, derives and frees. Leaves write into a Journal that outlives them, so events and frees
 * can be read after the tree is gone, and Shape turns a tree into one string that covers structure
 * and order. Deep only claims a depth, which triggers rebalancing without a tall tree. Trees are
 * freed through Destroy, while removed or collected leaves are freed by the test itself.
 */
#include "ostrel/tracing/multiplex_trace_event_listener.h"

#include <string>
#include <vector>

#include "base/testing/log_capture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ostrel {
namespace tracing {
namespace internal {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A leaf that records its events into a shared log and counts frees.
struct Journal {
  std::vector<std::string> events;
  // Counts calls to Destroy only; a leaf freed with plain delete leaves it unchanged.
  int destroyed = 0;
};

class Leaf : public TraceEventListener {
 public:
  Leaf(std::string name, Journal* journal)
      : name_(std::move(name)), journal_(journal) {}
  void OnStart(absl::string_view what) override { Log("start"); }
  void OnFinish() override { Log("finish"); }
  void OnCounter(absl::string_view, int64_t delta) override { Log("counter"); }
  TraceEventListener* Derive() override {
    // The derived leaf shares the journal and gets an apostrophe, so "a" derives "a'" and the two
    // can be told apart.
    return derivable_ ? new Leaf(name_ + "'", journal_) : nullptr;
  }
  void Destroy() override {
    // The count comes first because journal_ is a member and is gone after the delete.
    ++journal_->destroyed;
    delete this;
  }
  const std::string& name() const { return name_; }
  bool derivable_ = true;

 private:
  void Log(const char* what) { journal_->events.push_back(name_ + ":" + what); }
  std::string name_;
  Journal* journal_;
};

// Names of the leaves in order, with the tree's shape: "(a b)".
std::string Shape(TraceEventListener* node) {
  // Recurses without taking ownership. A Deep matches none of the cases and prints as "?", which
  // shows whether the constructor kept it or replaced it with its leaves.
  if (auto* mux = dynamic_cast<Mux*>(node)) {
    return "(" + Shape(mux->first()) + " " + Shape(mux->second()) + ")";
  }
  if (auto* leaf = dynamic_cast<Leaf*>(node)) return leaf->name();
  if (node == NoopTracerImpl::Get()) return "noop";
  return "?";
}

TEST(MuxTest, ForwardsEventsToBothChildrenInNestingOrder) {
  Journal j;
  Mux* mux = new Mux(new Leaf("a", &j), new Leaf("b", &j));
  mux->OnStart("op");
  mux->OnCounter("c", 1);
  mux->OnFinish();
  EXPECT_THAT(j.events, ElementsAre("a:start", "b:start", "a:counter",
                                    "b:counter", "b:finish", "a:finish"));
  mux->Destroy();
  EXPECT_EQ(j.destroyed, 2);
}

// A listener that claims a depth and, when collected, yields `count` leaves.
class Deep : public TraceEventListener {
 public:
  Deep(uint64_t depth, int count, const std::string& prefix, Journal* j)
      : depth_(depth), count_(count), prefix_(prefix), journal_(j) {}
  uint64_t Depth() const override { return depth_; }
  // Behaves like an inner node: it hands over new leaves and then frees itself, so the pointer is
  // dead afterwards. Prefix "a" with count 3 yields a0, a1, a2.
  void CollectLeaves(std::vector<TraceEventListener*>* leaves) override {
    for (int i = 0; i < count_; ++i)
      leaves->push_back(new Leaf(prefix_ + std::to_string(i), journal_));
    delete this;
  }

 private:
  uint64_t depth_;
  int count_;
  std::string prefix_;
  Journal* journal_;
};

TEST(MuxTest, DepthBelowTheLimitIsKept) {
  Journal j;
  Mux* mux = new Mux(new Deep(24, 1, "x", &j), new Deep(24, 1, "y", &j));
  // The pair adds one level to its taller child: 24 + 1 = 25, which is still allowed.
  EXPECT_EQ(mux->Depth(), 25u);
  EXPECT_EQ(Shape(mux), "(? ?)") << "no rebalancing";
  mux->Destroy();
}

TEST(MuxTest, DepthAtTheLimitRebalancesOverTheSameLeavesInOrder) {
  Journal j;
  base_testing::ScopedLogCapture capture;
  // Children of depth 25 would make 26, so the leaves are collected and paired anew. The smaller
  // half goes left: 5 splits into 2 and 3, then 3 into 1 and 2.
  Mux* mux = new Mux(new Deep(25, 3, "a", &j), new Deep(25, 2, "b", &j));
  EXPECT_EQ(Shape(mux), "((a0 a1) (a2 (b0 b1)))");
  EXPECT_EQ(mux->Depth(), 4u);  // ceil(log2(5)) levels above the leaves
  mux->Destroy();
  EXPECT_EQ(j.destroyed, 5);
  // Logged with the current stack, at most once every 10 seconds.
  Mux* again = new Mux(new Deep(30, 1, "c", &j), new Deep(30, 1, "d", &j));
  again->Destroy();
  const std::vector<std::string> lines = capture.Tagged();
  // No line at all is accepted too, since a warning from an earlier test in the same process may
  // have used up the interval.
  ASSERT_LE(lines.size(), 1u);
  if (!lines.empty()) {
    EXPECT_THAT(
        lines[0],
        HasSubstr("W Depth exceeding maximum depth of 25. Auto rebalancing "
                  "multiplexer @Stack trace:\n"));
  }
}

TEST(MuxTest, BalancedTreeHasMinimalHeight) {
  Journal j;
  // One child at the limit is enough to rebalance. 1024 is 2^10, so ten levels of pairs stand
  // above the leaves.
  Mux* mux = new Mux(new Deep(25, 500, "a", &j), new Deep(1, 524, "b", &j));
  EXPECT_EQ(mux->Depth(), 11u);  // 1024 leaves
  std::vector<TraceEventListener*> leaves;
  // This frees the inner nodes, so mux must not be used afterwards.
  mux->CollectLeaves(&leaves);
  ASSERT_EQ(leaves.size(), 1024u);
  EXPECT_EQ(static_cast<Leaf*>(leaves[0])->name(), "a0");
  EXPECT_EQ(static_cast<Leaf*>(leaves[499])->name(), "a499");
  EXPECT_EQ(static_cast<Leaf*>(leaves[500])->name(), "b0");
  for (TraceEventListener* l : leaves) l->Destroy();
}

TEST(MuxTest, TooManyListenersDropsTheOldest) {
  Journal j;
  base_testing::ScopedLogCapture capture;
  const int kExtra = 3;
  // 4 + 1048575 = 1048579 leaves, 3 over the maximum. The first three in order, old0 to old2, are
  // destroyed, and the 2^20 left give a depth of 20 + 1.
  Mux* mux = new Mux(
      new Deep(25, kExtra + 1, "old", &j),
      new Deep(25, static_cast<int>(Mux::kMaxListeners) - 1, "new", &j));
  EXPECT_EQ(j.destroyed, kExtra);
  EXPECT_EQ(mux->Depth(), 21u);
  std::vector<TraceEventListener*> leaves;
  mux->CollectLeaves(&leaves);
  ASSERT_EQ(leaves.size(), Mux::kMaxListeners);
  EXPECT_EQ(static_cast<Leaf*>(leaves[0])->name(), "old3");
  for (TraceEventListener* l : leaves) delete l;
  bool logged = false;
  for (const std::string& line : capture.Tagged()) {
    if (line.rfind("E Maximum number of listeners 1048579 exceeds maximum of "
                   "1048576 @Stack "
                   "trace:\n",
                   0) == 0) {
      logged = true;
    }
  }
  EXPECT_TRUE(logged);
}

TEST(MuxTest, RemovingALeafOfAPairReturnsTheOtherLeafItself) {
  Journal j;
  Leaf* a = new Leaf("a", &j);
  Leaf* b = new Leaf("b", &j);
  Mux* mux = new Mux(a, b);
  bool found = false;
  // With one child left the pair collapses, so the result is the old pointer a. b is unlinked but
  // not freed.
  TraceEventListener* rest = mux->Remove(b, &found);
  EXPECT_TRUE(found);
  EXPECT_EQ(rest, a);
  delete b;
  rest = rest->Remove(a, &found);
  EXPECT_TRUE(found);
  EXPECT_EQ(rest, nullptr);
  delete a;
}

TEST(MuxTest, RemoveFromDeeperTreesReplacesTheChangedChild) {
  Journal j;
  Leaf* a = new Leaf("a", &j);
  Leaf* b = new Leaf("b", &j);
  Leaf* c = new Leaf("c", &j);
  Leaf* stranger = new Leaf("s", &j);
  TraceEventListener* tree = new Mux(new Mux(a, b), c);
  EXPECT_TRUE(tree->Contains(b));
  EXPECT_FALSE(tree->Contains(stranger));
  // Starts as true so that the check below proves Remove writes false on a miss.
  bool found = true;
  EXPECT_EQ(tree->Remove(stranger, &found), tree);
  EXPECT_FALSE(found);
  tree = tree->Remove(a, &found);
  EXPECT_TRUE(found);
  EXPECT_EQ(Shape(tree), "(b c)");
  EXPECT_EQ(tree->Depth(), 2u);
  EXPECT_FALSE(tree->Contains(a));
  // Removing the tree's own root gives nothing left.
  EXPECT_EQ(tree->Remove(tree, &found), nullptr);
  EXPECT_TRUE(found);
  tree->Destroy();
  delete a;
  delete stranger;
}

TEST(MuxTest, DeriveKeepsTheShapeOverNoopListeners) {
  NoopTracerImpl* noop = NoopTracerImpl::Get();
  // Noop derives itself and ignores Destroy, so one instance can fill several places in both
  // trees.
  TraceEventListener* tree = new Mux(new Mux(noop, noop), noop);
  TraceEventListener* derived = tree->Derive();
  EXPECT_NE(derived, tree);
  EXPECT_EQ(Shape(derived), "((noop noop) noop)");
  derived->Destroy();
  tree->Destroy();
  EXPECT_EQ(NoopTracerImpl::Get(), noop) << "never destroyed";
}

TEST(MuxTest, DeriveDropsChildrenThatDeriveNothing) {
  Journal j;
  Leaf* a = new Leaf("a", &j);
  Leaf* b = new Leaf("b", &j);
  b->derivable_ = false;
  TraceEventListener* tree = new Mux(a, b);
  TraceEventListener* derived = tree->Derive();
  // With b deriving null, no pair is built and the result is the derived leaf alone.
  EXPECT_EQ(Shape(derived), "a'");
  derived->Destroy();
  a->derivable_ = false;
  EXPECT_EQ(tree->Derive(), nullptr);
  tree->Destroy();
}

TEST(NoopTracerImplTest, IsItsOwnTree) {
  NoopTracerImpl* noop = NoopTracerImpl::Get();
  Journal j;
  Leaf other("o", &j);
  bool found = false;
  EXPECT_EQ(noop->Remove(noop, &found), nullptr);
  EXPECT_TRUE(found);
  EXPECT_EQ(noop->Remove(&other, &found), noop);
  EXPECT_FALSE(found);
  EXPECT_TRUE(noop->Contains(noop));
  EXPECT_FALSE(noop->Contains(&other));
  EXPECT_EQ(noop->Depth(), 1u);
  EXPECT_EQ(noop->Derive(), noop);
  std::vector<TraceEventListener*> leaves;
  noop->CollectLeaves(&leaves);
  EXPECT_THAT(leaves, ElementsAre(noop));
}

}  // namespace
}  // namespace internal
}  // namespace tracing
}  // namespace ostrel
