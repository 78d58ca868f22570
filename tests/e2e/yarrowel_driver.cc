// End-to-end driver: loads libyarrowel.so like a host does and plays one
// scenario against it.
//
//   yarrowel_driver <path to libyarrowel.so> <scenario>
//
// The recorder is process-wide, so every scenario runs in a process of its
// own. What the exports return is printed on standard output as lines
// "= <label> <value>", in call order and so in order with the batches that
// the debug transport prints on the same stream; the test that spawns the
// driver compares both streams with what the library must produce.
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/driver.h"
#include "tests/e2e/wire.h"
#include "yarrowel.h"

namespace {

using yarrowel_e2e::Wire;

// Y(add_instant_event)(30005) calls the library's export of that name.
#define Y(name) EXPORTED(name)

void Print(const std::string& label, bool value) {
  std::cout << "= " << label << " " << (value ? "true" : "false") << "\n";
}
void Print(const std::string& label, int64_t value) {
  std::cout << "= " << label << " " << value << "\n";
}
void PrintBytes(const std::string& label, const unsigned char* data,
                size_t size) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < size; ++i) {
    hex.push_back(kHex[data[i] >> 4]);
    hex.push_back(kHex[data[i] & 15]);
  }
  std::cout << "= " << label << " " << (hex.empty() ? "-" : hex) << "\n";
}
// Flushes the driver's own results before the library logs anything more.
void Sync() { std::cout.flush(); }

const char kGarbage[] = "\xff\xff\xff";  // an unterminated varint tag
constexpr int32_t kGarbageSize = 3;

// Messages the scenarios send.
Wire OsInvariants() {
  Wire os;
  os.Bytes(1, "10.0.22631").Bytes(2, "22631");
  return os;
}

Wire Invariants(const std::string& windows_id,
                const std::vector<std::string>& static_flags) {
  // Fields in ascending number order, as the library serializes them, so
  // that what a getter returns can be compared byte for byte.
  Wire flags;
  for (const std::string& name : static_flags) flags.Bytes(1, name);
  Wire invariants;
  invariants.Msg(1, OsInvariants());
  if (!static_flags.empty()) invariants.Msg(13, flags);
  invariants.Bytes(16, windows_id);
  return invariants;
}

Wire GlobalStateWithGames(const std::vector<std::string>& packages) {
  Wire live;
  for (const std::string& package : packages) {
    Wire game;
    game.Bytes(1, "session-" + package).Bytes(2, package).Int(3, 60);
    live.Msg(1, game);
  }
  Wire state;
  state.Msg(1, live).Int(3, 120);
  return state;
}

Wire PackageDetails(const std::string& name) {
  Wire package;
  package.Bytes(1, name);
  Wire details;
  details.Msg(5, package);
  return details;
}

// A KLL sketch state holding the single value `value`.
Wire KllSketchOfOne(int64_t value) {
  Wire compactor;
  compactor.Bytes(1, Wire::VarintBytes(static_cast<uint64_t>(value)));
  Wire kll;
  kll.Int(1, 200)
      .Int(2, 1000)
      .Bytes(3, Wire::VarintBytes(static_cast<uint64_t>(value)))
      .Bytes(4, Wire::VarintBytes(static_cast<uint64_t>(value)))
      .Msg(5, compactor);
  Wire state;
  state.Int(1, 113).Int(2, 1).Int(4, 4).Msg(113, kll);
  return state;
}

Wire StatisticsDetails(bool with_mean, bool with_sketch, const Wire& sketch) {
  Wire statistics;
  statistics.Int(1, 1);
  if (with_mean) statistics.Double(2, 42.0);
  statistics.Double(3, 0.0);
  if (with_sketch) statistics.Msg(4, sketch);
  Wire details;
  details.Msg(16, statistics);
  return details;
}

// ---- Scenarios ----

// One event before any initialisation, then the refused initialisation, the
// final batch and an event after shutdown.
void Fallback() {
  Y(add_instant_event)(30005);
  Sync();
  Print("initialize_recorder", Y(initialize_recorder)(1518, nullptr, 0));
  Y(shutdown_recorder)();
  Y(add_instant_event)(30006);
  Print("after_shutdown", true);
}

// Only the first use, for the registry cases. No shutdown: a recorder built
// from the registry's log source uploads rather than prints.
void FirstUse() { Y(add_instant_event)(30005); }

void Initialize() {
  Wire client_info;
  client_info.Bytes(1, "build-77");
  Print("invalid_log_source",
        Y(initialize_recorder)(42, client_info.data(), client_info.size()));
  Sync();
  Print("garbage_client_info",
        Y(initialize_recorder)(2003, kGarbage, kGarbageSize));
  Sync();
  Print("negative_length",
        Y(initialize_recorder)(2003, client_info.data(), -1));
  Sync();
  Print("null_with_length", Y(initialize_recorder)(2003, nullptr, 4));
  Sync();
  Print("valid",
        Y(initialize_recorder)(2003, client_info.data(), client_info.size()));
  Sync();
  Print("second", Y(initialize_recorder)(1518, nullptr, 0));
  Sync();
  // Exports after a successful initialisation never take the fallback.
  Y(add_instant_event)(30005);
  Print("done", true);
}

void InitializeEmpty() {
  Print("null_empty", Y(initialize_recorder)(1518, nullptr, 0));
}

void Overwrite() {
  Y(add_instant_event)(30005);
  Sync();
  Print("overwrite_null", Y(overwrite_recorder)(nullptr));
  Sync();
  Print("initialize_after_overwrite", Y(initialize_recorder)(1649, nullptr, 0));
  Sync();
  Print("initialize_again", Y(initialize_recorder)(1649, nullptr, 0));
}

// Serialized arguments that must be refused (or, for the serialized_details
// forms, recorded without details). Nothing here may build the recorder
// until the first export that reaches it.
void Malformed() {
  Print("merge_global_state", Y(merge_global_state)(kGarbage, kGarbageSize));
  Print("merge_global_state_negative", Y(merge_global_state)("", -5));
  Print("merge_session_invariants",
        Y(merge_session_invariants)(kGarbage, kGarbageSize));
  Print("merge_summarized_metric",
        Y(merge_summarized_metric)(30400, kGarbage, kGarbageSize));
  Print("merge_summarized_metric_null",
        Y(merge_summarized_metric)(30400, nullptr, 8));
  Print("add_instant_event_for_account",
        Y(add_instant_event_for_account)(0, 30005, kGarbage, kGarbageSize));
  Print("increment_high_frequency_descriptor_event_for_account",
        Y(increment_high_frequency_descriptor_event_for_account)(
            0, 30005, 1, 1, kGarbage, kGarbageSize));
  Print("increment_histogram_metric_for_account",
        Y(increment_histogram_metric_for_account)(0, 10008, 1, kGarbage,
                                                  kGarbageSize));
  Print("increment_summarized_metric_for_account",
        Y(increment_summarized_metric_for_account)(0, 30400, 1, kGarbage,
                                                   kGarbageSize));
  Print("merge_summarized_metric_for_account",
        Y(merge_summarized_metric_for_account)(0, 30400, kGarbage, -1));
  Wire bad_sketch;  // a kll_sketch without its required fields
  Wire details = StatisticsDetails(true, true, bad_sketch);
  Print("merge_summarized_metric_incomplete_sketch",
        Y(merge_summarized_metric)(30400, details.data(), details.size()));
  Sync();
  // The first export that reaches the recorder.
  Y(add_instant_event_with_serialized_details)(30010, kGarbage, kGarbageSize);
  Sync();
  Y(add_instant_event_with_descriptor_and_serialized_details)
  (30011, 5, kGarbage, -2);
  Y(add_instant_event_with_metric_and_serialized_details)(30012, 6, nullptr, 3);
  Y(increment_histogram_metric_with_serialized_details)
  (10008, 7, kGarbage, kGarbageSize);
  Y(increment_summarized_metric_with_serialized_details)
  (30400, 8, kGarbage, kGarbageSize);
  Sync();
  Print("start_new_session_overwrite_invariants",
        Y(start_new_session_overwrite_invariants)(kGarbage, kGarbageSize));
  Sync();
  Y(shutdown_recorder)();
}

void Tokens() {
  Y(add_instant_event)(30005);
  Y(set_experiment_token)("alpha", 5);
  Y(set_keyed_experiment_token)(7, "be\0ta", 5);  // exactly these 5 bytes
  Y(set_keyed_experiment_token)(8, "ignored", -1);
  Y(set_keyed_experiment_token)(9, nullptr, 3);
  Y(set_keyed_experiment_token)(10, "gamma", 5);
  Y(clear_keyed_experiment_token)(10);
  Y(clear_keyed_experiment_token)(11);  // absent: nothing happens
  Y(set_experiment_token)("ignored", -4);
  Y(set_experiment_token)(nullptr, 2);
  Y(set_quibbet_cookie)("cookie-1");
  Y(set_oauth_token)("oauth-secret");
  Y(add_test_code)(99);
  Y(add_instant_event)(30006);
  Y(clear_experiment_token)();  // exports 30006 with both tokens
  Y(add_instant_event)(30007);
  Y(shutdown_recorder)();
}

// An allocation that fails inside an export: a token of almost 2 GiB (its
// bytes are one reserved, never touched mapping) while the address space is
// limited to what the process already uses plus a margin. The copy throws
// std::bad_alloc, which must end as a log line; the library goes on working.
void ExceptionBarrier() {
  Y(add_instant_event)(30005);  // the recorder and its threads exist now
  Sync();
  constexpr int32_t kHugeLength = 0x7ff00000;
  void* huge = mmap(nullptr, static_cast<size_t>(kHugeLength), PROT_READ,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (huge == MAP_FAILED) {
    std::fprintf(stderr, "driver: cannot reserve the token\n");
    std::exit(3);
  }
  size_t pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%zu", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  if (pages == 0) {
    std::fprintf(stderr, "driver: cannot read the address space size\n");
    std::exit(3);
  }
  struct rlimit previous;
  getrlimit(RLIMIT_AS, &previous);
  struct rlimit limited = previous;
  limited.rlim_cur =
      pages * static_cast<size_t>(sysconf(_SC_PAGESIZE)) + (size_t{256} << 20);
  if (previous.rlim_max != RLIM_INFINITY &&
      limited.rlim_cur > previous.rlim_max) {
    limited.rlim_cur = previous.rlim_max;  // already tighter than needed
  }
  if (setrlimit(RLIMIT_AS, &limited) != 0) {
    std::fprintf(stderr, "driver: cannot limit the address space\n");
    std::exit(3);
  }
  Y(set_experiment_token)(static_cast<const char*>(huge), kHugeLength);
  setrlimit(RLIMIT_AS, &previous);
  munmap(huge, static_cast<size_t>(kHugeLength));
  Print("survived", true);
  Sync();
  Y(add_instant_event)(30006);
  Y(shutdown_recorder)();
}

void EmptyCookie() {
  Y(set_quibbet_cookie)(nullptr);
  Y(shutdown_recorder)();
}

void Getters() {
  Print("invariants_size_fresh", Y(get_session_invariants)(nullptr, 0));
  Print("global_state_size_fresh", Y(get_global_state)(nullptr, 0));
  Sync();

  Wire invariants = Invariants("machine-1", {"flag_a", "flag_b"});
  Print("merge_session_invariants",
        Y(merge_session_invariants)(invariants.data(), invariants.size()));
  Wire state = GlobalStateWithGames({"com.example.one"});
  Print("merge_global_state",
        Y(merge_global_state)(state.data(), state.size()));
  Sync();

  for (int round = 0; round < 2; ++round) {
    const bool global = round == 1;
    const std::string name = global ? "global_state" : "invariants";
    auto get = global ? Y(get_global_state) : Y(get_session_invariants);
    const int64_t size = get(nullptr, 0);
    Print(name + "_size", size);
    Sync();
    std::vector<unsigned char> buffer(static_cast<size_t>(size) + 4, 0xAA);
    Print(name + "_short", get(buffer.data(), size - 1));
    PrintBytes(name + "_short_bytes", buffer.data(), buffer.size());
    Sync();
    Print(name + "_negative", get(buffer.data(), -1));
    Sync();
    Print(name + "_exact", get(buffer.data(), size));
    PrintBytes(name + "_exact_bytes", buffer.data(), buffer.size());
    Sync();
  }
  PrintBytes("sent_invariants",
             reinterpret_cast<const unsigned char*>(invariants.data()),
             invariants.size());
  PrintBytes("sent_global_state",
             reinterpret_cast<const unsigned char*>(state.data()),
             state.size());

  char text[4] = {'x', 'x', 'x', 'x'};
  Y(get_last_batch_debug_string)(text, 0);
  PrintBytes("debug_string_0", reinterpret_cast<unsigned char*>(text), 4);
  Y(get_last_batch_debug_string)(text, 1);
  PrintBytes("debug_string_1", reinterpret_cast<unsigned char*>(text), 4);
  Y(get_last_batch_debug_string)(nullptr, 4);
  Y(get_last_batch_debug_string)(text, -3);
  PrintBytes("debug_string_negative", reinterpret_cast<unsigned char*>(text),
             4);
}

// While the getters measure and copy, other threads keep changing the
// invariants; every successful copy must be a whole serialization of one
// state (here: its length matches and it starts with the windows id field).
void GettersUnderChange() {
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < 300; ++i) {
        // Ids of different lengths, so the serialized size keeps changing.
        Wire invariants =
            Invariants(std::string(1 + (i * 7 + t) % 40, 'm'), {});
        Y(merge_session_invariants)(invariants.data(), invariants.size());
      }
    });
  }
  Wire os_field;
  os_field.Msg(1, OsInvariants());
  const std::string& os_bytes = os_field.str();
  int64_t copies = 0;
  int64_t bad = 0;
  for (int i = 0; i < 2000; ++i) {
    std::vector<unsigned char> buffer(80, 0xAA);
    const int64_t size = Y(get_session_invariants)(buffer.data(), 64);
    if (size <= 0 || size > 64) continue;
    ++copies;
    // A whole serialization: the os field, then field 16 (tag 0x82 0x01),
    // its length and that many 'm's, ending exactly at the returned size,
    // with nothing written beyond it.
    const size_t n = os_bytes.size();
    bool whole = std::memcmp(buffer.data(), os_bytes.data(), n) == 0 &&
                 buffer[n] == 0x82 && buffer[n + 1] == 0x01 &&
                 static_cast<int64_t>(n + 3 + buffer[n + 2]) == size &&
                 buffer[static_cast<size_t>(size)] == 0xAA;
    for (size_t j = n + 3; whole && j < static_cast<size_t>(size); ++j) {
      whole = buffer[j] == 'm';
    }
    if (!whole) ++bad;
  }
  for (std::thread& writer : writers) writer.join();
  Print("copies_seen", copies > 0);
  Print("bad_copies", bad);
}

void Sessions() {
  Y(add_instant_event)(30005);
  Y(start_new_session)();  // batch 1: the first session
  Wire invariants = Invariants("machine-1", {"flag_a", "flag_b", "flag_c"});
  Print("merge_1",
        Y(merge_session_invariants)(invariants.data(), invariants.size()));
  Wire fewer = Invariants("machine-1", {"flag_d", "flag_e"});
  Print("merge_2", Y(merge_session_invariants)(fewer.data(), fewer.size()));
  Y(add_instant_event)(30006);
  Y(start_new_session)();  // batch 2: second session, invariants kept
  Y(add_instant_event)(30007);
  Wire other = Invariants("machine-2", {});
  Print("overwrite",
        Y(start_new_session_overwrite_invariants)(other.data(), other.size()));
  // batch 3: third session with machine-1 invariants.
  Y(add_instant_event)(30008);
  Wire state = GlobalStateWithGames(
      {"com.example.one", "com.example.two", "com.example.three"});
  Print("global_1", Y(merge_global_state)(state.data(), state.size()));
  Wire replaced = GlobalStateWithGames({"com.example.four"});
  Print("global_2", Y(merge_global_state)(replaced.data(), replaced.size()));
  Y(shutdown_recorder)();  // batch 4: fourth session with machine-2 invariants
}

void Instants() {
  Wire details;
  details.Int(1, 7);  // event_descriptor 7 in the host's details
  Y(add_instant_event)(30001);
  Y(add_instant_event_with_descriptor)(30002, 5);
  Y(add_instant_event_with_metric)(30003, -9);
  Y(add_instant_event_with_serialized_details)
  (30004, details.data(), details.size());
  Y(add_instant_event_with_descriptor_and_serialized_details)
  (30005, 5, details.data(), details.size());
  Y(add_instant_event_with_metric_and_serialized_details)
  (30006, 11, nullptr, 0);
  Y(add_instant_event_with_package_name)(30007, nullptr);
  Y(add_instant_event_with_package_details)
  (30008, "com.example.game", "1.2.3", 123);
  Y(add_instant_event_with_descriptor_and_package_name)
  (30009, 3, "com.example.game");
  Y(add_instant_event_with_descriptor_and_package_details)
  (30010, 4, "p", nullptr, -1);
  Y(add_instant_event_with_metric_and_package_name)(30011, 12, "q");
  Y(add_instant_event_with_metric_and_package_details)(30012, 13, "r", "9", 0);
  Y(increment_high_frequency_event)(30013);
  Y(increment_high_frequency_event_step)(30013, 1);
  Y(increment_high_frequency_event_step)(30014, 0);
  Y(increment_high_frequency_descriptor_event)(30015, 2);
  Y(increment_high_frequency_descriptor_event_step)(30015, 2, 4);
  Y(shutdown_recorder)();
}

void Histograms() {
  Y(increment_histogram_metric)(10008, 35);
  Y(increment_histogram_metric)(10008, 35);
  Y(increment_histogram_metric)(10008, 151);
  Sync();
  Y(increment_histogram_metric)(10008, -1);
  Y(increment_histogram_metric)(12345, 5);
  Sync();
  Y(increment_histogram_metric_with_package_name)
  (10001, 99, "com.example.game");
  Y(increment_histogram_metric_with_package_details)
  (10005, 16999, "com.example.game", "2.0", 20);
  Wire details = PackageDetails("com.example.other");
  Y(increment_histogram_metric_with_serialized_details)
  (10006, 150000, details.data(), details.size());
  Y(shutdown_recorder)();
}

void Summaries() {
  for (int64_t v : {10, 20, 30}) Y(increment_summarized_metric)(30400, v);
  Wire details = PackageDetails("com.example.game");
  Y(increment_summarized_metric_with_serialized_details)
  (30401, 5, details.data(), details.size());
  Sync();
  Wire no_mean = StatisticsDetails(false, false, Wire());
  Print("merge_missing_mean",
        Y(merge_summarized_metric)(30402, no_mean.data(), no_mean.size()));
  Print("merge_missing_statistics",
        Y(merge_summarized_metric)(30402, nullptr, 0));
  Sync();
  Wire valid = StatisticsDetails(true, true, KllSketchOfOne(42));
  Print("merge_valid",
        Y(merge_summarized_metric)(30403, valid.data(), valid.size()));
  Sync();
  Y(shutdown_recorder)();
}

void Durations() {
  Print("start_a", Y(start_duration_event)(30005));
  Print("start_b", Y(start_duration_event)(30006));
  Print("end_a", Y(end_duration_event)(0));
  Print("end_a_again", Y(end_duration_event)(0));
  Print("cancel_b", Y(cancel_duration_event)(1));
  Print("cancel_b_again", Y(cancel_duration_event)(1));
  Print("end_unknown", Y(end_duration_event)(77));
  Print("start_histogram", Y(start_duration_event)(10008));
  Print("end_histogram", Y(end_duration_event)(2));
  Print("start_open", Y(start_duration_event)(30009));
  Y(add_duration_event)(30007, 250);
  Sync();
  Y(add_duration_event)(30008, -1500);
  Sync();
  Y(shutdown_recorder)();
}

void Accounts() {
  Print("add_account_0", static_cast<int64_t>(Y(add_account)()));
  Print("add_account_1", static_cast<int64_t>(Y(add_account)()));
  Print("instant", Y(add_instant_event_for_account)(0, 30005, nullptr, 0));
  Print("high_frequency",
        Y(increment_high_frequency_event_for_account)(0, 30006, 3));
  Print("descriptor", Y(increment_high_frequency_descriptor_event_for_account)(
                          0, 30007, 4, 2, nullptr, 0));
  Print("histogram",
        Y(increment_histogram_metric_for_account)(0, 10008, 35, nullptr, 0));
  Print("summarized",
        Y(increment_summarized_metric_for_account)(0, 30400, 7, nullptr, 0));
  Print("duration", Y(add_duration_event_for_account)(0, 30008, 100));
  Sync();
  Print("unknown_instant",
        Y(add_instant_event_for_account)(99, 30005, nullptr, 0));
  Sync();
  Print("unknown_histogram",
        Y(increment_histogram_metric_for_account)(99, 10008, 1, nullptr, 0));
  Sync();
  Print("refused_histogram",
        Y(increment_histogram_metric_for_account)(0, 12345, 1, nullptr, 0));
  Sync();
  Print("access_token", Y(set_access_token_for_account)(0, "account-secret"));
  Sync();
  Print("access_token_unknown", Y(set_access_token_for_account)(99, "x"));
  Sync();
  Print("remove_0", Y(remove_account)(0));  // prints the account's batch
  Sync();
  Print("remove_0_again", Y(remove_account)(0));
  Sync();
  Print("remove_42", Y(remove_account)(42));
  Sync();
  Print("instant_removed",
        Y(add_instant_event_for_account)(0, 30005, nullptr, 0));
  Sync();
  Print("remove_1", Y(remove_account)(1));  // empty queue
  Sync();
  Y(add_instant_event)(30009);
  Y(shutdown_recorder)();
}

void RateLimit() {
  for (int i = 0; i < 31; ++i) Y(add_instant_event)(30005);
  Y(start_new_session)();  // batch 1: 30 of 30005; the drop is counted
  Y(shutdown_recorder)();  // batch 2: the rate-limit record
}

// Threads race for the first use and then record at once; nothing is lost.
void Threads() {
  constexpr int kThreads = 16;
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &ready] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) {
      }
      for (int i = 0; i < 1000; ++i) {
        Y(increment_high_frequency_event)(30005);
        if (i % 20 == 0) Y(increment_high_frequency_descriptor_event)(30006, t);
        if (i % 50 == 0) Y(add_instant_event)(30100 + t);
        if (i % 100 == 0) Y(increment_summarized_metric)(30400, i);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  Y(shutdown_recorder)();
}

}  // namespace

// ---- Upload scenarios: the library posts to the build's loopback logging
// backend, which the test runs ----

Wire UploadClientInfo() {
  Wire client_info;
  client_info.Bytes(1, "build-e2e").Int(2, 3);
  return client_info;
}

bool InitializeForUpload() {
  const Wire info = UploadClientInfo();
  return Y(initialize_recorder)(1518, info.data(),
                                static_cast<int32_t>(info.size()));
}

// Events, an access token, an experiment token, a cookie and a test code,
// then the final batch.
void Upload() {
  Print("initialize", InitializeForUpload());
  Y(set_oauth_token)("host-token");
  Y(set_experiment_token)("exp-token", 9);
  Y(set_quibbet_cookie)("e2e-cookie");
  Y(add_test_code)(77);
  Y(add_instant_event)(30005);
  Y(shutdown_recorder)();
}

// The final export's token is refused: the retry goes without it.
void UploadRefusedToken() {
  Print("initialize", InitializeForUpload());
  Y(set_oauth_token)("refused-token");
  Y(add_instant_event)(30005);
  Y(shutdown_recorder)();
}

// New sessions export what is queued; the backend's wait holds the second
// one back until the final, forced export.
void UploadGate() {
  Print("initialize", InitializeForUpload());
  Y(add_instant_event)(30005);
  Y(start_new_session)();
  Y(add_instant_event)(30006);
  Y(start_new_session)();
  Y(shutdown_recorder)();
}

// An account's queue goes out with the account's own token.
void UploadAccount() {
  Print("initialize", InitializeForUpload());
  Y(set_oauth_token)("host-token");
  const uint32_t account = Y(add_account)();
  Print("token", Y(set_access_token_for_account)(account, "account-token"));
  Print("event", Y(add_instant_event_for_account)(account, 30005, nullptr, 0));
  Print("removed", Y(remove_account)(account));
  Y(shutdown_recorder)();
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <libyarrowel.so> <scenario>\n", argv[0]);
    return 2;
  }
  if (!e2e_exports::Open(argv[1])) return 2;
  const std::map<std::string, std::function<void()>> scenarios = {
      {"fallback", Fallback},
      {"first_use", FirstUse},
      {"initialize", Initialize},
      {"initialize_empty", InitializeEmpty},
      {"overwrite", Overwrite},
      {"malformed", Malformed},
      {"tokens", Tokens},
      {"empty_cookie", EmptyCookie},
      {"getters", Getters},
      {"getters_under_change", GettersUnderChange},
      {"sessions", Sessions},
      {"instants", Instants},
      {"histograms", Histograms},
      {"summaries", Summaries},
      {"durations", Durations},
      {"accounts", Accounts},
      {"rate_limit", RateLimit},
      {"threads", Threads},
      {"exception_barrier", ExceptionBarrier},
      {"upload", Upload},
      {"upload_refused_token", UploadRefusedToken},
      {"upload_gate", UploadGate},
      {"upload_account", UploadAccount},
  };
  return e2e_exports::RunScenario(scenarios, argv[2]);
}
