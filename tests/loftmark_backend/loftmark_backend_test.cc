/*
 * Checks the backend at two levels: ParseStrictly is given raw bodies directly, and a running
 * Backend is sent posts through libcurl. GoodRequest builds the well-formed body both levels
 * share, while short hexadecimal strings supply the broken ones. A scripted answer must be queued
 * before the post it is meant for; Post blocks until the exchange ends, so the recorded requests
 * can then be compared by index in posting order.
 */
#include "tests/loftmark_backend/loftmark_backend.h"

#include <curl/curl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tests/http_server/test_certificates.h"

namespace loftmark_backend {
namespace {

using ::testing::HasSubstr;

// Hexadecimal with blanks between fields for reading.
std::string Hex(std::string text) {
  // The blanks must go before decoding, which takes digits only; "0801 1200" and "08011200" give
  // the same four bytes.
  text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
  return absl::HexStringToBytes(text);
}

// A request in the upload client's shape: fields 1 2 3... 4 7.
std::string GoodRequest(int events) {
  // Event i gets time 100 + i and one record with code 30380 + i, so events can be told apart.
  // With events at 0, field 3 is absent and ParseStrictly refuses the result.
  orrery_ravelin::LogRequest request;
  request.mutable_client_info()->set_client_type(
      orrery_ravelin::ClientInfo::CORVANE);
  request.set_log_source(orrery_ravelin::LogSourceEnum::CORVANE_RECORDER);
  for (int i = 0; i < events; ++i) {
    orrery_ravelin::LogEvent* event = request.add_log_event();
    event->set_event_time_ms(100 + i);
    orrery_corvane::CorvaneRecordBatch batch;
    batch.add_records()->set_event_code(30380 + i);
    event->set_batch_payload(batch.SerializeAsString());
    event->add_test_code(-1);
  }
  request.set_request_time_ms(5);
  // Setting an empty cookie still writes field 7; without this call the request would end at field
  // 4 and be refused.
  request.set_quibbet_cookie("");
  return request.SerializeAsString();
}

TEST(ParseStrictlyTest, AcceptsOnlyTheClientsShape) {
  const std::string good = GoodRequest(2);
  struct Case {
    const char* name;
    std::string body;
    const char* problem;  // nullptr: accepted
  };
  const std::string event = Hex("08011200");  // 1 then 2
  // In these bodies a tag byte is the field number times 8 plus the wire type: 1a is field 3 with
  // a length, 20 is field 4 as a varint. The text OK is malformed from its first byte, 4f, which
  // asks for wire type 7, unknown to protobuf.
  const Case cases[] = {
      {"two events", good, nullptr},
      {"empty event payload",
       Hex("0a0010ee0b1a04080132002005"
           "3a00"),
       nullptr},
      {"cookie missing", Hex("0a0010ee0b1a040801320020 05"),
       "expected 1 2 3... 4 7"},
      {"no event", Hex("0a0010ee0b20053a00"), "expected 1 2 3... 4 7"},
      {"field 5 added", good + Hex("2a00"), "expected 1 2 3... 4 7"},
      {"time after cookie", Hex("0a0010ee0b1a04080132003a002005"),
       "expected 1 2 3... 4 7"},
      {"event with field 2", Hex("0a0010ee0b1a0608013200 1200 20053a00"),
       "expected 1 6 [16] [20...]"},
      {"payload before time", Hex("0a0010ee0b1a04320008 0120053a00"),
       "expected 1 6 [16] [20...]"},
      {"payload not a batch", Hex("0a0010ee0b1a0608013202ffff20053a00"),
       "is not a CorvaneRecordBatch"},
      {"log source as bytes", Hex("0a00120101 1a040801320020053a00"),
       "expected 1 2 3... 4 7"},
      {"truncated", good.substr(0, good.size() - 1), "malformed"},
      {"the two bytes OK", "OK", "malformed"},
  };
  for (const Case& c : cases) {
    const std::string& body = c.body;
    orrery_ravelin::LogRequest request;
    std::vector<orrery_corvane::CorvaneRecordBatch> batches;
    absl::Status status = ParseStrictly(body, &request, &batches);
    if (c.problem == nullptr) {
      EXPECT_TRUE(status.ok()) << c.name << ": " << status;
    } else {
      // An accepted body has an empty status message, so a case that is wrongly accepted fails
      // here too.
      EXPECT_THAT(std::string(status.message()), HasSubstr(c.problem))
          << c.name;
    }
  }
  orrery_ravelin::LogRequest request;
  std::vector<orrery_corvane::CorvaneRecordBatch> batches;
  ASSERT_TRUE(ParseStrictly(good, &request, &batches).ok());
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[1].records(0).event_code(), 30381);
}

// Parsing into messages kept from an earlier request gives what fresh ones
// give: nothing of the earlier request shows through.
TEST(ParseStrictlyTest, ReusedMessagesHoldOnlyTheLatestRequest) {
  const std::string bad_payload = Hex("0a0010ee0b1a0608013202ffff20053a00");
  orrery_ravelin::LogRequest request;
  std::vector<orrery_corvane::CorvaneRecordBatch> batches;
  ASSERT_TRUE(ParseStrictly(GoodRequest(3), &request, &batches).ok());
  // The refused body comes between a request of three events and one of a single event, so
  // leftovers of a longer request or of a failed parse would show in the counts below.
  EXPECT_FALSE(ParseStrictly(bad_payload, &request, &batches).ok());
  ASSERT_TRUE(ParseStrictly(GoodRequest(1), &request, &batches).ok());
  ASSERT_EQ(request.log_event_size(), 1);
  ASSERT_EQ(batches.size(), 1u);
  ASSERT_EQ(batches[0].records_size(), 1);
  EXPECT_EQ(batches[0].records(0).event_code(), 30380);
}

// Outcome of one post. Transport and HTTP results are separate: when no response arrives, code is
// an error and status is 0.
struct CurlResult {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
};

// A body may arrive in several pieces, so each is appended. Returning anything but size * n makes
// libcurl fail the transfer.
size_t Append(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Each call uses a fresh handle, so no connection is carried over. An HTTP error such as 400 still
// gives CURLE_OK; it shows in status alone.
CurlResult Post(const std::string& url, const std::string& body,
                long timeout_ms = 10000) {
  CurlResult result;
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Authorization: Bearer t");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, test_http::CaBundlePath().c_str());
  // libcurl keeps this pointer without copying, so body must outlive the transfer. The explicit
  // size matters because protobuf bytes can hold zeros: a body starting 0a 00 would otherwise be
  // measured as one byte long.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
  result.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return result;
}

TEST(BackendTest, AnswersFromItsScript) {
  std::unique_ptr<Backend> backend = Backend::Start();
  ASSERT_NE(backend, nullptr);
  const std::string url = backend->EndpointUrl();
  // Clearing wait_ms leaves a message with no field, which encodes to zero bytes, so a client sees
  // the same as with kEmpty.
  Answer no_field = Answer::Wait(0);
  no_field.wait_ms.reset();
  Answer empty = Answer::Status(200);
  empty.body = Answer::Body::kEmpty;
  Answer malformed = Answer::Status(200);
  malformed.body = Answer::Body::kMalformed;
  struct Case {
    const char* name;
    Answer answer;
    long status;
    std::string body;
  };
  // 0800 is field 1 with value 0. For 5000 the varint splits into 39 * 128 + 8: the low part 8
  // gets the continuation bit and becomes 88, then 39 follows as 27.
  const Case cases[] = {
      {"default", Answer(), 200, absl::HexStringToBytes("0800")},
      {"wait", Answer::Wait(5000), 200, absl::HexStringToBytes("088827")},
      {"no wait field", no_field, 200, ""},
      {"empty", empty, 200, ""},
      {"malformed", malformed, 200, "OK"},
      {"401", Answer::Status(401), 401, absl::HexStringToBytes("0800")},
  };
  int n = 0;
  for (const Case& c : cases) {
    backend->Enqueue(c.answer);
    CurlResult result = Post(url, GoodRequest(1));
    EXPECT_EQ(result.code, CURLE_OK) << c.name;
    EXPECT_EQ(result.status, c.status) << c.name;
    EXPECT_EQ(result.body, c.body) << c.name;
    ++n;
  }
  ASSERT_EQ(backend->RequestCount(), static_cast<size_t>(n));
  for (const Received& r : backend->Requests()) {
    EXPECT_EQ(r.problem, "");
    EXPECT_EQ(r.Authorization(), "Bearer t");
    ASSERT_EQ(r.batches.size(), 1u);
  }
  // Index 5 is the last case: the scripted 401 is noted as answered, yet problem is empty because
  // the request itself was well formed.
  EXPECT_EQ(backend->Requests()[5].answered, 401);
}

// Unrecorded, requests get the same checks and answers; only the count is
// kept.
TEST(BackendTest, UnrecordedRequestsAreCheckedAlike) {
  Options options;
  options.record = false;
  std::unique_ptr<Backend> backend = Backend::Start(options);
  ASSERT_NE(backend, nullptr);
  const std::string url = backend->EndpointUrl();
  const std::string bad_payload = Hex("0a0010ee0b1a0608013202ffff20053a00");
  EXPECT_EQ(Post(url, GoodRequest(3)).status, 200);
  EXPECT_EQ(Post(url, bad_payload).status, 400);
  EXPECT_EQ(Post(url, GoodRequest(1)).status, 200);
  EXPECT_EQ(Post(url, "OK").status, 400);
  EXPECT_EQ(backend->RequestCount(), 4u);
  EXPECT_TRUE(backend->Requests().empty());
}

TEST(BackendTest, RefusesOtherShapesAndTargets) {
  std::unique_ptr<Backend> backend = Backend::Start();
  ASSERT_NE(backend, nullptr);
  EXPECT_EQ(Post(backend->EndpointUrl(), "OK").status, 400);
  EXPECT_EQ(
      Post(absl::StrCat("https://", backend->Host(), "/log"), GoodRequest(1))
          .status,
      404);
  // Refused requests are recorded as well, each with its reason, whether the body or the path was
  // at fault.
  std::vector<Received> received = backend->Requests();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_THAT(received[0].problem, HasSubstr("malformed"));
  EXPECT_THAT(received[1].problem, HasSubstr("unexpected POST /log"));
  EXPECT_THAT(Describe(received[0]), HasSubstr("refused: malformed"));
}

TEST(BackendTest, ResetsAndHangs) {
  std::unique_ptr<Backend> backend = Backend::Start();
  ASSERT_NE(backend, nullptr);
  backend->Enqueue(Answer::Reset());
  EXPECT_NE(Post(backend->EndpointUrl(), GoodRequest(1)).code, CURLE_OK);
  backend->Enqueue(Answer::Hang());
  // No reply comes, so 300 ms replaces the default ten seconds to end the wait soon.
  EXPECT_EQ(Post(backend->EndpointUrl(), GoodRequest(1), 300).code,
            CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(backend->Requests()[1].answered, 0);
}

TEST(BackendTest, ListensOnAGivenPortAndDescribesWithoutTheToken) {
  std::unique_ptr<Backend> first = Backend::Start();
  ASSERT_NE(first, nullptr);
  const int port = first->port();
  // The first backend only finds a free port; it must be gone before the second can listen there.
  first.reset();
  Options options;
  options.port = port;
  std::unique_ptr<Backend> backend = Backend::Start(options);
  ASSERT_NE(backend, nullptr);
  EXPECT_EQ(backend->Host(), absl::StrCat("localhost:", port));
  EXPECT_EQ(Post(backend->EndpointUrl(), GoodRequest(1)).status, 200);
  const std::string text = Describe(backend->Requests()[0]);
  EXPECT_THAT(text, HasSubstr("POST /log?fastpath=true\n"));
  // The header value is shown by its length, 8 for "Bearer t".
  EXPECT_THAT(text, HasSubstr("Authorization: (8 bytes)"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("Bearer t")));
  EXPECT_THAT(text,
              HasSubstr("batch of event 0:\nrecords {\n  event_code: 30380"));
}

}  // namespace
}  // namespace loftmark_backend
