// Reading what a driver run printed.
//
// Standard output holds the driver's "= <label> <value>" result lines and
// the debug transport's batches: optional "Experiment tokens: ", "Extra
// experiment ids: " and "Quibbet cookie: " lines, then "Exporting:" and the
// batch in protobuf text format. Standard error holds log lines
// ("E0102 03:04:05.123456   4711 file.cc:12] text") among other text.
#ifndef TESTS_E2E_DRIVER_OUTPUT_H_
#define TESTS_E2E_DRIVER_OUTPUT_H_

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "absl/types/optional.h"

namespace yarrowel_e2e {

// One message in text format: a scalar (its text as printed, strings still
// quoted) or a list of named fields in printed order.
struct TextNode {
  std::string scalar;
  std::vector<std::pair<std::string, TextNode>> fields;

  // Fields of that name, in order.
  std::vector<const TextNode*> All(const std::string& name) const;
  // The first field of that name, or null.
  const TextNode* Find(const std::string& name) const;
  // A scalar along a dotted path ("event_details.event_descriptor"); empty
  // when absent.
  std::string Get(const std::string& path) const;
  bool Has(const std::string& path) const;
  // The field names, in order.
  std::vector<std::string> Names() const;
};

struct Batch {
  absl::optional<std::string> experiment_tokens;
  absl::optional<std::string> extra_experiment_ids;
  absl::optional<std::string> quibbet_cookie;
  TextNode message;

  std::vector<const TextNode*> Records() const {
    return message.All("records");
  }
  // Records of one event code, in order.
  std::vector<const TextNode*> RecordsOf(int64_t event_code) const;
  // The event codes of all records, in order.
  std::vector<int64_t> EventCodes() const;
};

struct Result {
  std::string value;
  size_t batches_before;  // how many batches were printed before it
};

struct DriverOutput {
  std::map<std::string, Result> results;
  std::vector<Batch> batches;
  std::vector<std::string> unparsed;  // lines that fit nothing above
};

DriverOutput ParseDriverOutput(const std::string& text);

struct LogLine {
  char severity;  // 'I', 'W', 'E' or 'F'
  std::string file;
  int line;
  std::string text;
};

std::vector<LogLine> ParseLogLines(const std::string& text);

// "E Some text" for every line logged from one of `files`, in order.
std::vector<std::string> LinesFrom(const std::vector<LogLine>& lines,
                                   const std::vector<std::string>& files);

}  // namespace yarrowel_e2e

#endif  // TESTS_E2E_DRIVER_OUTPUT_H_
