/*
 * Turns the text an end-to-end driver prints into data that tests can query. ParseDriverOutput
 * walks the lines once, files results and batches, and lets ParseFields build a tree of TextNodes
 * for each exported message. The lookups on TextNode and Batch then search that tree and return
 * pointers into it, so the tree must stay alive and unchanged while they are used. Log text takes
 * a separate path: ParseLogLines splits it into entries and LinesFrom selects them by source file.
 */
#include "tests/e2e/driver_output.h"

#include <cctype>
#include <cstdlib>
#include <regex>

#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_split.h"
#include "absl/strings/string_view.h"
#include "absl/strings/strip.h"

namespace yarrowel_e2e {
namespace {

// A text-format field line: "name: value" or "name {" (the name may be an
// extension in brackets).
bool IsFieldLine(absl::string_view line) {
  absl::string_view stripped = absl::StripLeadingAsciiWhitespace(line);
  if (stripped == "}") return true;
  size_t i = 0;
  if (!stripped.empty() && stripped[0] == '[') {
    // An extension name may contain dots, so everything up to the bracket is accepted.
    i = stripped.find(']');
    if (i == absl::string_view::npos) return false;
    ++i;
  } else {
    // The cast is needed because isalnum is undefined for negative char values.
    while (i < stripped.size() &&
           (std::isalnum(static_cast<unsigned char>(stripped[i])) ||
            stripped[i] == '_')) {
      ++i;
    }
    if (i == 0) return false;
  }
  absl::string_view rest = stripped.substr(i);
  // The space matters: in "Exporting:" only ":" is left, so the start of the next batch is not
  // taken for a field.
  return absl::StartsWith(rest, ": ") || rest == " {";
}

// Parses field lines from `lines[*i]` on until a closing brace (consumed)
// or a line that is not a field line (left).
void ParseFields(const std::vector<std::string>& lines, size_t* i,
                 TextNode* node) {
  while (*i < lines.size() && IsFieldLine(lines[*i])) {
    absl::string_view line = absl::StripAsciiWhitespace(lines[*i]);
    // Moves on before recursing, so a nested message starts at the line after its opening brace.
    ++*i;
    if (line == "}") return;
    if (absl::EndsWith(line, " {")) {
      std::string name(line.substr(0, line.size() - 2));
      TextNode child;
      ParseFields(lines, i, &child);
      node->fields.emplace_back(std::move(name), std::move(child));
    } else {
      // Splits at the first ": ", so a value may contain one too. Quotes around a string value are
      // kept.
      size_t colon = line.find(": ");
      TextNode child;
      child.scalar = std::string(line.substr(colon + 2));
      node->fields.emplace_back(std::string(line.substr(0, colon)),
                                std::move(child));
    }
  }
}

}  // namespace

std::vector<const TextNode*> TextNode::All(const std::string& name) const {
  std::vector<const TextNode*> out;
  for (const auto& field : fields) {
    if (field.first == name) out.push_back(&field.second);
  }
  return out;
}

// Returns the first match if the field is repeated, and null if there is none.
const TextNode* TextNode::Find(const std::string& name) const {
  for (const auto& field : fields) {
    if (field.first == name) return &field.second;
  }
  return nullptr;
}

// Follows a dotted path such as "a.b" through the first match at each step. A missing field gives
// "", as does an empty value, and Has tells the two apart.
std::string TextNode::Get(const std::string& path) const {
  const TextNode* node = this;
  for (absl::string_view part : absl::StrSplit(path, '.')) {
    node = node->Find(std::string(part));
    if (node == nullptr) return "";
  }
  return node->scalar;
}

bool TextNode::Has(const std::string& path) const {
  const TextNode* node = this;
  for (absl::string_view part : absl::StrSplit(path, '.')) {
    node = node->Find(std::string(part));
    if (node == nullptr) return false;
  }
  return true;
}

std::vector<std::string> TextNode::Names() const {
  std::vector<std::string> out;
  for (const auto& field : fields) out.push_back(field.first);
  return out;
}

std::vector<const TextNode*> Batch::RecordsOf(int64_t event_code) const {
  std::vector<const TextNode*> out;
  for (const TextNode* record : Records()) {
    // Compared as text, so a record without an event_code never matches.
    if (record->Get("event_code") == std::to_string(event_code))
      out.push_back(record);
  }
  return out;
}

std::vector<int64_t> Batch::EventCodes() const {
  std::vector<int64_t> out;
  for (const TextNode* record : Records()) {
    // A record without a code yields 0, which keeps this list in step with Records().
    out.push_back(std::strtoll(record->Get("event_code").c_str(), nullptr, 10));
  }
  return out;
}

DriverOutput ParseDriverOutput(const std::string& text) {
  std::vector<std::string> lines = absl::StrSplit(text, '\n');
  // The final newline leaves an empty last piece, which would otherwise be listed as unparsed.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  DriverOutput out;
  // Collects the lines printed ahead of "Exporting:", which belong to the batch that follows them.
  Batch pending;
  for (size_t i = 0; i < lines.size();) {
    absl::string_view line = lines[i];
    if (absl::ConsumePrefix(&line, "= ")) {
      size_t space = line.find(' ');
      // For "= id 4 2" the name is "id" and the value "4 2". The batch count records how many
      // exports came before this result.
      out.results[std::string(line.substr(0, space))] =
          Result{std::string(line.substr(space + 1)), out.batches.size()};
      ++i;
    } else if (absl::ConsumePrefix(&line, "Experiment tokens: ")) {
      pending.experiment_tokens = std::string(line);
      ++i;
    } else if (absl::ConsumePrefix(&line, "Extra experiment ids: ")) {
      pending.extra_experiment_ids = std::string(line);
      ++i;
    } else if (absl::ConsumePrefix(&line, "Quibbet cookie: ")) {
      pending.quibbet_cookie = std::string(line);
      ++i;
    } else if (line == "Exporting:") {
      ++i;
      ParseFields(lines, &i, &pending.message);
      out.batches.push_back(std::move(pending));
      // A moved-from Batch has no dependable content, so the next one starts from a new object.
      pending = Batch();
    } else {
      out.unparsed.push_back(lines[i]);
      ++i;
    }
  }
  return out;
}

std::vector<LogLine> ParseLogLines(const std::string& text) {
  // Matches the prefix of severity, date, time, thread, file and line: "W0102 03:04:05.000006 77
  // a.cc:12] hi" gives 'W', "a.cc", 12 and "hi". Other lines are skipped.
  static const std::regex kLine(
      R"(^([IWEF])\d{4} \d\d:\d\d:\d\d\.\d{6} +\d+ ([^ :]+):(\d+)\] (.*)$)");
  std::vector<LogLine> out;
  for (absl::string_view line : absl::StrSplit(text, '\n')) {
    std::smatch match;
    // The match points into this string, so it needs a named copy that lives until the pieces are
    // taken out.
    std::string s(line);
    if (std::regex_match(s, match, kLine)) {
      out.push_back(LogLine{match[1].str()[0], match[2].str(),
                            std::atoi(match[3].str().c_str()), match[4].str()});
    }
  }
  return out;
}

// Keeps the order of the log, not that of `files`, and writes each entry as severity, space and
// text.
std::vector<std::string> LinesFrom(const std::vector<LogLine>& lines,
                                   const std::vector<std::string>& files) {
  std::vector<std::string> out;
  for (const LogLine& line : lines) {
    for (const std::string& file : files) {
      if (line.file == file) {
        out.push_back(std::string(1, line.severity) + " " + line.text);
        // Keeps an entry from appearing twice if its file is listed twice.
        break;
      }
    }
  }
  return out;
}

}  // namespace yarrowel_e2e
