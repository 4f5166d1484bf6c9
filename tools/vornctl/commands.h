// SPDX-License-Identifier: Apache-2.0
#pragma once
// What each vornctl command does once its options are parsed. Each returns the exit
// status: 0 on success, 1 when the daemon answers with an error or anything else fails
// (a socket that cannot be reached, a file that cannot be read).
//
// Threading: the main thread.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "raster/convert.h"
#include "raster/image_source.h"

namespace vorn::vornctl {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct GlobalOptions {
  std::string socket;  // empty: the daemon's automatic path
  std::optional<std::string> address;
  bool json = false;
};

// The five queries: "status", "battery", "version", "printtype", "querycount".
int RunQuery(const GlobalOptions& global, const std::string& command);

// "eject" or "retract" `lines` lines.
int RunPaperMotion(const GlobalOptions& global, const std::string& command, int lines);

// One thing to print: a picture or document, or a text ("-": standard input).
struct PrintItem {
  enum class Kind { kFile, kText };
  Kind kind = Kind::kFile;
  std::string value;
};

struct PrintOptions {
  // In the order given, all in one print; none: text from standard input.
  std::vector<PrintItem> items;
  raster::TextOptions text_style;
  raster::ImageOptions image;
  raster::RasterOptions raster;
  int intensity = 93;
  int feed = 0;
  std::optional<std::string> preview;  // write this PNG instead of printing
  // Answer each job once the printer reports it printed, not once it is sent.
  bool wait = true;
  // Print without asking the printer's state first.
  bool force = false;
  // How long to wait, before a job, for an overheated printer to cool.
  std::chrono::seconds cool_wait = std::chrono::minutes(10);
};

// Before each job, unless `force`: asks the printer's state. A printer that cannot print
// stops the print there (status 1; before the first job nothing is sent), except an
// overheated one, which is waited for, up to `cool_wait`; a low battery is warned of
// once. A job that the printer did not confirm because it overheated while printing it
// is named, with its lines, and not sent again; the jobs after it follow once the
// printer has cooled, and the print ends with status 1.
int RunPrint(const GlobalOptions& global, const PrintOptions& options);

// Sends one request as given (from `words` joined by blanks, or standard input when
// there are none) and prints the answer line as it came.
int RunRaw(const GlobalOptions& global, const std::vector<std::string>& words);

}  // namespace vorn::vornctl
