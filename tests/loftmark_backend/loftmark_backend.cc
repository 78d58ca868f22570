/*
 * Runs an HTTPS server that checks the wire shape of each upload and answers from a script. Handle
 * sends other methods or targets away with 404, gives the body to ParseStrictly, answers 400 if
 * that fails, and otherwise takes the next scripted answer or the default; it then counts the
 * request and, when recording, stores it. ParseStrictly walks the raw fields before decoding,
 * because an ordinary protobuf parse accepts any field order and unknown fields. The script, the
 * default answer, the records and the count are shared between threads under `mu_`, while
 * `record_` is set before the handler is installed and only read afterwards.
 */
#include "tests/loftmark_backend/loftmark_backend.h"

#include <utility>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/text_format.h"

namespace loftmark_backend {
namespace {

using google::protobuf::io::CodedInputStream;

// `bytes` views the buffer given to Fields and is valid only as long as that buffer. It stays
// empty for other wire types and for zero-length fields.
struct Field {
  int number;
  int wire_type;
  absl::string_view bytes;  // the payload of a length-delimited field
};

// The top-level fields of `bytes`, in wire order; an error for anything that
// is not a well-formed encoding.
absl::Status Fields(absl::string_view bytes, std::vector<Field>* fields) {
  CodedInputStream input(reinterpret_cast<const uint8_t*>(bytes.data()),
                         static_cast<int>(bytes.size()));
  while (true) {
    const uint32_t tag = input.ReadTag();
    if (tag == 0) {
      // The end of the bytes, or a tag that does not read (field 0, a
      // truncated varint) before it.
      if (input.CurrentPosition() != static_cast<int>(bytes.size())) {
        return absl::InvalidArgumentError(
            absl::StrCat("bad tag at byte ", input.CurrentPosition()));
      }
      return absl::OkStatus();
    }
    // The low three bits of a tag are the wire type and the rest is the number: 26 is 3 * 8 + 2,
    // so field 3, length-delimited.
    Field field{static_cast<int>(tag >> 3), static_cast<int>(tag & 7), {}};
    bool ok = false;
    switch (field.wire_type) {
      // Scalar values are read only to move past them and to show that they are complete; the
      // value itself is dropped.
      case 0: {
        uint64_t value;
        ok = input.ReadVarint64(&value);
        break;
      }
      case 1: {
        uint64_t value;
        ok = input.ReadLittleEndian64(&value);
        break;
      }
      case 2: {
        uint32_t length;
        ok = input.ReadVarint32(&length);
        // A zero length skips the buffer request, which would fail at the very end of the input
        // and so reject an empty last field.
        if (ok && length > 0) {
          // The input is one flat array: the field's bytes are viewed in
          // place, not copied.
          const void* data = nullptr;
          int size = 0;
          // The direct buffer holds all the remaining bytes, so a length of 10 with 6 left is
          // refused. The comparison comes before the cast to int, so a huge length cannot turn
          // negative in Skip.
          ok = input.GetDirectBufferPointer(&data, &size) &&
               length <= static_cast<uint32_t>(size) &&
               input.Skip(static_cast<int>(length));
          if (ok) {
            field.bytes =
                absl::string_view(static_cast<const char*>(data), length);
          }
        }
        break;
      }
      case 5: {
        uint32_t value;
        ok = input.ReadLittleEndian32(&value);
        break;
      }
      // Groups (wire types 3 and 4) and the undefined types 6 and 7 are refused.
      default:
        ok = false;
    }
    // A tag from 1 to 7 is not zero, so it gets past the end test above, yet its field number is
    // 0.
    if (!ok || field.number == 0) {
      return absl::InvalidArgumentError(
          absl::StrCat("malformed field ", field.number, " (wire type ",
                       field.wire_type, ") at byte ", input.CurrentPosition()));
    }
    fields->push_back(std::move(field));
  }
}

// The field numbers, as "1 2 3 3 4 7".
std::string Numbers(const std::vector<Field>& fields) {
  return absl::StrJoin(fields, " ", [](std::string* out, const Field& f) {
    absl::StrAppend(out, f.number);
  });
}

// `field` must be length-delimited, which ParseStrictly has checked before it calls this. `index`
// counts from 0 and serves only the messages.
absl::Status CheckEvent(const Field& field, int index) {
  std::vector<Field> fields;
  absl::Status status = Fields(field.bytes, &fields);
  if (!status.ok()) {
    return absl::InvalidArgumentError(
        absl::StrCat("event ", index, ": ", status.message()));
  }
  // 1 and 6 always, then 16 at most once, then any number of 20.
  size_t i = 0;
  bool ok = fields.size() >= 2 && fields[0].number == 1 &&
            fields[0].wire_type == 0 && fields[1].number == 6 &&
            fields[1].wire_type == 2;
  i = 2;
  if (ok && i < fields.size() && fields[i].number == 16) {
    ok = fields[i].wire_type == 2;
    ++i;
  }
  while (ok && i < fields.size() && fields[i].number == 20) {
    ok = fields[i].wire_type == 0;
    ++i;
  }
  // Anything out of place stops the scan early. 1 6 16 20 20 ends with i at 5, the full size, but
  // 1 6 20 16 stops at 3 of 4 and is refused.
  if (!ok || i != fields.size()) {
    return absl::InvalidArgumentError(
        absl::StrCat("event ", index, " has fields ", Numbers(fields),
                     "; expected 1 6 [16] [20...]"));
  }
  return absl::OkStatus();
}

}  // namespace

absl::Status ParseStrictly(
    absl::string_view body, orrery_ravelin::LogRequest* request,
    std::vector<orrery_corvane::CorvaneRecordBatch>* batches) {
  std::vector<Field> fields;
  absl::Status status = Fields(body, &fields);
  if (!status.ok()) return status;
  // 1 2 3... 4 7, each with its wire type, at least one event.
  const auto wire_type_of = [](int number) {
    return number == 2 || number == 4 ? 0 : 2;
  };
  size_t i = 0;
  bool ok =
      fields.size() >= 5 && fields[0].number == 1 && fields[1].number == 2;
  i = 2;
  size_t events = 0;
  while (ok && i < fields.size() && fields[i].number == 3) {
    ++events;
    ++i;
  }
  // Exactly two fields must follow the events: for 1 2 3 3 4 7, i is 4 and the size 6. Testing the
  // size first keeps both indexes in range.
  ok = ok && events > 0 && i + 2 == fields.size() && fields[i].number == 4 &&
       fields[i + 1].number == 7;
  for (size_t k = 0; ok && k < fields.size(); ++k) {
    ok = fields[k].wire_type == wire_type_of(fields[k].number);
  }
  if (!ok) {
    return absl::InvalidArgumentError(absl::StrCat(
        "request has fields ", Numbers(fields), "; expected 1 2 3... 4 7"));
  }
  // The events sit at positions 2 to 1 + events, so k - 2 is the event's index from 0.
  for (size_t k = 2; k < 2 + events; ++k) {
    status = CheckEvent(fields[k], static_cast<int>(k - 2));
    if (!status.ok()) return status;
  }
  // The walk above does not look inside the other nested messages, so this parse can still fail on
  // them.
  if (!request->ParseFromArray(body.data(), static_cast<int>(body.size()))) {
    return absl::InvalidArgumentError("not a LogRequest");
  }
  // Parsed into the batches already there (a parse starts from empty), so a
  // reused vector keeps its messages and their buffers.
  batches->resize(static_cast<size_t>(request->log_event_size()));
  for (int e = 0; e < request->log_event_size(); ++e) {
    if (!(*batches)[e].ParseFromString(request->log_event(e).batch_payload())) {
      // No partly decoded list is left behind, though `request` stays filled.
      batches->clear();
      return absl::InvalidArgumentError(absl::StrCat(
          "the payload of event ", e, " is not a CorvaneRecordBatch"));
    }
  }
  return absl::OkStatus();
}

// HTTP header names ignore case. The first match wins, and nullopt tells a missing header from one
// with an empty value.
std::optional<std::string> Received::Authorization() const {
  for (const auto& [name, value] : headers) {
    if (absl::EqualsIgnoreCase(name, "Authorization")) return value;
  }
  return std::nullopt;
}

std::unique_ptr<Backend> Backend::Start(Options options) {
  std::unique_ptr<Backend> backend(new Backend);
  test_http::ServerOptions server_options;
  server_options.tls = true;
  server_options.cert = options.cert;
  server_options.port = options.port;
  server_options.record_requests = options.record;
  backend->record_ = options.record;
  backend->server_ = test_http::HttpServer::Start(server_options);
  // The backend destroyed by this return has no server, which is why Stop tests for null.
  if (backend->server_ == nullptr) return nullptr;
  // The handler keeps a plain pointer. It stays right when the unique_ptr is moved, because the
  // Backend itself does not move on the heap.
  Backend* self = backend.get();
  backend->server_->SetHandler([self](const test_http::Request& request) {
    return self->Handle(request);
  });
  return backend;
}

// `server_` is declared first and so destroyed last, after the mutex and queues that Handle uses.
// The server is therefore stopped before the members go.
Backend::~Backend() { Stop(); }

int Backend::port() const { return server_->port(); }

std::string Backend::Host() const { return absl::StrCat("localhost:", port()); }

std::string Backend::EndpointUrl() const {
  return absl::StrCat("https://", Host(), kLogTarget);
}

void Backend::Enqueue(Answer answer) {
  absl::MutexLock lock(&mu_);
  script_.push_back(std::move(answer));
}

void Backend::SetDefault(Answer answer) {
  absl::MutexLock lock(&mu_);
  default_answer_ = std::move(answer);
}

// Returns a copy, so a test can examine it while more requests arrive. It is empty when recording
// is off.
std::vector<Received> Backend::Requests() const {
  absl::MutexLock lock(&mu_);
  return received_;
}

// Counts every request handled, including those answered 404 or 400 and those not recorded.
size_t Backend::RequestCount() const {
  absl::MutexLock lock(&mu_);
  return count_;
}

// `count` is a total since the start, not a number of new requests: after three, pass 4 to wait
// for one more. False means that the timeout passed first.
bool Backend::WaitForRequests(size_t count, absl::Duration timeout) const {
  absl::MutexLock lock(&mu_);
  auto enough = [this, count]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    return count_ >= count;
  };
  // The mutex evaluates the condition again when another thread releases it, so Handle has nothing
  // to signal.
  return mu_.AwaitWithTimeout(absl::Condition(&enough), timeout);
}

void Backend::Stop() {
  if (server_ != nullptr) server_->Stop();
}

test_http::Response Backend::Handle(const test_http::Request& request) {
  Received received;
  received.method = request.method;
  received.target = request.target;
  received.headers = request.headers;
  if (record_) received.body = request.body;

  test_http::Response response;
  Answer answer;
  if (request.method != "POST" || request.target != kLogTarget) {
    received.problem =
        absl::StrCat("unexpected ", request.method, " ", request.target);
    response.status = 404;
  } else {
    // Unrecorded, each server thread parses into messages of its own that
    // it keeps from one request to the next: the same checks, without
    // allocating a request's worth of messages every time.
    thread_local orrery_ravelin::LogRequest reused_request;
    thread_local std::vector<orrery_corvane::CorvaneRecordBatch> reused_batches;
    absl::Status parsed =
        record_ ? ParseStrictly(request.body, &received.request,
                                &received.batches)
                : ParseStrictly(request.body, &reused_request, &reused_batches);
    if (!parsed.ok()) {
      received.problem = std::string(parsed.message());
      response.status = 400;
    } else {
      {
        // The lock is taken only after parsing, so server threads can check their bodies in
        // parallel.
        absl::MutexLock lock(&mu_);
        // Only a well-formed request uses up a script entry: with a 401 queued, a request answered
        // 400 leaves the 401 for the next one.
        if (script_.empty()) {
          answer = default_answer_;
        } else {
          answer = std::move(script_.front());
          script_.pop_front();
        }
      }
      response.status = answer.status;
      switch (answer.body) {
        case Answer::Body::kLogResponse: {
          orrery_ravelin::LogResponse body;
          if (answer.wait_ms.has_value()) {
            body.set_next_upload_delay_millis(*answer.wait_ms);
          }
          response.body = body.SerializeAsString();
          break;
        }
        case Answer::Body::kEmpty:
          break;
        case Answer::Body::kMalformed:
          response.body = "OK";  // 4F 4B: wire type 7, never parses
          break;
      }
      // A hang overrides the delay: with `delay_ms` at 500 and `hang` set, the stall is still -1.
      response.stall_before_headers_ms = answer.hang ? -1 : answer.delay_ms;
      response.reset = answer.reset;
    }
  }
  // For a refused request `answer` is still freshly constructed, without hang or reset, so the 404
  // or 400 is what gets recorded.
  received.answered = answer.hang || answer.reset ? 0 : response.status;
  {
    // Recorded before the response is returned, so a client that has its answer finds the request
    // counted, and a hanging request can be waited for too. One lock covers both updates, so the
    // count and the list agree.
    absl::MutexLock lock(&mu_);
    ++count_;
    if (record_) received_.push_back(std::move(received));
  }
  return response;
}

std::string Describe(const Received& received) {
  std::string text = absl::StrCat(received.method, " ", received.target, "\n");
  for (const auto& [name, value] : received.headers) {
    // The bearer token is a secret: only its length is shown.
    if (absl::EqualsIgnoreCase(name, "Authorization")) {
      absl::StrAppend(&text, name, ": (", value.size(), " bytes)\n");
    } else {
      absl::StrAppend(&text, name, ": ", value, "\n");
    }
  }
  // A refused request may be decoded only in part or not at all, so the account ends with the
  // reason.
  if (!received.problem.empty()) {
    absl::StrAppend(&text, "refused: ", received.problem, "\n");
    return text;
  }
  // The payloads are replaced in a copy, since raw bytes would print as escapes and the decoded
  // batches follow anyway.
  orrery_ravelin::LogRequest shown = received.request;
  for (auto& event : *shown.mutable_log_event()) {
    event.set_batch_payload(
        absl::StrCat("(", event.batch_payload().size(), " bytes, below)"));
  }
  std::string printed;
  google::protobuf::TextFormat::PrintToString(shown, &printed);
  absl::StrAppend(&text, printed);
  // ParseStrictly fills the batches in event order, so batch i belongs to event i.
  for (size_t i = 0; i < received.batches.size(); ++i) {
    printed.clear();
    google::protobuf::TextFormat::PrintToString(received.batches[i], &printed);
    absl::StrAppend(&text, "batch of event ", i, ":\n", printed);
  }
  return text;
}

}  // namespace loftmark_backend
