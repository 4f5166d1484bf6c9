// SPDX-License-Identifier: Apache-2.0
#include "tools/vornctl/commands.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>

#include "client/answer.h"
#include "client/connection.h"
#include "client/status_words.h"
#include "ipc/protocol.h"
#include "raster/print_jobs.h"
#include "tools/vornctl/cooling.h"
#include "tools/vornctl/messages.h"
#include "tools/vornctl/progress.h"

namespace vorn::vornctl {
namespace {

struct Query {
  const char* method;
  // Result members in the order a person reads them, with their labels.
  std::vector<std::pair<std::string, std::string>> fields;
};

const std::map<std::string, Query>& Queries() {
  static const std::map<std::string, Query> queries{
      {"status",
       {"printer.status.get",
        {{"state", "state"}, {"ok", "ok"}, {"battery", "battery"}, {"temp", "temperature"}}}},
      {"battery", {"printer.battery.get", {{"battery", "battery"}}}},
      {"version", {"printer.version.get", {{"version", "version"}, {"printType", "print type"}}}},
      {"printtype", {"printer.printtype.get", {{"printType", "print type"}}}},
      {"querycount", {"printer.querycount.get", {{"queryCount", "query count"}}}},
  };
  return queries;
}

int ReportFailure(const Error& error) {
  std::fprintf(stderr, "vornctl: %s\n", error.text().c_str());
  return kExitFailure;
}

int ReportFailure(const client::Failure& failure) { return ReportFailure(Error(failure.text)); }

int ReportDaemonError(const GlobalOptions& global, const client::Answer& answer) {
  return ReportFailure(Error(client::ExplainFailure(answer.failure(), global.address)));
}

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

std::string Plain(const ipc::Value& value) {
  if (const std::string* text = value.AsString()) return *text;
  if (auto flag = value.AsBool()) return *flag ? "yes" : "no";
  if (value.is_number()) {
    const double number = *value.AsNumber();
    if (std::trunc(number) == number && std::fabs(number) < 1e15) {
      return std::to_string(static_cast<long long>(number));
    }
  }
  return ipc::EncodeValue(value);
}

// Human form of a result: known members in their order, then any others by name.
void PrintFields(const ipc::Value& result,
                 const std::vector<std::pair<std::string, std::string>>& fields) {
  const ipc::Object* members = result.AsObject();
  if (members == nullptr) {
    std::printf("%s\n", Plain(result).c_str());
    return;
  }
  for (const auto& [key, label] : fields) {
    if (const ipc::Value* value = result.Find(key)) {
      std::string text = Plain(*value);
      if (key == "battery") text += "%";
      if (key == "temp") text += " \u00b0C";
      std::printf("%s: %s\n", label.c_str(), text.c_str());
    }
  }
  for (const auto& [key, value] : *members) {
    bool known = false;
    for (const auto& field : fields) known = known || field.first == key;
    if (!known) std::printf("%s: %s\n", key.c_str(), Plain(value).c_str());
  }
}

// The status with its state in words in place of the daemon's name and flag.
void PrintStatus(const ipc::Value& result,
                 const std::vector<std::pair<std::string, std::string>>& fields) {
  const client::StatusWords condition = client::DescribeStatus(result);
  if (condition.words.empty()) {
    PrintFields(result, fields);
    return;
  }
  std::printf("state: %s\n", condition.words.c_str());
  ipc::Object rest = *result.AsObject();
  rest.erase("state");
  rest.erase("ok");
  if (auto battery = rest.find("battery"); battery != rest.end() && condition.warning) {
    std::printf("battery: %s%% (low)\n", Plain(battery->second).c_str());
    rest.erase(battery);
  }
  PrintFields(ipc::Value(std::move(rest)), fields);
}

// One connection to the daemon and the ids of its requests.
class Session {
 public:
  static client::Outcome<Session> Open(const GlobalOptions& global) {
    auto connection = client::Connection::Open(client::DaemonSocketPath(global.socket));
    if (!connection) return std::unexpected(connection.error());
    return Session(std::move(*connection));
  }

  // The answer to one request; a daemon error is an answer, not a failure.
  client::Outcome<client::Answer> Call(const std::string& method, const ipc::Object& params,
                                       const client::Waiting& waiting = {}) {
    const std::string line = raster::RequestLine(std::to_string(next_id_++), method, params);
    auto reply = connection_.Exchange(line, waiting);
    if (!reply) return std::unexpected(reply.error());
    return client::ParseAnswer(*reply);
  }

  client::Connection& connection() { return connection_; }

 private:
  explicit Session(client::Connection connection) : connection_(std::move(connection)) {}

  client::Connection connection_;
  unsigned next_id_ = 1;
};

ipc::Object AddressParams(const GlobalOptions& global) {
  ipc::Object params;
  if (global.address) params["address"] = *global.address;
  return params;
}

// The answer to one request, with "searching for the printer..." on a terminal while
// it is outstanding: every request to the printer begins with a scan for it.
client::Outcome<client::Answer> CallPrinter(Session& session, const std::string& method,
                                            const ipc::Object& params) {
  WaitNote note(stderr, StandardErrorIsTerminal(), "searching for the printer...");
  return session.Call(method, params, {.while_waiting = [&] { note.Show(); }});
}

// Prints a successful result, or reports the daemon's error.
int Finish(const GlobalOptions& global, const client::Outcome<client::Answer>& answer,
           const std::function<void(const ipc::Value&)>& human) {
  if (!answer) return ReportFailure(answer.error());
  if (!answer->ok) return ReportDaemonError(global, *answer);
  if (global.json) {
    std::printf("%s\n", answer->result_text.c_str());
  } else {
    human(answer->result);
  }
  return kExitOk;
}

Result<std::string> ReadStandardInput() {
  std::ostringstream text;
  text << std::cin.rdbuf();
  if (std::cin.bad()) return Fail("cannot read standard input");
  return text.str();
}

struct Printable {
  std::string name;  // the file, or "text"
  std::vector<raster::Raster> rasters;
};

void WarnOfMissingGlyphs(const std::vector<char32_t>& missing, const std::string& font) {
  if (missing.empty()) return;
  std::string named;
  for (char32_t c : missing) {
    if (!named.empty()) named += ", ";
    named += raster::DescribeCharacter(c);
  }
  std::fprintf(stderr,
               "vornctl: warning: no font has a glyph for %s (asked for \"%s\"); %s as %s\n",
               named.c_str(), font.c_str(), missing.size() == 1 ? "it prints" : "they print",
               missing.size() == 1 ? "a box" : "boxes");
}

Result<std::vector<Printable>> ConvertInputs(const PrintOptions& options) {
  std::vector<PrintItem> items = options.items;
  if (items.empty()) items.push_back({PrintItem::Kind::kText, "-"});
  const auto reads_standard_input = [](const PrintItem& item) {
    return item.kind == PrintItem::Kind::kText && item.value == "-";
  };
  if (std::count_if(items.begin(), items.end(), reads_standard_input) > 1) {
    return Fail("--text - is given twice, but standard input can be read only once");
  }
  std::vector<Printable> inputs;
  for (const PrintItem& item : items) {
    if (item.kind == PrintItem::Kind::kFile) {
      auto rasters = raster::ConvertFile(item.value, options.image, options.raster);
      if (!rasters) return std::unexpected(rasters.error());
      inputs.push_back({item.value, std::move(*rasters)});
      continue;
    }
    std::string text = item.value;
    if (reads_standard_input(item)) {
      auto read = ReadStandardInput();
      if (!read) return std::unexpected(read.error());
      text = std::move(*read);
    }
    raster::TextOptions style = options.text_style;
    style.width = options.image.width;
    auto converted = raster::ConvertText(text, style, options.raster);
    if (!converted) return std::unexpected(converted.error());
    WarnOfMissingGlyphs(converted->missing, style.font);
    inputs.push_back({"text", {std::move(converted->raster)}});
  }
  return inputs;
}

// The printer's state, asked of the daemon.
client::Outcome<client::StatusWords> AskCondition(Session& session, const GlobalOptions& global) {
  auto answer = CallPrinter(session, "printer.status.get", AddressParams(global));
  if (!answer) return std::unexpected(answer.error());
  if (!answer->ok) {
    return client::Fails(answer->kind, client::ExplainFailure(answer->failure(), global.address));
  }
  return client::DescribeStatus(answer->result);
}

// Paper between the pages of a document, whose blank margins were trimmed: 4 mm.
constexpr int kPageGapLines = 32;

// Everything to print as one continuous raster, cut into as few jobs as fit.
std::vector<raster::Raster> CutIntoJobs(const std::vector<Printable>& inputs,
                                        raster::RasterMode mode, int max_lines) {
  std::vector<raster::Raster> pieces;
  for (const Printable& input : inputs) {
    for (std::size_t page = 0; page < input.rasters.size(); ++page) {
      if (page > 0) pieces.push_back(raster::BlankRaster(mode, kPageGapLines));
      pieces.push_back(input.rasters[page]);
    }
  }
  return raster::SplitIntoJobs(raster::JoinPrint(pieces), max_lines);
}

// What a print is called in its messages: its one file (or "text"), else a count.
std::string PrintName(const std::vector<Printable>& inputs) {
  if (inputs.size() == 1) return inputs.front().name;
  return std::to_string(inputs.size()) + " items";
}

// Where a job lies in the whole print, as a person counts: "job 2 of 3 (lines 4001 to
// 8000 of 12000)", or for a print of one job "the print (4000 lines)".
std::string NameJob(const std::vector<raster::Raster>& jobs, std::size_t index) {
  int first = 1;
  int total = 0;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (i < index) first += jobs[i].height;
    total += jobs[i].height;
  }
  if (jobs.size() == 1) return "the print (" + std::to_string(total) + " lines)";
  return "job " + std::to_string(index + 1) + " of " + std::to_string(jobs.size()) + " (lines " +
         std::to_string(first) + " to " + std::to_string(first + jobs[index].height - 1) + " of " +
         std::to_string(total) + ")";
}

// Says how far a print of several jobs got when it stops at job `index`; at the first
// job the reason alone says enough.
void ReportStoppedAt(const std::vector<raster::Raster>& jobs, std::size_t index) {
  if (index == 0) return;
  int sent = 0;
  int total = 0;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (i < index) sent += jobs[i].height;
    total += jobs[i].height;
  }
  std::fprintf(stderr, "vornctl: stopped at job %zu of %zu: lines 1 to %d of %d went to the printer before it\n",
               index + 1, jobs.size(), sent, total);
}

// Before a job, unless forced: asks the printer's state. An overheated printer is waited
// for, up to the bound, with "cooling down" on the progress line; any other state that
// cannot print stops the print. False when the print stops (said on standard error).
bool ReadyForJob(Session& session, const GlobalOptions& global, const PrintOptions& options,
                 const std::vector<raster::Raster>& jobs, std::size_t index,
                 ProgressLine& progress) {
  if (options.force) return true;
  auto condition = AskCondition(session, global);
  if (!condition) {
    ReportFailure(condition.error());
    ReportStoppedAt(jobs, index);
    return false;
  }
  if (condition->overheated && index > 0 && !options.wait) {
    // Not waited for, the job before may still have been printing when the head stopped.
    std::fprintf(stderr,
                 "vornctl: the printer overheated after %s was sent without waiting for it: "
                 "it may be missing what came after the line where the printer stopped\n",
                 NameJob(jobs, index - 1).c_str());
  }
  if (condition->overheated && options.cool_wait.count() > 0) {
    const std::string bound = FormatWait(options.cool_wait);
    std::fprintf(stderr, "vornctl: the printer is overheated; waiting for it to cool down (at most %s)\n",
                 bound.c_str());
    const CoolingOutcome cooled = WaitToCool(
        [&] { return AskCondition(session, global); }, options.cool_wait,
        [&](std::chrono::steady_clock::duration waited) {
          progress.Show("cooling down: " + FormatWait(waited) + " waited, at most " + bound);
        },
        RealCoolingClock());
    progress.Clear();
    if (cooled.result == Cooling::kFailed) {
      ReportFailure(*cooled.failure);
      ReportStoppedAt(jobs, index);
      return false;
    }
    if (cooled.result == Cooling::kStillHot) {
      std::fprintf(stderr, "vornctl: the printer is still overheated after %s\n", bound.c_str());
      ReportStoppedAt(jobs, index);
      return false;
    }
    std::fprintf(stderr, "vornctl: the printer has cooled down after %s\n",
                 FormatWait(cooled.waited).c_str());
    condition = cooled.last;
  }
  if (condition->refusal) {
    std::fprintf(stderr, "vornctl: %s\n", condition->refusal->c_str());
    ReportStoppedAt(jobs, index);
    return false;
  }
  if (condition->warning && index == 0) {
    std::fprintf(stderr, "vornctl: warning: %s\n", condition->warning->c_str());
  }
  return true;
}

// Sends every job in order under one progress line, asking the printer's state before
// each; reports what printed.
int PrintJobs(Session& session, const GlobalOptions& global, const PrintOptions& options,
              const std::string& name, const std::vector<raster::Raster>& jobs) {
  ProgressLine progress(stderr, StandardErrorIsTerminal());
  auto printing_seconds = [&](const raster::Raster& job) {
    return options.wait ? raster::ExpectedPrintingSeconds(job) : 0.0;
  };
  if (jobs.size() > 1) {
    double expected = 0;
    for (const raster::Raster& job : jobs) {
      expected += raster::ExpectedTransferSeconds(job) + printing_seconds(job);
    }
    progress.StartWholePrint(expected);
  }
  int lines = 0;
  std::vector<std::size_t> overheated;  // jobs the printer stopped in, hot
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (!ReadyForJob(session, global, options, jobs, i, progress)) return kExitFailure;
    const raster::Raster& job = jobs[i];
    std::string label = name;
    if (jobs.size() > 1) {
      label += ", page " + std::to_string(i + 1) + " of " + std::to_string(jobs.size());
    }
    progress.Start(label, raster::ExpectedTransferSeconds(job), printing_seconds(job));
    auto answer = session.Call(
        "print.start", raster::PrintParams(job, options.intensity, global.address, options.wait),
        {.while_waiting = [&] { progress.Redraw(); },
         .limit = client::PrintAnswerLimit(job.height)});
    progress.Clear();
    if (!answer) {
      ReportFailure(answer.error());
      ReportStoppedAt(jobs, i);
      return kExitFailure;
    }
    if (!answer->ok) {
      ReportDaemonError(global, *answer);
      if (answer->kind != client::FailureKind::kNotConfirmed) {
        ReportStoppedAt(jobs, i);
        return kExitFailure;
      }
      // Sent whole but not confirmed: the printer's state may say why. One that
      // overheated part-way is named and the print goes on once it has cooled; the job
      // is not sent again, which would print its first part twice.
      auto condition = AskCondition(session, global);
      if (condition && condition->overheated && !options.force) {
        std::fprintf(stderr,
                     "vornctl: the printer overheated while printing %s: all of it was sent, "
                     "but what came after the line where it stopped is missing; it is not "
                     "sent again\n",
                     NameJob(jobs, i).c_str());
        overheated.push_back(i);
        lines += job.height;
        continue;
      }
      if (condition && condition->refusal) {
        std::fprintf(stderr, "vornctl: %s\n", condition->refusal->c_str());
      }
      ReportStoppedAt(jobs, i);
      return kExitFailure;
    }
    if (global.json) std::printf("%s\n", answer->result_text.c_str());
    std::fflush(stdout);
    lines += job.height;
  }
  if (!overheated.empty()) {
    std::fprintf(stderr, "vornctl: sent %s: %d lines in %zu job%s, %zu of them not printed whole\n",
                 name.c_str(), lines, jobs.size(), jobs.size() == 1 ? "" : "s", overheated.size());
    return kExitFailure;
  }
  if (!global.json) {
    std::printf("printed %s: %d lines in %zu job%s\n", name.c_str(), lines, jobs.size(),
                jobs.size() == 1 ? "" : "s");
  }
  std::fflush(stdout);
  return kExitOk;
}

}  // namespace

int RunQuery(const GlobalOptions& global, const std::string& command) {
  const Query& query = Queries().at(command);
  auto session = Session::Open(global);
  if (!session) return ReportFailure(session.error());
  return Finish(global, CallPrinter(*session, query.method, AddressParams(global)),
                [&](const ipc::Value& result) {
                  if (command == "status") {
                    PrintStatus(result, query.fields);
                  } else {
                    PrintFields(result, query.fields);
                  }
                });
}

int RunPaperMotion(const GlobalOptions& global, const std::string& command, int lines) {
  const bool eject = command == "eject";
  auto session = Session::Open(global);
  if (!session) return ReportFailure(session.error());
  ipc::Object params = AddressParams(global);
  params["lines"] = lines;
  return Finish(global, CallPrinter(*session, eject ? "paper.eject" : "paper.retract", params),
                [&](const ipc::Value& result) {
                  const ipc::Value* count = result.Find(eject ? "eject" : "retract");
                  std::printf("%s %s lines\n", eject ? "ejected" : "retracted",
                              count ? Plain(*count).c_str() : "?");
                });
}

int RunPrint(const GlobalOptions& global, const PrintOptions& options) {
  if (auto started = raster::InitImaging("vornctl"); !started) {
    return ReportFailure(started.error());
  }
  // Everything is converted before anything is sent, so that a bad input further on
  // does not leave half a print.
  auto inputs = ConvertInputs(options);
  if (!inputs) return ReportFailure(inputs.error());

  const int max_lines = raster::MaxJobLines(options.raster.mode, options.intensity, global.address,
                                    ipc::MaxLineBytes);
  const std::vector<raster::Raster> jobs = CutIntoJobs(*inputs, options.raster.mode, max_lines);
  if (options.preview) {
    if (auto written = raster::WriteGreyPng(raster::RenderPrinted(raster::Concatenate(jobs)),
                                            *options.preview);
        !written) {
      return ReportFailure(written.error());
    }
    return kExitOk;
  }

  auto session = Session::Open(global);
  if (!session) return ReportFailure(session.error());
  if (int status = PrintJobs(*session, global, options, PrintName(*inputs), jobs);
      status != kExitOk) {
    return status;
  }
  if (options.feed > 0) {
    ipc::Object params = AddressParams(global);
    params["lines"] = options.feed;
    return Finish(global, CallPrinter(*session, "paper.eject", params), [&](const ipc::Value&) {
      std::printf("fed %d lines\n", options.feed);
    });
  }
  return kExitOk;
}

int RunRaw(const GlobalOptions& global, const std::vector<std::string>& words) {
  std::string request;
  if (words.empty()) {
    auto read = ReadStandardInput();
    if (!read) return ReportFailure(read.error());
    request = std::move(*read);
  } else {
    for (const std::string& word : words) {
      if (!request.empty()) request += ' ';
      request += word;
    }
  }
  // A line break outside a JSON string is white space, and inside one it is not
  // allowed; as blanks they keep the request on the one line the protocol wants.
  for (char& c : request) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  request.erase(request.find_last_not_of(" \t") + 1);
  if (request.empty()) {
    std::fprintf(stderr, "vornctl: raw: no request given\n");
    return kExitUsage;
  }
  auto session = Session::Open(global);
  if (!session) return ReportFailure(session.error());
  auto reply = session->connection().Exchange(request);
  if (!reply) return ReportFailure(reply.error());
  std::printf("%s\n", reply->c_str());
  auto answer = client::ParseAnswer(*reply);
  return answer && answer->ok ? kExitOk : kExitFailure;
}

}  // namespace vorn::vornctl
