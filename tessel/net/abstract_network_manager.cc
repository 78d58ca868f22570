#include "tessel/net/abstract_network_manager.h"

#include <thread>
#include <utility>

#include "absl/strings/str_cat.h"
#include "tessel/base/logging.h"

namespace tessel {
namespace net {
namespace {

using tessel::base::ReferentPtr;

// Shared by every manager of the process.
std::atomic<uint32_t> request_id_counter{0};

int32_t NextRequestId() {
  for (;;) {
    uint32_t id = request_id_counter.fetch_add(1) + 1;
    if (id != 0) return static_cast<int32_t>(id);
  }
}

// The MINSTD Lehmer generator, modulus 2^31 - 1.
uint32_t Minstd(uint32_t state) {
  return static_cast<uint32_t>(static_cast<uint64_t>(state) * 48271 %
                               2147483647);
}

void Invoke(const ResponseCallback& callback, int32_t id, int32_t type,
            int32_t code) {
  ResponseInfo info;
  info.id = id;
  info.type = type;
  info.code = code;
  callback(std::string(), info);
}

}  // namespace

ActiveRequest::ActiveRequest(int32_t id, const Url& url, ExtraCallback first,
                             ExtraCallback second, ResponseCallback callback,
                             ReferentPtr<RequestTable> table)
    : id_(id),
      url_(url),
      first_extra_(std::move(first)),
      second_extra_(std::move(second)),
      callback_(std::move(callback)),
      completed_(!callback_),
      table_(std::move(table)) {
  table_->live.fetch_add(1);
}

ActiveRequest::~ActiveRequest() {
  // The callback's target goes first, uncalled; the count drops without
  // touching the manager, which may be gone or going.
  callback_ = nullptr;
  table_->live.fetch_sub(1);
}

bool ActiveRequest::CompleteRequest(const RequestResult& result,
                                    std::vector<std::string>* header_lines) {
  if (completed_.exchange(true)) return false;
  if (result.type == 1 && result.code > 400) {
    TESSEL_LOG(WARNING) << "Network error: " << result.code << " for url: "
                        << AbstractNetworkManager::LoggableUrl(url_);
  }
  // This request's entry, if still there, goes; the reference held here
  // keeps the record alive until the callback has run.
  ReferentPtr<ActiveRequest> self(this);
  ReferentPtr<ActiveRequest> entry;
  {
    absl::MutexLock lock(&table_->mu);
    if (table_->manager_alive) {
      auto it = table_->outstanding.find(id_);
      if (it != table_->outstanding.end() && it->second.get() == this) {
        entry = std::move(it->second);
        table_->outstanding.erase(it);
      }
    }
  }
  ResponseInfo info;
  info.id = id_;
  info.type = result.type;
  info.code = result.code;
  info.description = result.description;
  if (header_lines != nullptr && !header_lines->empty()) {
    info.headers = ReferentPtr<SharedHeaders>(
        new (GetAllocator()) SharedHeaders(std::move(*header_lines)));
  }
  std::string body;
  if (!(result.type == 0 && result.code == 1)) body = std::move(response_body_);
  callback_(std::move(body), info);
  return true;
}

AbstractNetworkManager::AbstractNetworkManager()
    : table_(new RequestTable),
      log_requests_("/tessel/net/AbstractNetworkManager/log_requests", "",
                    false),
      simulate_failures_("/tessel/net/AbstractNetworkManager/simulate_failures",
                         "Fail if randf() < simulate_failures.", 0.0) {}

AbstractNetworkManager::~AbstractNetworkManager() {
  absl::flat_hash_map<int32_t, ReferentPtr<ActiveRequest>> left;
  {
    absl::MutexLock lock(&table_->mu);
    if (!table_->outstanding.empty()) {
      TESSEL_LOG(WARNING) << "AbstractNetworkManager destroyed with: "
                          << table_->outstanding.size()
                          << " outstanding requests.";
    }
    table_->manager_alive = false;
    left.swap(table_->outstanding);
  }
  // Nobody is left to complete them: each callback hears of it as a
  // cancellation rather than never.
  for (auto& [id, request] : left)
    request->CompleteRequest({0, 1, ""}, nullptr);
}

std::string AbstractNetworkManager::LoggableUrl(const Url& url) {
  const url::ComponentRange& password = url.canon().ranges().password;
  std::string text = url.GetText();
  if (!password.nonempty() ||
      password.end() > static_cast<int32_t>(text.size())) {
    return text;
  }
  return absl::StrCat(absl::string_view(text).substr(0, password.begin), "***",
                      absl::string_view(text).substr(password.end()));
}

int AbstractNetworkManager::Send(const Url& url, RequestInfo request,
                                 ResponseCallback callback) {
  return StartRequest(url, std::move(request), nullptr, nullptr, std::move(callback),
                      Start::kPlatform);
}

int AbstractNetworkManager::SendWithCallbacks(const Url& url,
                                              RequestInfo request,
                                              ExtraCallback first,
                                              ExtraCallback second,
                                              ResponseCallback callback) {
  return StartRequest(url, std::move(request), std::move(first), std::move(second),
                      std::move(callback), Start::kPlatformWithCallbacks);
}

int AbstractNetworkManager::StartRequest(
    const Url& url, RequestInfo request, ExtraCallback first,
    ExtraCallback second, ResponseCallback callback, Start which) {
  if (log_requests_.Get()) TESSEL_LOG(INFO) << "Fetching: " << LoggableUrl(url);
  const int32_t id = NextRequestId();
  ReferentPtr<ActiveRequest> record(new (GetAllocator()) ActiveRequest(
      id, url, std::move(first), std::move(second), std::move(callback),
      table_));
  enum { kGo, kSimulatedFailure, kRefused } verdict;
  {
    absl::MutexLock lock(&table_->mu);
    uint32_t s1 = Minstd(random_state_);
    uint32_t s2 = Minstd(s1);
    random_state_ = s2;
    double draw = ((static_cast<double>(s2) - 1) * 2147483646.0 +
                   (static_cast<double>(s1) - 1)) /
                  4611686009837453312.0;
    if (simulate_failures_.Get() > draw) {
      verdict = kSimulatedFailure;
    } else if (refuse_) {
      verdict = kRefused;
    } else {
      verdict = kGo;
      table_->outstanding[id] = record;
    }
  }
  if (verdict != kGo) {
    if (!record->callback_) return 0;
    record->completed_.store(true);
    if (verdict == kSimulatedFailure) {
      TESSEL_LOG(INFO) << "Simulating failure of request: " << id;
      Invoke(record->callback_, id, 1, 400);
    } else {
      TESSEL_LOG(INFO) << "Immediately cancelling network request: " << id;
      Invoke(record->callback_, id, 0, 1);
    }
    return 0;
  }
  bool taken = which == Start::kPlatform
                   ? StartPlatformRequest(record, std::move(request))
                   : StartPlatformRequestWithCallbacks(record, std::move(request));
  if (!taken) {
    TESSEL_LOG(INFO) << "Bad client request: " << LoggableUrl(url);
    record->CompleteRequest({0, 2, "Bad client request"}, nullptr);
  }
  return id;
}

ReferentPtr<ActiveRequest> AbstractNetworkManager::TakeActiveRequest(int id) {
  absl::MutexLock lock(&table_->mu);
  auto it = table_->outstanding.find(id);
  if (it == table_->outstanding.end()) return ReferentPtr<ActiveRequest>();
  ReferentPtr<ActiveRequest> request = std::move(it->second);
  table_->outstanding.erase(it);
  return request;
}

bool AbstractNetworkManager::CancelRequest(int id) {
  if (id == 0) return true;
  ReferentPtr<ActiveRequest> request = TakeActiveRequest(id);
  if (!request) return false;
  if (!request->CompleteRequest({0, 1, ""}, nullptr)) return false;
  request->cancelled_.store(true, std::memory_order_release);
  CancelPlatformRequest(request);
  return true;
}

void AbstractNetworkManager::CancelAllRequests() {
  std::vector<int32_t> ids;
  {
    absl::MutexLock lock(&table_->mu);
    refuse_ = true;
    ids.reserve(table_->outstanding.size());
    for (const auto& entry : table_->outstanding) ids.push_back(entry.first);
  }
  for (int32_t id : ids) {
    if (!CancelRequest(id)) {
      TESSEL_LOG(INFO) << "CancelAllRequests() failed to cancel request: "
                       << id;
    }
  }
  CancelAllPlatformRequests();
  while (table_->live.load() != 0) std::this_thread::yield();
}

}  // namespace net
}  // namespace tessel
