/*
 * Drives tracers through their reference counts and reads the results from records kept outside
 * them, because a tracer deletes itself. RecordingTracer turns the protected hooks into entries in
 * such a record, and Callback notes which tracer and listener it was run with. The usual order is
 * Ref, the operation under test, Finish, then Unref, with variations where the early loss of the
 * last reference is itself the subject. The closing test looks at flags and the region switch
 * instead.
 */
#include "base/tracer.h"

#include <memory>
#include <string>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/flags/reflection.h"
#include "gtest/gtest.h"
#include "ostrel/tracing/tracing_base.h"

namespace base {
namespace {

// Lives on the test's stack and must outlive the tracer, whose destructor still writes to it.
struct Observed {
  bool deleted = false;
  int finish_hooks = 0;
  std::vector<std::string> errors;
};

// The no-op tracer with its fixed behaviour, observed through its hooks.
class RecordingTracer : public NoopTracer {
 public:
  explicit RecordingTracer(Observed* seen) : seen_(seen) {}
  ~RecordingTracer() override { seen_->deleted = true; }
  std::string Name() const override { return "recording"; }
  bool IsNoop() const override { return false; }
  bool fail = false;

 protected:
  void OnError(const absl::Status& status, absl::string_view where,
               int64_t code) override {
    // Joins message, place and code into one string, so a single comparison covers all three, as
    // in "broken@here#7".
    seen_->errors.push_back(std::string(status.message()) + "@" +
                            std::string(where) + "#" + std::to_string(code));
  }
  bool ShouldFail(absl::string_view) override { return fail; }
  void OnFinish() override { ++seen_->finish_hooks; }

 private:
  Observed* seen_;
};

TEST(TracerTest, ErrorHandOffForwardsOnlyFailures) {
  Observed seen;
  auto* tracer = new RecordingTracer(&seen);
  // A new tracer has no references. Without this one, the temporary reference inside Finish would
  // be the last, and Finish would delete the tracer before the test's own Unref.
  tracer->Ref();
  tracer->HandOffError(absl::OkStatus(), "ok", 1);
  tracer->HandOffError(absl::InternalError("broken"), "here", 7);
  // One entry proves that the OK status never reached OnError.
  EXPECT_EQ(seen.errors, std::vector<std::string>{"broken@here#7"});
  tracer->Finish();
  tracer->Unref();
  EXPECT_TRUE(seen.deleted);
}

TEST(TracerTest, CheckFailsWithUnknownWhenTheHandlerSaysSo) {
  Observed seen;
  auto* tracer = new RecordingTracer(&seen);
  tracer->Ref();
  EXPECT_TRUE(tracer->Check("x").ok());
  tracer->fail = true;
  const absl::Status status = tracer->Check("x");
  EXPECT_EQ(status.code(), absl::StatusCode::kUnknown);
  EXPECT_EQ(status.message(), "unknown");
  tracer->Finish();
  tracer->Unref();
}

TEST(TracerTest, FinishRecordsTimesAndLastReleaseDeletes) {
  Observed seen;
  auto* tracer = new RecordingTracer(&seen);
  tracer->Ref();
  EXPECT_EQ(tracer->start_time_nanos(), 0);
  tracer->Finish();
  EXPECT_FALSE(seen.deleted) << "the caller still holds its reference";
  EXPECT_EQ(seen.finish_hooks, 1);
  EXPECT_GT(tracer->start_time_nanos(), 0);
  // Finish reads the clock once and uses that value for both times, so they are exactly equal.
  EXPECT_EQ(tracer->start_time_nanos(), tracer->end_time_nanos())
      << "no start was recorded";
  tracer->Unref();
  EXPECT_TRUE(seen.deleted);
  // Still one: dropping the last reference of a finished tracer deletes it without running the
  // hook again.
  EXPECT_EQ(seen.finish_hooks, 1);
}

TEST(TracerTest, StartedTracerKeepsItsStartTime) {
  Observed seen;
  auto* tracer = new RecordingTracer(&seen);
  tracer->Ref();
  tracer->Start();
  const int64_t start = tracer->start_time_nanos();
  // Puts a gap between the two clock readings, so that the end time can be expected to be strictly
  // later.
  absl::SleepFor(absl::Milliseconds(2));
  tracer->Finish();
  EXPECT_EQ(tracer->start_time_nanos(), start);
  EXPECT_GT(tracer->end_time_nanos(), start);
  tracer->Unref();
}

TEST(TracerTest, UnfinishedTracerWithoutCallbackFinishesItself) {
  Observed seen;
  auto* tracer = new RecordingTracer(&seen);
  tracer->Ref();
  // The count reaches 0 with no end time and no callback, so Unref calls Finish, which raises it
  // to 1, runs the hook, and deletes the tracer on the way back to 0.
  tracer->Unref();
  EXPECT_EQ(seen.finish_hooks, 1);
  EXPECT_TRUE(seen.deleted);
}

class Callback : public TracerCompletionCallback {
 public:
  // Results go out through pointers because the tracer owns the callback and destroys it before
  // the test can look at it.
  Callback(bool take_over, Tracer** taken,
           ostrel::tracing::TraceEventListener** active)
      : take_over_(take_over), taken_(taken), active_(active) {}
  // The listener has to be read here, during the run, since Unref puts the earlier one back
  // straight afterwards.
  bool Run(Tracer* tracer) override {
    *taken_ = tracer;
    *active_ = ostrel::tracing::CurrentThreadListener();
    return take_over_;
  }

 private:
  bool take_over_;
  Tracer** taken_;
  ostrel::tracing::TraceEventListener** active_;
};

class Listener : public ostrel::tracing::TraceEventListener {};

TEST(TracerTest, CallbackRunsWithTheNoopListenerActive) {
  Listener mine;
  ostrel::tracing::SetCurrentThreadListener(&mine);
  Observed seen;
  auto* tracer = new RecordingTracer(&seen);
  Tracer* taken = nullptr;
  ostrel::tracing::TraceEventListener* active = nullptr;
  tracer->SetCompletionCallback(
      std::make_unique<Callback>(false, &taken, &active));
  tracer->Ref();
  tracer->Unref();
  // The tracer is already deleted here; only the pointer values are compared.
  EXPECT_EQ(taken, tracer);
  EXPECT_EQ(active, ostrel::tracing::NoopTracerImpl::Get());
  EXPECT_EQ(ostrel::tracing::CurrentThreadListener(), &mine) << "restored";
  EXPECT_TRUE(seen.deleted)
      << "the callback declined, so the tracer finished itself";
  // `mine` is about to leave scope, so the thread must not keep pointing at it. The next test also
  // relies on no listener being active.
  ostrel::tracing::SetCurrentThreadListener(nullptr);
}

TEST(TracerTest, CallbackThatTakesOverKeepsTheTracerAlive) {
  Observed seen;
  auto* tracer = new RecordingTracer(&seen);
  Tracer* taken = nullptr;
  ostrel::tracing::TraceEventListener* active = nullptr;
  tracer->SetCompletionCallback(
      std::make_unique<Callback>(true, &taken, &active));
  tracer->Ref();
  tracer->Unref();
  // Unref swaps the listener only when there is one to replace.
  EXPECT_EQ(active, nullptr) << "no listener was active, none is put in";
  ASSERT_EQ(taken, tracer);
  EXPECT_FALSE(seen.deleted);
  // The count is 0 after the takeover, so the temporary reference in Finish is the last one and
  // its release deletes the tracer. The new owner needs no Ref of its own for this.
  taken->Finish();  // the new owner ends it
  EXPECT_TRUE(seen.deleted);
}

class Owned : public TracerAttachment {
 public:
  explicit Owned(bool* gone) : gone_(gone) {}
  ~Owned() override { *gone_ = true; }

 private:
  bool* gone_;
};

TEST(TracerTest, NoopTracerKeepsTheFixedBehaviour) {
  auto* tracer = new NoopTracer;
  tracer->Ref();
  EXPECT_TRUE(tracer->IsNoop());
  EXPECT_TRUE(tracer->Check("x").ok());
  // The base class forwards this error, and the empty OnError drops it.
  tracer->HandOffError(absl::InternalError("ignored"), "", 0);
  bool gone = false;
  std::unique_ptr<TracerAttachment> holder = std::make_unique<Owned>(&gone);
  tracer->Release(holder);
  EXPECT_TRUE(gone);
  EXPECT_EQ(holder, nullptr);
  tracer->Finish();
  // Read before the Unref below, while the test's reference still keeps the tracer alive.
  EXPECT_GT(tracer->end_time_nanos(), 0);
  tracer->Unref();
}

TEST(TracerDeathTest, DeletingAReferencedTracerIsFatal) {
  // The statement runs in a child process, so the failed check ends only that one. The expected
  // text is a regular expression, hence the escaped parentheses; the 1 in it is the reference
  // taken by Ref.
  EXPECT_DEATH(
      {
        Observed seen;
        auto* tracer = new RecordingTracer(&seen);
        tracer->Ref();
        delete tracer;
      },
      "0 == ref_count_.load\\(std::memory_order_relaxed\\) \\(0 vs. 1\\) "
      "Deleting a Tracer "
      "with a non-zero refcount");
}

TEST(TracingFlagsTest, DefaultsAndTheRegionHook) {
  EXPECT_FALSE(absl::GetFlag(FLAGS_tracer_debug_refcounts));
  EXPECT_EQ(absl::FindCommandLineFlag("tracer_debug_refcounts")->DefaultValue(),
            "false");
  EXPECT_EQ(absl::FindCommandLineFlag("holmar_pe_use_regions")->DefaultValue(),
            "false");
  EXPECT_FALSE(ostrel::tracing::UseRegions());
  absl::SetFlag(&FLAGS_holmar_pe_use_regions, true);
  EXPECT_TRUE(ostrel::tracing::UseRegions());
  // Flags are shared by the whole process, so the default is put back for whatever runs next.
  absl::SetFlag(&FLAGS_holmar_pe_use_regions, false);
  EXPECT_FALSE(ostrel::tracing::UseRegions());
}

}  // namespace
}  // namespace base
