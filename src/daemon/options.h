#pragma once
// The command line of vornd: two string options, -socket and -group, in the classic
// single-dash form ("-name value", "-name=value", or the same with two dashes).
// Parsing stops at the first argument that is not an option, or after "--"; what
// follows is ignored. Pure: no output, no exit; the entry point does both.

#include <span>
#include <string>
#include <string_view>

namespace vorn::daemon {

struct Options {
  std::string socket;          // empty: the automatic path
  std::string group = "vorn";  // the group that is to own the socket file
};

enum class ParseOutcome {
  kRun,        // options parsed
  kHelp,       // -h or -help: print the usage text, exit 0
  kBadOption,  // print `error`, then the usage text, exit 2
};

struct ParsedOptions {
  ParseOutcome outcome = ParseOutcome::kRun;
  Options options;
  std::string error;  // for kBadOption, e.g. "flag provided but not defined: -x"
};

// `args` excludes the program name.
ParsedOptions ParseOptions(std::span<const std::string_view> args);

// "Usage of PROGRAM:" and one entry per option in name order, each line ending in LF.
std::string UsageText(std::string_view program);

}  // namespace vorn::daemon
