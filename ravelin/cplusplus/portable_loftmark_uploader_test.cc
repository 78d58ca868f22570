/*
 * Drives an uploader against scripted HTTP replies, a hand-moved clock and a real in-memory store,
 * and checks what a reply does to the returned status, the stored events and the gate that refuses
 * uploads until a wait is over. A test stores events marked by their time stamp, pushes replies,
 * uploads, then reads back the stored markers, the sent request or the error log. Since an answer
 * with an empty body closes the gate for 60 seconds, uploading again with the same uploader takes
 * a clock step, a reset or an answer with zero delay.
 */
#include "ravelin/cplusplus/portable_loftmark_uploader.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/time/fake_steady_clock.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "ravelin/cplusplus/store/in_memory_log_store.h"
#include "ravelin/cplusplus/testing/log_lines.h"
#include "ravelin/cplusplus/testing/scripted_http_client.h"

namespace orrery_ravelin {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Pair;
using testing::Reply;
using testing::ScriptedHttp;

constexpr char kUrl[] = "https://backend.test:8443/log?fastpath=true";

std::string Bytes(absl::string_view hex) { return absl::HexStringToBytes(hex); }

// DelayBody(0) is not the same as an empty body: it names a wait of zero and leaves the gate open,
// while an empty one closes it for 60 seconds.
std::string DelayBody(int64_t millis) {
  LogResponse response;
  response.set_next_upload_delay_millis(millis);
  return response.SerializeAsString();
}

class UploaderTest : public ::testing::Test {
 protected:
  // The quarter second in the start time gives the gate's refusal message a fraction to print:
  // start plus 5 seconds still ends in .25.
  UploaderTest()
      : clock_(absl::FromUnixMicros(int64_t{1700000000250000})),
        store_(Config()) {
    MakeUploader();
  }

  static LogStoreConfig Config() {
    LogStoreConfig config;
    config.log_context.set_log_source(LogSourceEnum::CORVANE_RECORDER);
    config.log_context.mutable_client_info()->set_client_type(
        ClientInfo::CORVANE);
    config.max_batch_size = 1000;
    return config;
  }

  // Takes a client from the current http_, so a test that swaps http_ must call this afterwards.
  // The lambda reads token_ when it is called, so assigning token_ is enough to change the token.
  void MakeUploader() {
    uploader_ = std::make_unique<PortableLoftmarkUploader>(
        http_->NewClient(), [this] { return token_; }, kUrl, &clock_);
  }

  // The marker travels in the event time. A failed ASSERT here ends this helper, not the calling
  // test.
  void Store(int64_t marker) {
    auto event = std::make_unique<LogEvent>();
    event->set_event_time_ms(marker);
    ASSERT_TRUE(store_.Write(std::move(event)).ok());
  }

  // Markers of the events still stored, oldest first.
  std::vector<int64_t> Stored() {
    // Reading removes nothing, so tests may call this at any point. It reads one batch, at most
    // the 1000 oldest events; an empty store gives a null set and so an empty list.
    std::vector<int64_t> markers;
    absl::StatusOr<std::unique_ptr<LogEventSet>> set = store_.ReadBatch();
    if (set.ok() && *set != nullptr) {
      for (const LogEvent& e : (*set)->log_events()) {
        markers.push_back(e.event_time_ms());
      }
    }
    return markers;
  }

  // Markers of the events the i-th request carried.
  std::vector<int64_t> Sent(int i) {
    LogRequest request;
    EXPECT_TRUE(request.ParseFromString(http_->Requests().at(i).body));
    std::vector<int64_t> markers;
    for (const LogEvent& e : request.log_event()) {
      markers.push_back(e.event_time_ms());
    }
    return markers;
  }

  bool GateOpen() { return uploader_->CheckUploadAllowed().ok(); }

  // The uploader is given a pointer to clock_ and a lambda that reads token_, so it is declared
  // last: members are destroyed in reverse order, and it must go before them.
  cadrel::FakeSteadyClock clock_;
  InMemoryLogStore store_;
  std::shared_ptr<ScriptedHttp> http_ = std::make_shared<ScriptedHttp>();
  std::string token_;
  std::unique_ptr<PortableLoftmarkUploader> uploader_;
};

TEST_F(UploaderTest, HttpAnswers) {
  struct Case {
    int32_t code;
    absl::StatusCode status;
    const char* message;
    bool deleted;
  };
  // Of these codes, 200 alone counts as success; 201 and 204 are errors like 503. The batch is
  // deleted on 200 and also on 400, where the upload still fails, while the rest keep it for
  // another try.
  const Case cases[] = {
      {200, absl::StatusCode::kOk, "", true},
      {400, absl::StatusCode::kInvalidArgument, "Request was malformed", true},
      {401, absl::StatusCode::kUnauthenticated, "Oauth token is invalid",
       false},
      {403, absl::StatusCode::kPermissionDenied,
       "Error sending LogRequest to loftmark backend: Forbidden", false},
      {503, absl::StatusCode::kUnknown,
       "Error sending LogRequest to loftmark backend, error code: 503", false},
      {204, absl::StatusCode::kUnknown,
       "Error sending LogRequest to loftmark backend, error code: 204", false},
      {201, absl::StatusCode::kUnknown,
       "Error sending LogRequest to loftmark backend, error code: 201", false},
      {302, absl::StatusCode::kUnknown,
       "Error sending LogRequest to loftmark backend, error code: 302", false},
  };
  for (Reply::Thread thread : {Reply::Thread::kCaller, Reply::Thread::kOther}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(absl::StrCat(c.code, thread == Reply::Thread::kOther
                                            ? " on another thread"
                                            : " on the calling thread"));
      http_ = std::make_shared<ScriptedHttp>();
      MakeUploader();
      // Events kept by failing cases pile up, so the new marker is one above the newest stored.
      // The first pass ends with 0 to 5 left from its last six cases; the 200 of the second pass
      // stores 6, sends all seven and empties the store.
      int64_t marker = Stored().empty() ? 0 : Stored().back() + 1;
      Store(marker);
      const std::vector<int64_t> before = Stored();
      Reply reply = Reply::Answer(c.code);
      reply.thread = thread;
      http_->Push(reply);

      base_testing::ScopedLogCapture logs;
      absl::Status status = uploader_->Upload(&store_);
      EXPECT_EQ(status.code(), c.status);
      EXPECT_EQ(status.message(), c.message);
      EXPECT_EQ(http_->RequestCount(), 1);
      EXPECT_EQ(Stored(), c.deleted ? std::vector<int64_t>{} : before);
      if (c.code == 200) {
        EXPECT_THAT(testing::Errors(logs), IsEmpty());
      } else {
        // A bad answer logs two lines, one for the HTTP code and one with the final status. A
        // failure without an answer logs just the second.
        EXPECT_THAT(
            testing::Errors(logs),
            ElementsAre(
                absl::StrCat("Failed sending LogRequest to loftmark backend: "
                             "HttpResponse[",
                             c.code, "]"),
                absl::StrCat("Failed to send to loftmark: ",
                             status.ToString())));
      }
      // An empty body: 60 seconds, whatever the status.
      clock_.AdvanceTime(absl::Seconds(59));
      // One second short of the wait the gate is still shut; at 60 exactly it is open.
      EXPECT_FALSE(GateOpen());
      clock_.AdvanceTime(absl::Seconds(1));
      EXPECT_TRUE(GateOpen());
    }
  }
}

// Here no HTTP answer arrives at all. The status must come back untouched and the gate must stay
// open, so the loop can upload eight times in a row without a reset or a clock step.
TEST_F(UploaderTest, FailuresBelowHttpKeepEventsAndGate) {
  // A 400 yields the same status code as the last entry yet deletes the batch, so the status code
  // alone cannot decide a deletion.
  const absl::Status failures[] = {
      absl::CancelledError("ResponseInfo[id: 1, type: 0, code: 1]"),
      absl::InternalError("ResponseInfo[id: 2, type: 0, code: 2]"),
      absl::UnknownError("ResponseInfo[id: 3, type: 0, code: 7]"),
      // Not an answer of the server, so not a reason to delete.
      absl::InvalidArgumentError("refused locally"),
  };
  Store(1);
  for (const absl::Status& failure : failures) {
    for (bool other_thread : {false, true}) {
      Reply reply = Reply::Failure(failure);
      if (other_thread) reply.OnOtherThread();
      http_->Push(reply);
      base_testing::ScopedLogCapture logs;
      EXPECT_EQ(uploader_->Upload(&store_), failure);
      EXPECT_THAT(testing::Errors(logs),
                  ElementsAre(absl::StrCat("Failed to send to loftmark: ",
                                           failure.ToString())));
      EXPECT_THAT(Stored(), ElementsAre(1));
      EXPECT_TRUE(GateOpen());
    }
  }
  // After a closing answer, a failure leaves the gate closed as it was.
  http_->Push(Reply::Answer(200, DelayBody(5000)));
  Store(2);
  ASSERT_TRUE(uploader_->Upload(&store_).ok());
  uploader_->ResetNextRequestTime();
  http_->Push(Reply::Answer(503));
  Store(3);
  ASSERT_FALSE(uploader_->Upload(&store_).ok());
  clock_.AdvanceTime(absl::Seconds(30));
  http_->Push(Reply::Failure(absl::InternalError("down")));
  // The 503 had no body and closed the gate for 60 seconds, of which 30 have passed; the reset
  // opens it. The failure that follows must not close it again.
  uploader_->ResetNextRequestTime();
  ASSERT_TRUE(GateOpen());
  ASSERT_FALSE(uploader_->Upload(&store_).ok());
  EXPECT_TRUE(GateOpen());
}

TEST_F(UploaderTest, GateHeldForTheBackendsDelay) {
  Store(1);
  http_->Push(Reply::Answer(200, DelayBody(5000)));
  ASSERT_TRUE(uploader_->Upload(&store_).ok());
  EXPECT_THAT(Stored(), IsEmpty());
  const absl::Time until = clock_.TimeNow() + absl::Seconds(5);

  clock_.AdvanceTime(absl::Seconds(4));
  Store(2);
  base_testing::ScopedLogCapture logs;
  absl::Status refused = uploader_->Upload(&store_);
  EXPECT_EQ(refused.code(), absl::StatusCode::kFailedPrecondition);
  // %E*S prints as many fraction digits as the time needs, so the result ends in .25 without
  // padding zeros, and %Ez writes the offset with a colon.
  const std::string expected_time = absl::FormatTime(
      "%Y-%m-%d%ET%H:%M:%E*S%Ez", until, absl::LocalTimeZone());
  EXPECT_EQ(refused.message(),
            absl::StrCat("Not valid for uploading until: ", expected_time));
  // RFC 3339 with the fraction the time has and the local offset.
  EXPECT_THAT(expected_time,
              MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:"
                           "[0-9]{2}\\.25[-+][0-9]{2}:[0-9]{2}"));
  EXPECT_THAT(testing::Errors(logs),
              ElementsAre(absl::StrCat("Failed to send to loftmark: ",
                                       refused.ToString())));
  EXPECT_EQ(http_->RequestCount(), 1);
  EXPECT_THAT(Stored(), ElementsAre(2));
  // Every refusal while the gate stands names the same time.
  EXPECT_EQ(uploader_->CheckUploadAllowed().message(), refused.message());

  clock_.AdvanceTime(absl::Seconds(1));  // exactly the wait-until time
  http_->Push(Reply::Answer(200));
  ASSERT_TRUE(uploader_->Upload(&store_).ok());
  EXPECT_THAT(Sent(1), ElementsAre(2));

  // A reset opens a closed gate at once.
  Store(3);
  http_->Push(Reply::Answer(200));
  EXPECT_FALSE(GateOpen());
  uploader_->ResetNextRequestTime();
  ASSERT_TRUE(uploader_->Upload(&store_).ok());
  EXPECT_THAT(Sent(2), ElementsAre(3));
  // A gate closed anew (an answer without a body: 60 seconds) is refused
  // with its own time.
  EXPECT_EQ(uploader_->CheckUploadAllowed().message(),
            absl::StrCat("Not valid for uploading until: ",
                         absl::FormatTime("%Y-%m-%d%ET%H:%M:%E*S%Ez",
                                          clock_.TimeNow() + absl::Seconds(60),
                                          absl::LocalTimeZone())));
}

// An empty or unreadable body means a 60 second wait, whereas a body that parses but lacks the
// field means none. Protobuf accepts empty bytes as an empty message, so parsing alone does not
// tell the two apart.
TEST_F(UploaderTest, WaitReadFromTheBody) {
  struct Case {
    const char* name;
    std::string body;
    absl::Duration closed_for;  // zero: open at once
  };
  const Case cases[] = {
      {"empty body", "", absl::Seconds(60)},
      {"'OK' does not parse", "OK", absl::Seconds(60)},
      {"field absent", Bytes("1200"), absl::ZeroDuration()},
      {"5 ms", Bytes("0805"), absl::Milliseconds(5)},
      {"-1", Bytes("08ffffffffffffffffff01"), absl::ZeroDuration()},
      {"most negative", DelayBody(std::numeric_limits<int64_t>::min()),
       absl::ZeroDuration()},
      {"unknown fields and extensions parse", Bytes("08e807f83e01a2060100"),
       absl::Seconds(1)},
  };
  int64_t marker = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uploader_->ResetNextRequestTime();
    Store(marker++);
    http_->Push(Reply::Answer(200, c.body));
    ASSERT_TRUE(uploader_->Upload(&store_).ok());
    // For a wait of 5 ms the gate is closed after 4 ms and open after 5. A zero wait skips the
    // clock steps, so the gate must be open straight after the upload.
    if (c.closed_for > absl::ZeroDuration()) {
      clock_.AdvanceTime(c.closed_for - absl::Milliseconds(1));
      EXPECT_FALSE(GateOpen());
      clock_.AdvanceTime(absl::Milliseconds(1));
    }
    EXPECT_TRUE(GateOpen());
  }
}

// Adding the largest 64-bit delay to the current time must not wrap round to a past time, which
// would open the gate. The check looks ahead 1000 years of 365 days.
TEST_F(UploaderTest, HugeDelaySaturatesInsteadOfOpeningTheGate) {
  Store(1);
  http_->Push(
      Reply::Answer(200, DelayBody(std::numeric_limits<int64_t>::max())));
  ASSERT_TRUE(uploader_->Upload(&store_).ok());
  clock_.AdvanceTime(absl::Hours(24 * 365 * 1000));
  EXPECT_FALSE(GateOpen());
  uploader_->ResetNextRequestTime();
  EXPECT_TRUE(GateOpen());
}

TEST_F(UploaderTest, RequestBytesAndHeaders) {
  // The smallest request: log source 1518, an empty client description, one
  // event, no cookie.
  InMemoryLogStore plain([] {
    LogStoreConfig config;
    config.log_context.set_log_source(LogSourceEnum::CORVANE_RECORDER);
    config.log_context.mutable_client_info()->set_client_type(
        ClientInfo::CORVANE);
    // Merely taking the mutable pointer marks the sub-message as present, so it is serialized
    // although empty.
    config.log_context.mutable_client_info()->mutable_corvane_client_info();
    config.max_batch_size = 1000;
    return config;
  }());
  LogEvent event;
  ASSERT_TRUE(event.ParseFromString(
      Bytes("08ac023203aabbcca00105a001ffffffffffffffffff01")));
  ASSERT_TRUE(plain.Write(std::make_unique<LogEvent>(event)).ok());
  clock_.SetTime(absl::FromUnixMicros(301999));
  http_->Push(Reply::Answer(200));
  ASSERT_TRUE(uploader_->Upload(&plain).ok());
  ASSERT_EQ(http_->RequestCount(), 1);
  const testing::SentRequest sent = http_->Requests()[0];
  EXPECT_EQ(sent.url, kUrl);
  EXPECT_EQ(
      absl::BytesToHexString(sent.body),
      "0a05081ab2010010ee0b1a1708ac023203aabbcca00105a001ffffffffffffffffff01"
      "20ad023a00");
  EXPECT_THAT(sent.headers, IsEmpty());  // no token, nothing else either

  token_ = "tok en";
  uploader_->ResetNextRequestTime();
  Store(1);
  http_->Push(Reply::Answer(200));
  ASSERT_TRUE(uploader_->Upload(&store_).ok());
  EXPECT_THAT(http_->Requests()[1].headers,
              ElementsAre(Pair("Authorization", "Bearer tok en")));
  LogRequest request;
  ASSERT_TRUE(request.ParseFromString(http_->Requests()[1].body));
  EXPECT_EQ(request.client_info().client_type(), ClientInfo::CORVANE);
  EXPECT_EQ(request.log_source(), LogSourceEnum::CORVANE_RECORDER);
  // Neither the uploader nor the context was given a cookie, yet the field is expected to be
  // present.
  EXPECT_TRUE(request.has_quibbet_cookie());
}

TEST_F(UploaderTest, CookieOverrideAndContextCookie) {
  LogStoreConfig config = Config();
  config.log_context.set_quibbet_cookie("context-cookie");
  InMemoryLogStore store(config);
  // The steps run on one uploader and build on each other: an override beats the context's cookie,
  // and the third step, which sets nothing, shows that it lasts beyond one upload.
  const struct {
    const char* set;  // nullptr: leave as it is
    const char* sent;
  } steps[] = {
      {nullptr, "context-cookie"},
      {"override", "override"},
      {nullptr, "override"},
      {"", "context-cookie"},
  };
  int i = 0;
  for (const auto& step : steps) {
    if (step.set != nullptr) uploader_->SetQuibbetCookie(step.set);
    auto event = std::make_unique<LogEvent>();
    ASSERT_TRUE(store.Write(std::move(event)).ok());
    http_->Push(Reply::Answer(200, DelayBody(0)));
    ASSERT_TRUE(uploader_->Upload(&store).ok());
    LogRequest request;
    ASSERT_TRUE(request.ParseFromString(http_->Requests()[i++].body));
    EXPECT_EQ(request.quibbet_cookie(), step.sent);
  }
}

// A line break in a token could end the header and begin another, so such a token must fail the
// upload before a request is made. Neither the status nor the log may repeat the token's text.
TEST_F(UploaderTest, TokensWithControlBytesNeverReachAHeader) {
  Store(1);
  // The literal with \x01 is split because the c after it would be read as another hex digit. The
  // one with a NUL gives its length, 3 + 1 + 3 = 7, since a plain C string would end at the NUL.
  for (const std::string& token :
       {std::string("secret\r\nX-Injected: 1"), std::string("sec\nret"),
        std::string("se\x01"
                    "cret"),
        std::string("secret\x7F"), std::string("sec\0ret", 7)}) {
    token_ = token;
    base_testing::ScopedLogCapture logs;
    absl::Status status = uploader_->Upload(&store_);
    EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
    EXPECT_THAT(std::string(status.message()),
                ::testing::Not(HasSubstr("sec")));
    for (const std::string& line : testing::Errors(logs)) {
      EXPECT_THAT(line, ::testing::Not(HasSubstr("sec")));
    }
    EXPECT_EQ(http_->RequestCount(), 0);
    EXPECT_THAT(Stored(), ElementsAre(1));
    EXPECT_TRUE(GateOpen());
  }
  token_ = "secret~ \x80";  // bytes above 0x7F are not control bytes
  http_->Push(Reply::Answer(200));
  EXPECT_TRUE(uploader_->Upload(&store_).ok());
}

TEST_F(UploaderTest, EmptyStoreMakesNoRequest) {
  http_->Push(Reply::Answer(200, DelayBody(5000)));
  Store(1);
  ASSERT_TRUE(uploader_->Upload(&store_).ok());
  uploader_->ResetNextRequestTime();
  // No reply is left in the script for this call. An empty store counts as success, sends nothing
  // and leaves the gate as it was.
  EXPECT_TRUE(uploader_->Upload(&store_).ok());  // empty now
  EXPECT_EQ(http_->RequestCount(), 1);
  EXPECT_TRUE(GateOpen());
  EXPECT_EQ(uploader_->Upload(nullptr).code(),
            absl::StatusCode::kInvalidArgument);
}

TEST_F(UploaderTest, ReadFailurePassesThrough) {
  class FailingStore : public InMemoryLogStore {
   public:
    FailingStore() : InMemoryLogStore(LogStoreConfig{}) {}
    absl::StatusOr<std::unique_ptr<LogEventSet>> ReadBatch() override {
      return absl::DataLossError("unreadable");
    }
  } store;
  EXPECT_EQ(uploader_->Upload(&store), absl::DataLossError("unreadable"));
  EXPECT_EQ(http_->RequestCount(), 0);
}

TEST_F(UploaderTest, BatchOfTheOldestThousand) {
  for (int64_t m = 0; m < 1500; ++m) Store(m);
  // Zero delays let the second upload follow without a reset. The first carries markers 0 to 999,
  // and its success deletes them, which makes 1000 to 1499 the next batch.
  http_->Push(Reply::Answer(200, DelayBody(0)));
  http_->Push(Reply::Answer(200, DelayBody(0)));
  ASSERT_TRUE(uploader_->Upload(&store_).ok());
  std::vector<int64_t> first = Sent(0);
  ASSERT_EQ(first.size(), 1000u);
  for (int64_t i = 0; i < 1000; ++i) ASSERT_EQ(first[i], i);
  ASSERT_TRUE(uploader_->Upload(&store_).ok());
  std::vector<int64_t> second = Sent(1);
  ASSERT_EQ(second.size(), 500u);
  EXPECT_EQ(second.front(), 1000);
  EXPECT_EQ(second.back(), 1499);
}

TEST_F(UploaderTest, QuietUploaderLogsNothing) {
  // A 401 otherwise logs two error lines, as HttpAnswers shows; quiet mode drops both but still
  // returns the status.
  uploader_->SetQuiet(true);
  Store(1);
  http_->Push(Reply::Answer(401));
  base_testing::ScopedLogCapture logs;
  EXPECT_EQ(uploader_->Upload(&store_).code(),
            absl::StatusCode::kUnauthenticated);
  EXPECT_THAT(testing::Errors(logs), IsEmpty());
}

TEST_F(UploaderTest, DeadlinePassesFirst) {
  Store(1);
  http_->Push(Reply::Held());
  const absl::Time deadline = clock_.TimeNow() + absl::Seconds(10);
  absl::Status status;
  base_testing::ScopedLogCapture logs;
  std::thread upload(
      [&] { status = uploader_->UploadWithDeadline(&store_, deadline); });
  // Waits until the upload is blocked on the clock. If the clock moved sooner, the deadline could
  // already be past when the waiting starts, and the wake-up would go untested.
  clock_.BlockUntilWaiters(1);
  clock_.AdvanceTime(absl::Seconds(10));
  upload.join();
  EXPECT_EQ(status, absl::DeadlineExceededError(
                        "Timed out waiting for Loftmark upload to complete."));
  EXPECT_THAT(testing::Errors(logs), IsEmpty());
  EXPECT_THAT(Stored(), ElementsAre(1));
  // The request ran on: its answer still sets the gate, deletes nothing.
  ASSERT_EQ(http_->HeldCount(), 1);
  // The caller has already been told that the upload failed, so a late 200 must not delete the
  // event; a later upload can send it again.
  http_->Release(Reply::Answer(200, DelayBody(5000)));
  EXPECT_FALSE(GateOpen());
  EXPECT_THAT(Stored(), ElementsAre(1));
}

// A request still running when the uploader goes: the client is destroyed
// first, so its completion (cancelled, or answered on another thread) never
// meets a half-destroyed uploader.
TEST_F(UploaderTest, DestructionCompletesRunningRequestsFirst) {
  Store(1);
  http_->Push(Reply::Held());
  // A deadline in the infinite past makes the call give up at once and leaves its request running.
  EXPECT_EQ(uploader_->UploadWithDeadline(&store_, absl::InfinitePast()).code(),
            absl::StatusCode::kDeadlineExceeded);
  uploader_.reset();
  EXPECT_EQ(http_->HeldCount(), 0);

  MakeUploader();
  // Here the answer may arrive while the uploader is being destroyed. A 503 keeps the event
  // whichever comes first.
  http_->Push(Reply::Answer(503).OnOtherThread());
  // The answer may or may not be in by the time the wait gives up.
  EXPECT_THAT(
      uploader_->UploadWithDeadline(&store_, absl::InfinitePast()).code(),
      ::testing::AnyOf(absl::StatusCode::kDeadlineExceeded,
                       absl::StatusCode::kUnknown));
  uploader_.reset();
  EXPECT_THAT(Stored(), ElementsAre(1));
}

TEST(HttpResponseTest, DebugString) {
  HttpClient::HttpResponse response;
  response.code = 503;
  EXPECT_EQ(response.DebugString(), "HttpResponse[503]");
  // The headers are given as b, A and printed as A, b, while unparsed lines keep the order given.
  // Values keep their leading space, hence the two spaces after each colon.
  response.headers = {{"b", " 2"}, {"A", " 1:2"}};
  response.unparsed_headers = {"junk", "HTTP/1.1 100 Continue"};
  EXPECT_EQ(response.DebugString(),
            "HttpResponse[503]\n\tHeaders:\n\t\tA:  1:2\n\t\tb:  2"
            "\n\tUnparsed headers:\n\t\tjunk\n\t\tHTTP/1.1 100 Continue");
  response.headers.clear();
  EXPECT_EQ(response.DebugString(),
            "HttpResponse[503]\n\tUnparsed headers:\n\t\tjunk\n\t\tHTTP/1.1 "
            "100 Continue");
}

}  // namespace
}  // namespace orrery_ravelin
