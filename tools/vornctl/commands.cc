#include "tools/vornctl/commands.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>

#include "ipc/protocol.h"
#include "ipc/socket_path.h"
#include "tools/vornctl/daemon_client.h"
#include "tools/vornctl/print_jobs.h"
#include "tools/vornctl/printer_state.h"
#include "tools/vornctl/progress.h"

namespace vorn::vornctl {
namespace {

// How the daemon's answer to a waited job begins when the raster went out but the
// printer did not report it printed.
constexpr std::string_view kNotConfirmed = "print not confirmed";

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
  const PrinterCondition condition = DescribeStatus(result);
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
  static Result<Session> Open(const GlobalOptions& global) {
    auto client = DaemonClient::Connect(
        ipc::autoSocketPath(global.socket, std::getenv("XDG_RUNTIME_DIR")));
    if (!client) return std::unexpected(client.error());
    return Session(std::move(*client));
  }

  // The answer to one request; a daemon error is an answer, not a failure.
  Result<DaemonAnswer> Call(const std::string& method, const ipc::Object& params,
                            const std::function<void()>& while_waiting = {}) {
    const std::string line = RequestLine(std::to_string(next_id_++), method, params);
    auto reply = client_.Exchange(line, while_waiting);
    if (!reply) return std::unexpected(reply.error());
    return ParseAnswer(*reply);
  }

  DaemonClient& client() { return client_; }

 private:
  explicit Session(DaemonClient client) : client_(std::move(client)) {}

  DaemonClient client_;
  unsigned next_id_ = 1;
};

ipc::Object AddressParams(const GlobalOptions& global) {
  ipc::Object params;
  if (global.address) params["address"] = *global.address;
  return params;
}

// Prints a successful result, or reports the daemon's error as it came.
int Finish(const GlobalOptions& global, const Result<DaemonAnswer>& answer,
           const std::function<void(const ipc::Value&)>& human) {
  if (!answer) return ReportFailure(answer.error());
  if (!answer->ok) return ReportFailure(Error(answer->error_message));
  if (global.json) {
    std::printf("%s\n", ipc::EncodeValue(answer->result).c_str());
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
  std::vector<Raster> rasters;
};

Result<std::vector<Printable>> ConvertInputs(const PrintOptions& options) {
  std::vector<Printable> inputs;
  for (const std::string& file : options.files) {
    auto rasters = ConvertFile(file, options.image, options.raster);
    if (!rasters) return std::unexpected(rasters.error());
    inputs.push_back({file, std::move(*rasters)});
  }
  if (options.files.empty()) {
    std::string text;
    if (options.text && *options.text != "-") {
      text = *options.text;
    } else {
      auto read = ReadStandardInput();
      if (!read) return std::unexpected(read.error());
      text = std::move(*read);
    }
    TextOptions style = options.text_style;
    style.width = options.image.width;
    auto raster = ConvertText(text, style, options.raster);
    if (!raster) return std::unexpected(raster.error());
    inputs.push_back({"text", {std::move(*raster)}});
  }
  return inputs;
}

// The printer's state, asked of the daemon.
Result<PrinterCondition> AskCondition(Session& session, const GlobalOptions& global) {
  auto answer = session.Call("printer.status.get", AddressParams(global));
  if (!answer) return std::unexpected(answer.error());
  if (!answer->ok) return Fail(answer->error_message);
  return DescribeStatus(answer->result);
}

// Asks the printer's state before anything is sent: a printer that cannot print is
// refused with status 1, a low battery only warned of.
int CheckPrinter(Session& session, const GlobalOptions& global) {
  auto condition = AskCondition(session, global);
  if (!condition) return ReportFailure(condition.error());
  if (condition->refusal) {
    std::fprintf(stderr, "vornctl: %s\n", condition->refusal->c_str());
    return kExitFailure;
  }
  if (condition->warning) std::fprintf(stderr, "vornctl: warning: %s\n", condition->warning->c_str());
  return kExitOk;
}

// A job sent but not confirmed printed: the printer's state may say why (the paper ran
// out during the job).
void ExplainUnconfirmed(Session& session, const GlobalOptions& global) {
  auto condition = AskCondition(session, global);
  if (condition && condition->refusal) std::fprintf(stderr, "vornctl: %s\n", condition->refusal->c_str());
}

int PrintInput(Session& session, const GlobalOptions& global, const PrintOptions& options,
               const Printable& input, ProgressLine& progress) {
  const int max_lines = MaxJobLines(options.raster.mode, options.intensity, global.address,
                                    ipc::MaxLineBytes);
  int lines = 0;
  std::size_t job_count = 0;
  for (const Raster& raster : input.rasters) {
    const std::vector<Raster> jobs = SplitIntoJobs(raster, max_lines);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      const Raster& job = jobs[i];
      std::string label = input.name;
      if (jobs.size() > 1) {
        label += " (part " + std::to_string(i + 1) + " of " + std::to_string(jobs.size()) + ")";
      }
      progress.Start(label, ExpectedTransferSeconds(job),
                     options.wait ? ExpectedPrintingSeconds(job) : 0);
      auto answer = session.Call("print.start",
                                 PrintParams(job, options.intensity, global.address, options.wait),
                                 [&] { progress.Redraw(); });
      progress.Clear();
      if (!answer) return ReportFailure(answer.error());
      if (!answer->ok) {
        ReportFailure(Error(answer->error_message));
        if (answer->error_message.starts_with(kNotConfirmed)) ExplainUnconfirmed(session, global);
        return kExitFailure;
      }
      if (global.json) std::printf("%s\n", ipc::EncodeValue(answer->result).c_str());
      lines += job.height;
      ++job_count;
    }
  }
  if (!global.json) {
    std::printf("printed %s: %d lines in %zu job%s\n", input.name.c_str(), lines, job_count,
                job_count == 1 ? "" : "s");
  }
  std::fflush(stdout);
  return kExitOk;
}

}  // namespace

int RunQuery(const GlobalOptions& global, const std::string& command) {
  const Query& query = Queries().at(command);
  auto session = Session::Open(global);
  if (!session) return ReportFailure(session.error());
  return Finish(global, session->Call(query.method, AddressParams(global)),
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
  return Finish(global, session->Call(eject ? "paper.eject" : "paper.retract", params),
                [&](const ipc::Value& result) {
                  const ipc::Value* count = result.Find(eject ? "eject" : "retract");
                  std::printf("%s %s lines\n", eject ? "ejected" : "retracted",
                              count ? Plain(*count).c_str() : "?");
                });
}

int RunPrint(const GlobalOptions& global, const PrintOptions& options) {
  if (auto started = InitImaging("vornctl"); !started) return ReportFailure(started.error());
  // Everything is converted before anything is sent, so that a bad input further on
  // does not leave half a print.
  auto inputs = ConvertInputs(options);
  if (!inputs) return ReportFailure(inputs.error());

  if (options.preview) {
    std::vector<Raster> all;
    for (const Printable& input : *inputs) {
      all.insert(all.end(), input.rasters.begin(), input.rasters.end());
    }
    if (auto written = WriteGreyPng(RenderPrinted(Concatenate(all)), *options.preview);
        !written) {
      return ReportFailure(written.error());
    }
    return kExitOk;
  }

  auto session = Session::Open(global);
  if (!session) return ReportFailure(session.error());
  if (!options.force) {
    if (int status = CheckPrinter(*session, global); status != kExitOk) return status;
  }
  ProgressLine progress(stderr, ::isatty(STDERR_FILENO) == 1);
  for (const Printable& input : *inputs) {
    if (int status = PrintInput(*session, global, options, input, progress); status != kExitOk) {
      return status;
    }
  }
  if (options.feed > 0) {
    ipc::Object params = AddressParams(global);
    params["lines"] = options.feed;
    return Finish(global, session->Call("paper.eject", params), [&](const ipc::Value&) {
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
  auto reply = session->client().Exchange(request);
  if (!reply) return ReportFailure(reply.error());
  std::printf("%s\n", reply->c_str());
  auto answer = ParseAnswer(*reply);
  return answer && answer->ok ? kExitOk : kExitFailure;
}

}  // namespace vorn::vornctl
