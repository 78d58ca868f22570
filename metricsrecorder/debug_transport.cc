#include "metricsrecorder/debug_transport.h"

#include <cstdio>
#include <mutex>

namespace orrery {
namespace games {
namespace metricsrecorder {
namespace debug_transport_internal {
namespace {

// A standard mutex that is never destroyed: exports may still run while the
// process exits.
std::mutex& StandardOutputMutex() {
  static std::mutex* const mutex = new std::mutex();
  return *mutex;
}

}  // namespace

void WriteToStandardOutput(absl::string_view text) {
  std::lock_guard<std::mutex> lock(StandardOutputMutex());
  // Write errors on standard output are ignored.
  std::fwrite(text.data(), 1, text.size(), stdout);
}

std::string OptionLines(const ExportOptions& options) {
  std::string lines;
  if (!options.experiment_tokens.empty()) {
    absl::StrAppend(&lines, "Experiment tokens: ",
                    absl::StrJoin(options.experiment_tokens, ", "), "\n");
  }
  if (!options.extra_experiment_ids.empty()) {
    absl::StrAppend(&lines, "Extra experiment ids: ",
                    absl::StrJoin(options.extra_experiment_ids, ", "), "\n");
  }
  if (options.quibbet_cookie.has_value()) {
    absl::StrAppend(&lines, "Quibbet cookie: ", *options.quibbet_cookie, "\n");
  }
  return lines;
}

}  // namespace debug_transport_internal
}  // namespace metricsrecorder
}  // namespace games
}  // namespace orrery
