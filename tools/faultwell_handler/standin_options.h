// The stand-in crash handler's command line.
//
// It takes exactly the line a host builds for its crash handler, in order:
// the program, any "--no-rate-limit", then at most one each of
// "--database=", "--metrics-dir=" and "--url=", the "--annotation=key=value"
// switches in ascending byte order of the key, the "--attachment=" switches,
// and last "--initial-client-data=" with its eight values. Anything else
// makes the line unacceptable.
#ifndef TOOLS_FAULTWELL_HANDLER_STANDIN_OPTIONS_H_
#define TOOLS_FAULTWELL_HANDLER_STANDIN_OPTIONS_H_

#include <string>
#include <utility>
#include <vector>

#include "faultwell/util/win/initial_client_data.h"

namespace faultwell {
namespace standin {

struct Options {
  bool no_rate_limit = false;
  std::string database;
  std::string metrics_dir;
  std::string url;
  std::vector<std::pair<std::string, std::string>> annotations;
  std::vector<std::string> attachments;
  InitialClientData initial_client_data;
};

// Parses `args` (argv without the program name). False for any line that is
// not of the form above.
bool ParseOptions(const std::vector<std::string>& args, Options* options);

}  // namespace standin
}  // namespace faultwell

#endif  // TOOLS_FAULTWELL_HANDLER_STANDIN_OPTIONS_H_
