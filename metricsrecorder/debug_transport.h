// A transport that prints each batch on standard output.
//
// What a recorder uses when the upload transport cannot be built. For each
// export it writes, to the buffered standard output (not flushed):
//
//   Experiment tokens: <token>, <token>       (only when there are tokens)
//   Extra experiment ids: 1, -2, 3            (only when there are ids)
//   Quibbet cookie: <cookie>                  (whenever a cookie is engaged,
//                                              even an empty one)
//   Exporting:
//   <the batch in protobuf text format>
//
// or, when the bytes do not parse as a `Batch` (also when a nested message
// lacks a required field), "Export failed (unable to parse from string)"
// without a line feed, and the result INVALID_ARGUMENT "Unable to parse from
// string". Test codes are never printed.
//
// The whole text of one call is written in one piece under a process-wide
// lock, so the output of simultaneous exports never interleaves.
#ifndef METRICSRECORDER_DEBUG_TRANSPORT_H_
#define METRICSRECORDER_DEBUG_TRANSPORT_H_

#include <climits>
#include <string>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/string_view.h"
#include "metricsrecorder/transport_interface.h"

namespace orrery {
namespace games {
namespace metricsrecorder {
namespace debug_transport_internal {

// Writes `text` to standard output as one piece: callers of this function
// never interleave.
void WriteToStandardOutput(absl::string_view text);

// The option lines of one export.
std::string OptionLines(const ExportOptions& options);

}  // namespace debug_transport_internal

template <typename Batch>
class DebugTransport : public TransportInterface {
 public:
  DebugTransport() = default;
  ~DebugTransport() override = default;

  absl::Status Export(absl::string_view serialized_batch,
                      ExportOptions options) override {
    std::string text = debug_transport_internal::OptionLines(options);
    Batch batch;
    const bool parsed =
        serialized_batch.size() <= static_cast<size_t>(INT_MAX) &&
        batch.ParseFromArray(serialized_batch.data(),
                             static_cast<int>(serialized_batch.size()));
    if (!parsed) {
      text += "Export failed (unable to parse from string)";
      debug_transport_internal::WriteToStandardOutput(text);
      return absl::InvalidArgumentError("Unable to parse from string");
    }
    absl::StrAppend(&text, "Exporting:\n", batch.DebugString());
    debug_transport_internal::WriteToStandardOutput(text);
    return absl::OkStatus();
  }

  // No back-off to ignore: the same as Export.
  absl::Status ForceExport(absl::string_view serialized_batch,
                           ExportOptions options) override {
    ExportOptions copy = options;
    return Export(serialized_batch, std::move(copy));
  }
};

}  // namespace metricsrecorder
}  // namespace games
}  // namespace orrery

#endif  // METRICSRECORDER_DEBUG_TRANSPORT_H_
