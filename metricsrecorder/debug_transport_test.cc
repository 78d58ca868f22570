/*
 * Runs the transport over batches with known contents and compares both the captured standard
 * output and the returned status with exact expectations. ExportAndCapture wraps a single call in
 * a capture; the table test feeds it combinations of options and bytes, each through Export and
 * ForceExport. The last test makes its own capture around several threads that share one
 * transport, then cuts the combined output back into whole pieces. Standard output is captured
 * process-wide, so a capture has to be finished before the next one starts.
 */
#include "metricsrecorder/debug_transport.h"

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gtest/gtest.h"
#include "proto/corvane_records.pb.h"

namespace orrery {
namespace games {
namespace metricsrecorder {
namespace {

using orrery_corvane::CorvaneRecordBatch;
using Transport = DebugTransport<CorvaneRecordBatch>;

// What one call left behind: everything it printed, and the status it returned.
struct Output {
  std::string text;
  absl::Status status;
};

// Makes a fresh transport for each call and goes through the interface reference, so the virtual
// overrides are what gets tested. The transport does not flush, so the text may still sit in the
// stdio buffer when the call returns; it is flushed before the capture is read.
Output ExportAndCapture(bool force, absl::string_view bytes,
                        ExportOptions options) {
  Transport transport;
  TransportInterface& interface = transport;
  testing::internal::CaptureStdout();
  absl::Status status = force ? interface.ForceExport(bytes, std::move(options))
                              : interface.Export(bytes, std::move(options));
  std::fflush(stdout);
  return {testing::internal::GetCapturedStdout(), status};
}

// The field values here and the text in kSampleText describe the same batch, so a change to one
// needs the same change in the other. The negative descriptor covers a signed value.
CorvaneRecordBatch SampleBatch() {
  CorvaneRecordBatch batch;
  orrery_corvane::Record* record = batch.add_records();
  record->set_event_code(7);
  record->mutable_client_timing_info()
      ->mutable_instant_timing()
      ->set_client_time_usec(1700000000000001);
  record->mutable_event_details()->set_event_descriptor(-4);
  batch.mutable_session_info()->set_session_id(
      "abcdefghijklmnopqrstuvwxyzabcdefghij");
  batch.mutable_session_info()->set_client_start_time_usec(1699999999000000);
  return batch;
}

// The batch above in the library's multi-line text format.
constexpr char kSampleText[] =
    "records {\n"
    "  event_code: 7\n"
    "  client_timing_info {\n"
    "    instant_timing {\n"
    "      client_time_usec: 1700000000000001\n"
    "    }\n"
    "  }\n"
    "  event_details {\n"
    "    event_descriptor: -4\n"
    "  }\n"
    "}\n"
    "session_info {\n"
    "  session_id: \"abcdefghijklmnopqrstuvwxyzabcdefghij\"\n"
    "  client_start_time_usec: 1699999999000000\n"
    "}\n";

// Passing std::nullopt as the cookie leaves its line out, while "" engages an empty cookie and
// still prints the line.
ExportOptions Options(std::vector<std::string> tokens, std::vector<int64_t> ids,
                      std::optional<std::string> cookie,
                      absl::flat_hash_set<int64_t> test_codes = {}) {
  ExportOptions options;
  options.experiment_tokens = std::move(tokens);
  options.extra_experiment_ids = std::move(ids);
  options.quibbet_cookie = std::move(cookie);
  options.test_codes = std::move(test_codes);
  return options;
}

TEST(DebugTransportTest, PrintsOptionsAndTheBatch) {
  const std::string sample = SampleBatch().SerializeAsString();
  // session_info is the last field, so cutting three bytes leaves its declared length reaching
  // past the end of the input, which the parser refuses.
  const std::string truncated = sample.substr(0, sample.size() - 3);
  // A statistics record whose sketch lacks its required fields.
  CorvaneRecordBatch incomplete;
  incomplete.add_records()
      ->mutable_event_details()
      ->mutable_statistics()
      ->mutable_kll_sketch();
  // The partial variant skips the check for required fields, which this batch would not pass; the
  // parser on the other side does make that check.
  const std::string incomplete_bytes = incomplete.SerializePartialAsString();
  const std::string kFailed = "Export failed (unable to parse from string)";

  // `expected` is the entire output, compared for equality, so a stray line feed after the failure
  // text would fail the case too.
  struct Case {
    const char* name;
    std::string bytes;
    ExportOptions options;
    std::string expected;
    bool ok;
  };
  // Empty bytes are a valid batch without records, so those cases show the option lines alone,
  // followed by a bare "Exporting:". The failing cases with options still expect the option lines,
  // because Export builds them before it parses. In the garbage case every byte has its
  // continuation bit set, so the first field tag never ends.
  const std::vector<Case> cases = {
      {"no options",
       sample,
       {},
       absl::StrCat("Exporting:\n", kSampleText),
       true},
      {"empty batch", "", {}, "Exporting:\n", true},
      {"two tokens and a cookie", sample,
       Options({"tok1", "tok2"}, {}, "cookie-value"),
       absl::StrCat(
           "Experiment tokens: tok1, tok2\nQuibbet cookie: cookie-value\n"
           "Exporting:\n",
           kSampleText),
       true},
      {"one token, ids", "", Options({"only"}, {1, -2, 3}, std::nullopt),
       "Experiment tokens: only\nExtra experiment ids: 1, -2, 3\nExporting:\n",
       true},
      {"engaged empty cookie", "", Options({}, {}, ""),
       "Quibbet cookie: \nExporting:\n", true},
      {"test codes are not printed", "",
       Options({}, {}, std::nullopt, {11, 12}), "Exporting:\n", true},
      {"truncated bytes", truncated, Options({"t"}, {5}, "c"),
       absl::StrCat("Experiment tokens: t\nExtra experiment ids: 5\n"
                    "Quibbet cookie: c\n",
                    kFailed),
       false},
      {"missing required field", incomplete_bytes, {}, kFailed, false},
      {"garbage", std::string("\xff\xff\xff", 3), {}, kFailed, false},
  };
  for (const Case& c : cases) {
    // ForceExport has to give the same text and status as Export. The options are passed by value,
    // so the second round starts from the same ones as the first.
    for (bool force : {false, true}) {
      SCOPED_TRACE(absl::StrCat(c.name, force ? " (forced)" : ""));
      Output out = ExportAndCapture(force, c.bytes, c.options);
      EXPECT_EQ(out.text, c.expected);
      if (c.ok) {
        EXPECT_TRUE(out.status.ok()) << out.status;
      } else {
        EXPECT_EQ(out.status,
                  absl::InvalidArgumentError("Unable to parse from string"));
      }
    }
  }
}

// The batch is parsed by pointer and length, so a zero byte in the middle must not end it early.
TEST(DebugTransportTest, BytesWithZerosAreParsedWhole) {
  CorvaneRecordBatch batch;
  batch.add_records()->set_event_code(0);  // serializes as 0x0a 0x02 0x08 0x00
  const std::string bytes = batch.SerializeAsString();
  // Guards the premise: without a zero byte in the input the test would prove nothing.
  ASSERT_NE(bytes.find('\0'), std::string::npos);
  Output out = ExportAndCapture(false, bytes, {});
  EXPECT_EQ(out.text, "Exporting:\nrecords {\n  event_code: 0\n}\n");
  EXPECT_TRUE(out.status.ok());
}

// Each thread prints a text that only it can produce: its own token line and its own event codes,
// 3000 to 3039 for thread 3. Forty records make a piece long enough for a split write to show up.
TEST(DebugTransportTest, SimultaneousExportsNeverInterleave) {
  constexpr int kThreads = 8;
  constexpr int kExports = 25;
  Transport transport;
  std::vector<std::string> pieces(kThreads);
  std::vector<std::string> bytes(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    CorvaneRecordBatch batch;
    for (int i = 0; i < 40; ++i)
      batch.add_records()->set_event_code(t * 1000 + i);
    bytes[t] = batch.SerializeAsString();
    pieces[t] = absl::StrCat("Experiment tokens: thread", t, "\nExporting:\n",
                             batch.DebugString());
  }
  // The capture opens before the first thread starts and is read after the last one is joined, so
  // it holds all 200 exports.
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it while the thread runs. The
    // rest is shared by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kExports; ++i) {
        ExportOptions options;
        options.experiment_tokens = {absl::StrCat("thread", t)};
        EXPECT_TRUE(transport.Export(bytes[t], options).ok());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();

  // The output must be a sequence of whole pieces.
  std::vector<int> seen(kThreads, 0);
  size_t at = 0;
  // Walks the output from front to back, taking one whole piece at a time. The pieces differ in
  // their first line, so at most one can match at an offset, and a piece cut short at the end
  // matches none. The assertion also ends the loop when nothing matches, since `at` would no
  // longer advance.
  while (at < out.size()) {
    bool matched = false;
    for (int t = 0; t < kThreads; ++t) {
      if (out.compare(at, pieces[t].size(), pieces[t]) == 0) {
        at += pieces[t].size();
        ++seen[t];
        matched = true;
        break;
      }
    }
    ASSERT_TRUE(matched) << "interleaved output at offset " << at;
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t], kExports);
}

}  // namespace
}  // namespace metricsrecorder
}  // namespace games
}  // namespace orrery
