// SPDX-License-Identifier: Apache-2.0
#pragma once
// The command line of vornd, in the classic single-dash form ("-name value",
// "-name=value", or the same with two dashes): where the socket lives and who may use
// it, and the bounds that keep one client, or many, from taking the daemon for
// themselves. Parsing stops at the first argument that is not an option, or after
// "--"; what follows is ignored. Pure: no output, no exit; the entry point does both.

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace vorn::daemon {

struct Options {
  std::string socket;          // empty: the automatic path
  std::string group = "vorn";  // the group that is to own the socket file
  // Client connections served at once; a connection over it is closed as it comes.
  std::size_t max_connections = 1024;
  // How long a request line may stay unfinished before its connection is closed.
  std::chrono::milliseconds line_timeout{10000};
  // The memory that requests waiting for the printer may hold together; a printer
  // request that would pass it fails at once with "daemon busy".
  std::size_t max_queued_bytes = std::size_t{64} << 20;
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

// `args` excludes the program name. A value that does not parse, or is out of its
// option's range, is "invalid value "V" for flag -NAME: REASON".
ParsedOptions ParseOptions(std::span<const std::string_view> args);

// "Usage of PROGRAM:" and one entry per option in name order, each line ending in LF.
std::string UsageText(std::string_view program);

}  // namespace vorn::daemon
