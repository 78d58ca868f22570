// The upload client's costs: events per second to the tests' loopback HTTPS
// logging backend (kept-alive TLS), what an export costs up to the moment
// its request is handed to HTTP, and what each event costs on the wire and
// in the store beyond its payload.
//
//   BM_LoopbackOnePerRequest     Export of a 1 KB batch, one event per
//                                request, answered by the backend
//   BM_FloorLoopbackPost/1       floor: the same request's bytes posted
//                                through the same HTTP client, nothing else
//   BM_LoopbackThousandPerRequest
//                                a round: one ForceExport whose answer
//                                closes the gate, 998 exports held by it
//                                (stored, no request), then one ForceExport
//                                that sends those 999 in one request; the
//                                999 are counted
//   BM_FloorLoopbackPost/1000    floor: a request of 1000 such events
//                                (about 1 MB) posted the same way; its
//                                events per second are 1000 per request
//
// The backend of the loopback runs reads every request in full, as it does
// in the tests: it checks the request's shape field by field, parses the
// whole LogRequest and every payload as a CorvaneRecordBatch, and answers
// 200 (400 for anything malformed). It keeps nothing (`record = false`), so
// it neither copies the body nor keeps the decoded messages, and each of its
// threads parses into messages it reuses. The floors go to the same backend
// and pay the same checks.
//
//   BM_ExportToHandOff      LoftmarkTransport::Export of a 1 KB batch, over
//                           an HTTP client that answers 200 at once on the
//                           calling thread (log, store, read, build,
//                           serialize, answer, delete)
//   BM_FloorSerializeEvent  floor: serializing a request that holds one 1 KB
//                           event built in place
//   BM_BytesPerEvent        1000 stored events of 1 KB: counters
//                           wire_overhead (request bytes per event beyond the
//                           payload) and stored_overhead (heap bytes per
//                           stored event beyond the payload), each beside its
//                           floor (the framing a payload in a repeated field
//                           needs at least, and the heap block of a bare
//                           copy of the payload)
#include <malloc.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "benchmark/benchmark.h"
#include "metricsrecorder/loftmark_transport.h"
#include "proto/corvane_records.pb.h"
#include "ravelin/cplusplus/http_client.h"
#include "ravelin/cplusplus/loftmark_logger.h"
#include "ravelin/cplusplus/portable_loftmark_uploader.h"
#include "ravelin/cplusplus/store/in_memory_log_store.h"
#include "ravelin/cplusplus/tessel_http_client.h"
#include "tests/loftmark_backend/loftmark_backend.h"

namespace {

using orrery::games::metricsrecorder::ExportOptions;
using orrery::games::metricsrecorder::LoftmarkTransport;

constexpr size_t kPayload = 1024;

// A 1 KB serialized record batch (the backend reads every payload as one).
std::string Batch() {
  orrery_corvane::CorvaneRecordBatch batch;
  batch.mutable_session_info()->set_session_id(std::string(kPayload - 6, 's'));
  std::string bytes = batch.SerializeAsString();
  return bytes;
}

// Answers every request 200 with no wait, before the send returns; keeps
// the size of the last body.
class AnsweringClient : public orrery_ravelin::HttpClient {
 public:
  explicit AnsweringClient(size_t* last_body) : last_body_(last_body) {}
  CancelHandle SendPostHttpRequestAsync(std::string url, std::string body,
                                        orrery_ravelin::HeaderMap headers,
                                        DoneCallback done) override {
    *last_body_ = body.size();
    HttpResponse response;
    response.code = 200;
    response.body = std::string("\x08\x00", 2);
    done(std::move(response));
    return [] {};
  }

 private:
  size_t* last_body_;
};

orrery_ravelin::LogStore* Store(const std::string& name, int32_t batch) {
  orrery_ravelin::LogStoreConfig config;
  config.log_context.set_account_name(name);
  config.log_context.set_log_source(
      orrery_ravelin::LogSourceEnum::CORVANE_RECORDER);
  config.log_context.mutable_client_info()->set_client_type(
      orrery_ravelin::ClientInfo::CORVANE);
  config.max_batch_size = batch;
  return *orrery_ravelin::GetLogStore(config);
}

std::unique_ptr<LoftmarkTransport> Transport(orrery_ravelin::LogStore* store,
                                             size_t* last_body) {
  return std::make_unique<LoftmarkTransport>(
      store, std::make_unique<orrery_ravelin::LoftmarkLogger>(store),
      [last_body](LoftmarkTransport::TokenProvider tokens) {
        return std::make_unique<orrery_ravelin::PortableLoftmarkUploader>(
            std::make_unique<AnsweringClient>(last_body), std::move(tokens),
            "https://backend.test/log?fastpath=true");
      });
}

void BM_ExportToHandOff(benchmark::State& state) {
  size_t last_body = 0;
  std::unique_ptr<LoftmarkTransport> transport =
      Transport(Store("hand-off", 1000), &last_body);
  transport->SetAuthToken("token-of-a-typical-length-0123456789abcdef");
  const std::string batch = Batch();
  ExportOptions options;
  options.experiment_tokens = {"experiment-token"};
  options.quibbet_cookie = "cookie";
  for (auto _ : state) {
    benchmark::DoNotOptimize(transport->Export(batch, options));
  }
  state.counters["request_bytes"] = static_cast<double>(last_body);
}
BENCHMARK(BM_ExportToHandOff)->Unit(benchmark::kMicrosecond);

void BM_FloorSerializeEvent(benchmark::State& state) {
  const std::string batch = Batch();
  for (auto _ : state) {
    orrery_ravelin::LogRequest request;
    request.add_log_event()->set_batch_payload(batch);
    std::string body;
    request.SerializeToString(&body);
    benchmark::DoNotOptimize(body);
  }
}
BENCHMARK(BM_FloorSerializeEvent)->Unit(benchmark::kMicrosecond);

size_t HeapInUse() { return mallinfo2().uordblks; }

void BM_BytesPerEvent(benchmark::State& state) {
  constexpr int kEvents = 1000;
  size_t last_body = 0;
  double wire = 0, stored = 0, stored_floor = 0;
  int round = 0;
  for (auto _ : state) {
    orrery_ravelin::LogStore* store =
        Store(absl::StrCat("bytes ", round++), kEvents);
    std::unique_ptr<LoftmarkTransport> transport = Transport(store, &last_body);
    orrery_ravelin::LoftmarkLogger logger(store);
    const std::string batch = Batch();
    const size_t before = HeapInUse();
    for (int i = 0; i < kEvents - 1; ++i) {
      benchmark::DoNotOptimize(logger.LogBytes(batch));
    }
    const size_t after = HeapInUse();
    stored = (static_cast<double>(after - before) / (kEvents - 1)) - kPayload;
    {
      std::vector<std::string> copies;
      copies.reserve(kEvents);
      const size_t s0 = HeapInUse();
      for (int i = 0; i < kEvents; ++i) copies.push_back(batch);
      stored_floor = static_cast<double>(HeapInUse() - s0) / kEvents - kPayload;
      benchmark::DoNotOptimize(copies.data());
    }
    // The last event goes in through an export, which sends all 1000.
    benchmark::DoNotOptimize(transport->ForceExport(batch, {}));
    wire = static_cast<double>(last_body) / kEvents - kPayload;
  }
  state.counters["wire_overhead"] = wire;
  // A payload inside an event inside field 3: two tags and two lengths.
  state.counters["wire_floor"] = 6;
  state.counters["stored_overhead"] = stored;
  state.counters["stored_floor"] = stored_floor;
}
BENCHMARK(BM_BytesPerEvent)->Iterations(3)->Unit(benchmark::kMillisecond);

loftmark_backend::Backend& LoopbackBackend() {
  static loftmark_backend::Backend* backend = [] {
    loftmark_backend::Options options;
    options.record = false;
    return loftmark_backend::Backend::Start(options).release();
  }();
  return *backend;
}

std::unique_ptr<LoftmarkTransport> LoopbackTransport(const std::string& name) {
  orrery_ravelin::cplusplus::proto::LogContext context;
  context.set_account_name(name);
  context.set_log_source(orrery_ravelin::LogSourceEnum::CORVANE_RECORDER);
  return *LoftmarkTransport::Create(context, LoopbackBackend().EndpointUrl());
}

void BM_LoopbackOnePerRequest(benchmark::State& state) {
  std::unique_ptr<LoftmarkTransport> transport = LoopbackTransport("one");
  const std::string batch = Batch();
  for (auto _ : state) {
    if (!transport->Export(batch, {}).ok()) state.SkipWithError("export");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoopbackOnePerRequest)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void BM_FloorLoopbackPost(benchmark::State& state) {
  orrery_ravelin::TesselHttpClient client;
  const std::string url = LoopbackBackend().EndpointUrl();
  const int64_t events = state.range(0);
  orrery_ravelin::LogRequest request;
  request.mutable_client_info();
  request.set_log_source(orrery_ravelin::LogSourceEnum::CORVANE_RECORDER);
  const std::string batch = Batch();
  for (int64_t i = 0; i < events; ++i) {
    orrery_ravelin::LogEvent* event = request.add_log_event();
    event->set_event_time_ms(1);
    event->set_batch_payload(batch);
  }
  request.set_request_time_ms(1);
  request.set_quibbet_cookie("");
  const std::string serialized = request.SerializeAsString();
  for (auto _ : state) {
    // A fresh copy each time, as every export serializes a body of its own
    // (made outside the timing).
    state.PauseTiming();
    std::string body = serialized;
    state.ResumeTiming();
    absl::Mutex mu;
    bool done = false;
    client.SendPostHttpRequestAsync(
        url, std::move(body), {},
        [&](absl::StatusOr<orrery_ravelin::HttpClient::HttpResponse>) {
          absl::MutexLock lock(&mu);
          done = true;
        });
    absl::MutexLock lock(&mu);
    mu.Await(absl::Condition(&done));
  }
  state.SetItemsProcessed(state.iterations() * events);
}
BENCHMARK(BM_FloorLoopbackPost)
    ->Arg(1)
    ->Arg(1000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void BM_LoopbackThousandPerRequest(benchmark::State& state) {
  std::unique_ptr<LoftmarkTransport> transport = LoopbackTransport("thousand");
  const std::string batch = Batch();
  for (auto _ : state) {
    LoopbackBackend().Enqueue(loftmark_backend::Answer::Wait(3600 * 1000));
    // The first export opens the round and closes the gate for an hour.
    (void)transport->ForceExport(batch, {});
    for (int i = 0; i < 998; ++i) (void)transport->Export(batch, {});
    if (!transport->ForceExport(batch, {}).ok()) state.SkipWithError("export");
  }
  // 999 events per round went out in the 1000-event request.
  state.SetItemsProcessed(state.iterations() * 999);
}
BENCHMARK(BM_LoopbackThousandPerRequest)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
