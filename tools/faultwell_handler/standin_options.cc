/*
 * Checks a host's command line in one pass and fills an Options from it. ParseOptions tries each
 * argument against the known switches through TakeSwitch and keeps a stage that only moves
 * forward, which enforces order and repetition together.
 */
#include "tools/faultwell_handler/standin_options.h"

#include <string_view>

namespace faultwell {
namespace standin {
namespace {

// The switch order; each stage may appear only after the ones before it.
enum Stage {
  kExtra,
  kDatabase,
  kMetricsDir,
  kUrl,
  kAnnotation,
  kAttachment,
  kInitialClientData,
};

bool TakeSwitch(std::string_view arg, std::string_view name,
                std::string* value) {
  // The 3 counts the two dashes and the '='. For "--url=u" the '=' is at index 5 and the value
  // starts at 6. "--url=" just passes with an empty value, which the caller judges. The length
  // test must come first, as it keeps the later indexing in range.
  if (arg.size() < name.size() + 3 || arg.substr(0, 2) != "--" ||
      arg.substr(2, name.size()) != name || arg[2 + name.size()] != '=') {
    return false;
  }
  value->assign(arg.substr(name.size() + 3));
  return true;
}

}  // namespace

bool ParseOptions(const std::vector<std::string>& args, Options* options) {
  // Filled apart from `*options`, so a refused line leaves the caller's values alone and an
  // accepted one replaces them all.
  Options parsed;
  Stage stage = kExtra;
  bool have_client_data = false;
  for (const std::string& arg : args) {
    if (have_client_data) return false;  // the client data comes last
    std::string value;
    if (arg == "--no-rate-limit") {
      if (stage != kExtra || parsed.no_rate_limit) return false;
      parsed.no_rate_limit = true;
    } else if (TakeSwitch(arg, "database", &value)) {
      // Comparing with >= refuses a repeat as well as a late switch; the repeatable switches below
      // use > instead.
      if (stage >= kDatabase || value.empty()) return false;
      stage = kDatabase;
      parsed.database = value;
    } else if (TakeSwitch(arg, "metrics-dir", &value)) {
      if (stage >= kMetricsDir || value.empty()) return false;
      stage = kMetricsDir;
      parsed.metrics_dir = value;
    } else if (TakeSwitch(arg, "url", &value)) {
      if (stage >= kUrl || value.empty()) return false;
      stage = kUrl;
      parsed.url = value;
    } else if (TakeSwitch(arg, "annotation", &value)) {
      if (stage > kAnnotation) return false;
      // The first '=' splits, so "ver=1 = 2" gives key "ver" and value "1 = 2".
      const size_t equals = value.find('=');
      if (equals == std::string::npos) return false;
      std::string key = value.substr(0, equals);
      if (!parsed.annotations.empty() &&
          !(parsed.annotations.back().first < key)) {
        return false;  // keys come sorted, each once
      }
      stage = kAnnotation;
      parsed.annotations.emplace_back(std::move(key), value.substr(equals + 1));
    } else if (TakeSwitch(arg, "attachment", &value)) {
      if (stage > kAttachment || value.empty()) return false;
      stage = kAttachment;
      parsed.attachments.push_back(value);
    } else if (TakeSwitch(arg, "initial-client-data", &value)) {
      if (!parsed.initial_client_data.InitializeFromString(value)) return false;
      stage = kInitialClientData;
      have_client_data = true;
    } else {
      return false;
    }
  }
  if (!have_client_data) return false;
  *options = std::move(parsed);
  return true;
}

}  // namespace standin
}  // namespace faultwell
