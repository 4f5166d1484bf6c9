// SPDX-License-Identifier: Apache-2.0
// The vornctl program against a fake daemon: the request each command sends, its
// output with and without --json, exit statuses, errors shown as they came, printing
// in jobs, the preview, and raw requests. (The socket rules against the real daemon:
// vornctl_socket_test.py.)

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vips/vips8>

#include "common/base64.h"
#include "ipc/protocol.h"
#include "raster/image_source.h"
#include "raster/print_jobs.h"
#include "raster/raster.h"

// POSIX leaves it to the program to declare this. Both launchers hand it to posix_spawn so that
// vornctl inherits the test's environment.
extern char** environ;

namespace vorn::vornctl {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

// A daemon that records every request line and answers each through `answer`.
class FakeDaemon {
 public:
  using Answer = std::function<std::string(const ipc::Value& request)>;

  FakeDaemon(const std::string& path, Answer answer) : answer_(std::move(answer)) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path is cut to the size of sun_path, so it must fit there, terminator included; SetUp
    // picks a short directory for that reason.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    socklen_t length = sizeof address;
    if (path.front() == '@') {  // the abstract namespace: a leading NUL, no terminator
      address.sun_path[0] = '\0';
      // In the abstract namespace the length is part of the name. The '@' is swapped one for one
      // with the NUL, so path.size() still counts right; passing the whole structure's size would
      // make its trailing zeros part of the name.
      length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    } else {
      fs::create_directories(fs::path(path).parent_path());
    }
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(listener_, 8), 0);
    // The thread starts only once the socket is listening. A vornctl launched right after the
    // constructor can therefore connect and wait in the backlog, even if Serve has not reached
    // accept4 yet.
    thread_ = std::thread([this] { Serve(); });
  }
  // The order matters: the shutdown wakes a blocked accept4 so that Serve returns, the join waits
  // for that, and only then is the descriptor closed, so the thread does not use a number that may
  // have been given to another file. A client that is still connected holds up the join until it
  // leaves.
  ~FakeDaemon() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }

  // Returns a copy taken under the lock, because Serve may be appending on its own thread while a
  // test looks.
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // Decodes the lines afresh on each call and needs each of them to be valid JSON. Tests that care
  // about the exact bytes use lines() instead.
  std::vector<ipc::Value> requests() {
    std::vector<ipc::Value> out;
    for (const std::string& line : lines()) out.push_back(ipc::DecodeValue(line).value());
    return out;
  }

 private:
  // Handles one connection at a time, on the daemon's own thread; another client waits in the
  // backlog until the current one hangs up. A failing accept4, as after the destructor's shutdown,
  // ends the thread.
  void Serve() {
    for (;;) {
      const int conn = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) return;
      // A print request can be far longer than one chunk, so bytes are gathered here until a
      // newline completes the line. What follows the newline stays for the next round.
      std::string pending;
      char chunk[65536];
      bool open = true;
      while (open) {
        const ssize_t n = ::read(conn, chunk, sizeof chunk);
        if (n <= 0) break;
        pending.append(chunk, static_cast<std::size_t>(n));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
          std::string line = pending.substr(0, end);
          pending.erase(0, end + 1);
          {
            // The line is recorded before it is answered. Once vornctl has had its answer and
            // exited, the test is therefore sure to find the request in lines(). The lock is let
            // go before answer_ runs, so a slow answer does not block readers.
            std::lock_guard lock(mu_);
            lines_.push_back(line);
          }
          auto request = ipc::DecodeValue(line);
          // The answer function runs on this thread, so whatever it shares with the test body
          // while a command is running needs a lock of its own.
          std::string reply = answer_(request ? *request : ipc::Value());
          if (reply.empty()) {  // hang up without an answer
            // The break leaves only the loop over lines; clearing `open` is what ends the reading
            // loop too, so that the connection is closed.
            open = false;
            break;
          }
          reply += '\n';
          if (::write(conn, reply.data(), reply.size()) < 0) open = false;
        }
      }
      ::close(conn);
    }
  }

  Answer answer_;
  int listener_ = -1;
  std::thread thread_;
  // Guards lines_, the one member that both threads use while the daemon is serving.
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// `result` must be JSON text already. It is pasted in unchanged, which lets tests compare what
// --json prints with it byte for byte.
std::string Ok(const std::string& result) {
  return R"({"id":"1","ok":true,"result":)" + result + "}";
}

// The status stays -1 when the program could not be started. A run through OnTerminal puts all
// that the terminal showed into `err`.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the real vornctl as a child process against a FakeDaemon on socket_. Its streams go to
// files in dir_, which are read back into an Outcome after it exits, so a test can compare the
// exact output, the exit status and the requests the daemon recorded.
class VornctlTest : public testing::Test {
 protected:
  // The tests themselves draw and read pictures, so the imaging library is started here once,
  // before the first of them.
  static void SetUpTestSuite() { ASSERT_TRUE(raster::InitImaging("vornctl_cli_test").has_value()); }

  void SetUp() override {
    // Short enough for a socket path.
    dir_ = fs::path("/tmp") / ("vcli" + std::to_string(::getpid()));
    // A process id can come round again, so a directory left by an earlier run that was cut short
    // is cleared first.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    socket_ = (dir_ / "d.sock").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // Reads the bytes unchanged; a file that cannot be opened gives an empty string.
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

  // Runs vornctl with `args`; `env` replaces the environment when given.
  Outcome Vornctl(std::vector<std::string> args, const std::string& input = "",
              std::optional<std::vector<std::string>> env = std::nullopt) {
    // The temporary stream is closed at the end of this statement, so the input is on disk before
    // the child opens it. Standard input is thus a file and not a terminal, which is why `print`
    // without arguments reads text from it.
    std::ofstream(Path("stdin")) << input;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, Path("stdin").c_str(), O_RDONLY, 0);
    // O_TRUNC matters because a test runs several commands in one directory: without it, a shorter
    // output would keep the tail of the run before.
    posix_spawn_file_actions_addopen(&actions, 1, Path("stdout").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, Path("stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    args.insert(args.begin(), VORNCTL_PROGRAM);
    std::vector<char*> argv;
    // argv points into the strings of `args`, so `args` must not change between here and
    // posix_spawn.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_store;
    std::vector<char*> envp;
    // No value means the test's own environment; an empty list is a value and gives the child an
    // empty environment. The pointers refer to env_store, which is declared outside this block so
    // that it lives until the spawn.
    if (env) {
      env_store = *env;
      for (std::string& e : env_store) envp.push_back(e.data());
      envp.push_back(nullptr);
    }
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, VORNCTL_PROGRAM, &actions, nullptr, argv.data(),
                               env ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    Outcome run;
    // posix_spawn returns its error and does not report it through a child, so there is nothing to
    // wait for here.
    if (rc != 0) return run;
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    // A death by signal is given as shells give it, 128 plus the signal number: signal 11 becomes
    // 139. It cannot be mistaken for the statuses 0, 1 and 2 that the tests expect.
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    run.out = Slurp(Path("stdout"));
    run.err = Slurp(Path("stderr"));
    return run;
  }

  // Why this machine gives no pseudo-terminal, if it gives none: a chroot, say, without
  // devpts mounted on its /dev/pts. The terminal tests skip there, saying so.
  static std::optional<std::string> NoTerminal() {
    // Goes through the same steps as OnTerminal and also opens the terminal's other end, which
    // OnTerminal leaves to the child. A test that skips on this result does not go on to report a
    // missing terminal as a wrong exit status.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    std::string failed;
    int slave = -1;
    if (master < 0) {
      failed = "posix_openpt";
    } else if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
      failed = "grantpt";
    } else if ((slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY)) < 0) {
      failed = std::string("open ") + ::ptsname(master);
    }
    // Saved at once, because the close calls below may overwrite errno. When nothing failed the
    // value is not used.
    const int error = errno;
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
    if (failed.empty()) return std::nullopt;
    return "no pseudo-terminal (is devpts mounted on /dev/pts?): " + failed + ": " +
           std::strerror(error);
  }

  // Runs vornctl with its standard error (and, when `input_on_terminal`, its standard
  // input) on a terminal; returns what the terminal showed. `shown` hears what the
  // terminal has shown so far, each time more arrives.
  Outcome OnTerminal(std::vector<std::string> args, bool input_on_terminal = false,
                     const std::function<void(const std::string&)>& shown = {}) {
    Outcome run;
    // The test keeps the master side and the child gets the other end as its standard error.
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of either process.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(
        &actions, 0, input_on_terminal ? ::ptsname(master) : "/dev/null", O_RDONLY | O_NOCTTY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, Path("stdout").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, ::ptsname(master), O_RDWR | O_NOCTTY, 0);
    args.insert(args.begin(), {VORNCTL_PROGRAM, "--socket", socket_});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, VORNCTL_PROGRAM, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc == 0) {
      char chunk[4096];
      // Reading goes on until the child's end of the terminal is closed, when read stops giving
      // bytes. Only then is the child waited for: the other way round, a child blocked on a full
      // terminal buffer would never exit.
      for (ssize_t n; (n = ::read(master, chunk, sizeof chunk)) > 0;) {
        run.err.append(chunk, static_cast<std::size_t>(n));
        // Called on the test's thread with the whole text so far and not just the new piece, so a
        // note that arrives split over two reads is still found.
        if (shown) shown(run.err);
      }
      int wstatus = 0;
      ::waitpid(pid, &wstatus, 0);
      run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
      run.out = Slurp(Path("stdout"));
    }
    ::close(master);
    return run;
  }

  Outcome WithSocket(std::vector<std::string> args, const std::string& input = "") {
    // The global option goes before the command, so a test's `args` begin with the command or with
    // another global option.
    args.insert(args.begin(), {"--socket", socket_});
    return Vornctl(std::move(args), input);
  }

  // A white picture of `height` lines with a black bar across its first ten.
  std::string BarPicture(int height) {
    // The height is in the name, so pictures of different heights can exist side by side, and a
    // test can work out the name that vornctl prints.
    const std::string path = Path("bar" + std::to_string(height) + ".png");
    // Band 1 of an xyz image holds each pixel's row number. Comparing it with 10 gives a mask that
    // picks black for rows 0 to 9 and white below.
    vips::VImage y = vips::VImage::xyz(raster::kLineDots, height)[1];
    (y < 10).ifthenelse(0, 255).cast(VIPS_FORMAT_UCHAR).pngsave(path.c_str());
    return path;
  }

  fs::path dir_;
  std::string socket_;
};

TEST_F(VornctlTest, QueriesAndPaperMotionSendTheirRequestAndShowTheResult) {
  struct Case {
    std::vector<std::string> args;
    std::string method;
    std::string result;
    std::string human;
    // Set for the two paper motions only. It also decides what is checked: with it the request
    // must carry these lines and no address, without it there must be no params at all.
    std::optional<int> lines;
  };
  const Case cases[] = {
      {{"status"}, "printer.status.get", R"({"battery":80,"ok":true,"state":"Standby","temp":35})",
       "state: ready\nbattery: 80%\ntemperature: 35 \u00b0C\n", {}},
      {{"battery"}, "printer.battery.get", R"({"battery":80})", "battery: 80%\n", {}},
      {{"version"}, "printer.version.get", R"({"printType":"Low pressure","version":"1.9.3"})",
       "version: 1.9.3\nprint type: Low pressure\n", {}},
      {{"printtype"}, "printer.printtype.get", R"({"printType":"High pressure"})",
       "print type: High pressure\n", {}},
      {{"querycount"}, "printer.querycount.get", R"({"queryCount":"00 01 2C 00 00 0A"})",
       "query count: 00 01 2C 00 00 0A\n", {}},
      {{"eject", "50"}, "paper.eject", R"({"eject":50})", "ejected 50 lines\n", 50},
      {{"retract", "7"}, "paper.retract", R"({"retract":7})", "retracted 7 lines\n", 7},
  };
  for (const Case& c : cases) {
    for (bool json : {false, true}) {
      SCOPED_TRACE(c.args[0] + (json ? " --json" : ""));
      // A new daemon for each run, so that exactly one recorded request belongs to the command
      // under test.
      FakeDaemon daemon(socket_, [&](const ipc::Value&) { return Ok(c.result); });
      std::vector<std::string> args = c.args;
      if (json) args.push_back("--json");
      const Outcome run = WithSocket(args);
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.out, json ? c.result + "\n" : c.human);
      EXPECT_EQ(run.err, "");
      const auto requests = daemon.requests();
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(*requests[0].Find("method")->AsString(), c.method);
      EXPECT_TRUE(requests[0].Find("id")->is_string());
      const ipc::Value* params = requests[0].Find("params");
      if (c.lines) {
        ASSERT_NE(params, nullptr);
        EXPECT_EQ(params->Find("lines")->AsNumber(), *c.lines);
        EXPECT_EQ(params->Find("address"), nullptr);
      } else {
        EXPECT_EQ(params, nullptr);
      }
      // Binding to a path that already exists fails, so the name must go before the next round's
      // daemon is made. The present daemon keeps its open socket and is not disturbed.
      fs::remove(socket_);
    }
  }
}

TEST_F(VornctlTest, PassesTheAddressOnWhenGiven) {
  FakeDaemon daemon(socket_, [](const ipc::Value& request) {
    const std::string method = *request.Find("method")->AsString();
    // The print's status check gets the battery answer too, with neither `ok` nor a state in it,
    // and the print still goes ahead: that makes three requests.
    return Ok(method == "print.start" ? R"({"printed":true})" : R"({"battery":1})");
  });
  ASSERT_EQ(WithSocket({"--address", "AA:BB:CC:DD:EE:FF", "battery"}).status, 0);
  ASSERT_EQ(WithSocket({"print", "--address", "AA:BB:CC:DD:EE:FF", "--text", "hi"}).status, 0);
  const auto requests = daemon.requests();
  ASSERT_EQ(requests.size(), 3u);  // the battery; the print's status check and its job
  for (const ipc::Value& request : requests) {
    // The address is sent as it was typed, in capitals, and is accepted both before the command
    // and among the options of `print`.
    EXPECT_EQ(*request.Find("params")->Find("address")->AsString(), "AA:BB:CC:DD:EE:FF");
  }
}

TEST_F(VornctlTest, ShowsTheDaemonsErrorAsItCame) {
  FakeDaemon daemon(socket_, [](const ipc::Value&) {
    return std::string(
        R"({"id":"1","ok":false,"error":{"code":"EFAIL","message":"timeout waiting for notification 0xAB"}})");
  });
  for (std::vector<std::string> args :
       {std::vector<std::string>{"battery"}, {"battery", "--json"}, {"eject", "3"},
        {"print", "--text", "hello"}}) {
    SCOPED_TRACE(args[0]);
    const Outcome run = WithSocket(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "vornctl: timeout waiting for notification 0xAB\n");
  }
}

TEST_F(VornctlTest, ReportsADaemonThatCannotBeReached) {
  // No daemon has been started at this point, so the socket file does not exist.
  const Outcome missing = WithSocket({"status"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "vornctl: cannot connect to " + socket_ +
                             ": no such file or directory \u2014 is vornd running? (systemctl "
                             "status vornd)\n");

  // 5 + 120 + 5 = 130 characters, more than the 108 bytes Linux has for a socket path. The message
  // must say so and not name a file that was cut short.
  const std::string long_path = "/tmp/" + std::string(120, 'x') + ".sock";
  const Outcome too_long = Vornctl({"--socket", long_path, "status"});
  EXPECT_EQ(too_long.status, 1);
  EXPECT_EQ(too_long.err, "vornctl: cannot connect to " + long_path + ": socket path too long\n");

  // An empty answer makes the fake daemon hang up after it has read the request.
  FakeDaemon hangs_up(socket_, [](const ipc::Value&) { return std::string(); });
  const Outcome dropped = WithSocket({"battery"});
  EXPECT_EQ(dropped.status, 1);
  EXPECT_EQ(dropped.err, "vornctl: the daemon closed the connection without an answer\n");
}

TEST_F(VornctlTest, RefusesBadUsageWithStatusTwo) {
  // A picture that really can be read, so that a refusal can only come from the option beside it.
  const std::string picture = BarPicture(100);
  const std::vector<std::string> cases[] = {
      {},
      {"bogus"},
      {"eject"},
      {"eject", "-1"},
      {"retract", "65536"},
      {"eject", "five"},
      {"print", "--mode", "2bpp", picture},
      {"print", "--dither", "random", picture},
      {"print", "--width", "385", picture},
      {"print", "--rotate", "45", picture},
      {"print", "--intensity", "101", picture},
      {"print", "--pages", "0", picture},
      {"print", "--white-point", "0", picture},
      {"print", "--content", "vector", picture},
      {"print", "--trim", "--no-trim", picture},
      {"--address", "AA:BB:CC:DD:EE", "battery"},
      {"--address", "AA:BB:CC:DD:EE:FG", "print", picture},
      {"status", "--no-such-option"},
  };
  for (const auto& args : cases) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    SCOPED_TRACE(joined);
    const Outcome run = WithSocket(args);
    // No daemon runs in this test. Had vornctl tried to connect first, it would have ended with
    // status 1, so a 2 shows that the arguments are judged before the socket is opened. Several
    // values lie one step outside the limit, such as 65536, 385 and 101.
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err, "");
  }
  // A raw request of nothing but white space counts as bad usage as well, although it comes from
  // standard input.
  const Outcome empty_raw = WithSocket({"raw"}, " \n");
  EXPECT_EQ(empty_raw.status, 2);
}

TEST_F(VornctlTest, EveryCommandHasHelp) {
  for (const char* command : {"status", "battery", "version", "printtype", "querycount", "eject",
                              "retract", "print", "raw"}) {
    SCOPED_TRACE(command);
    // Run without a socket option or a daemon: asking for help must not need either.
    const Outcome run = Vornctl({command, "--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.out, HasSubstr(std::string("Usage: ")));
    EXPECT_THAT(run.out, HasSubstr(command));
  }
  const Outcome top = Vornctl({"--help"});
  EXPECT_EQ(top.status, 0);
  EXPECT_THAT(top.out, HasSubstr("querycount"));
}

TEST_F(VornctlTest, SendsNothingWhenAnInputCannotBePrinted) {
  FakeDaemon daemon(socket_, [](const ipc::Value&) { return Ok(R"({"printed":true})"); });
  const std::string good = BarPicture(100);
  const std::string words = Path("words.txt");
  std::ofstream(words) << "not a picture\n";
  const std::string absent = Path("absent.png");
  struct Case {
    std::string file;
    std::string message;
  };
  const Case cases[] = {
      {absent, "vornctl: cannot read " + absent + ": no such file or directory\n"},
      {words, "vornctl: " + words + ": this is text, not a picture; print it with: vornctl print "
                                    "--text - < " + words + "\n"},
  };
  for (const Case& c : cases) {
    // The good picture comes first on purpose. If inputs were read one by one while printing, it
    // would have gone out before the bad one was found.
    const Outcome run = WithSocket({"print", good, c.file});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.message);
  }
  // Checked once after both runs, and on all requests: not even a status check may have been sent.
  EXPECT_TRUE(daemon.lines().empty());
}

// The requests of one method, in order.
std::vector<ipc::Value> Only(const std::vector<ipc::Value>& requests, const std::string& method) {
  std::vector<ipc::Value> out;
  for (const ipc::Value& request : requests) {
    if (*request.Find("method")->AsString() == method) out.push_back(request);
  }
  return out;
}

// The rasters of the print.start requests, one after the other.
raster::Raster SentRaster(const std::vector<ipc::Value>& requests) {
  std::vector<raster::Raster> jobs;
  for (const ipc::Value& request : requests) {
    if (*request.Find("method")->AsString() != "print.start") continue;
    const ipc::Value* params = request.Find("params");
    raster::Raster job;
    job.mode = *params->Find("mode")->AsString() == "4bpp" ? raster::RasterMode::k4bpp
                                                           : raster::RasterMode::k1bpp;
    job.height = static_cast<int>(*params->Find("height")->AsNumber());
    job.bytes = Base64Decode(*params->Find("pixels_b64")->AsString()).value();
    // The decoded pixels must fill whole lines: a job of 90 lines has 90 * 48 = 4320 bytes in 1bpp
    // and 90 * 192 = 17280 in 4bpp.
    EXPECT_EQ(job.bytes.size(),
              static_cast<std::size_t>(job.height) * raster::BytesPerLine(job.mode));
    jobs.push_back(std::move(job));
  }
  return raster::Concatenate(jobs);
}

TEST_F(VornctlTest, PrintsWhatThePreviewShows) {
  const std::string picture = BarPicture(40);
  for (const char* mode : {"1bpp", "4bpp"}) {
    SCOPED_TRACE(mode);
    FakeDaemon daemon(socket_, [](const ipc::Value&) { return Ok(R"({"printed":true})"); });
    const std::string preview = Path(std::string("preview-") + mode + ".png");
    // No daemon is needed for a preview: the socket given does not exist.
    const Outcome previewed = Vornctl({"--socket", Path("none.sock"), "print", "--mode", mode,
                                   "--preview", preview, picture});
    ASSERT_EQ(previewed.status, 0) << previewed.err;
    const Outcome printed = WithSocket({"print", "--mode", mode, picture});
    ASSERT_EQ(printed.status, 0) << printed.err;
    EXPECT_EQ(printed.out, "printed " + picture + ": 90 lines in 1 job\n");

    // Leaves out the status check that goes before the job.
    const auto requests = Only(daemon.requests(), "print.start");
    ASSERT_EQ(requests.size(), 1u);
    const ipc::Value* params = requests[0].Find("params");
    EXPECT_EQ(*params->Find("mode")->AsString(), mode);
    EXPECT_EQ(params->Find("intensity")->AsNumber(), 93);
    EXPECT_EQ(params->Find("height")->AsNumber(), 90);  // 40 lines padded to 90
    // The pixels that were sent are turned back into a picture, so the print and the preview file
    // can be compared dot by dot. The two checks on rows 0 and 10 guard against both being wrong
    // in the same way, for instance blank.
    const raster::GreyImage sent = raster::RenderPrinted(SentRaster(requests));
    auto shown = raster::ReadGreyPng(preview);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(sent.width, shown->width);
    EXPECT_EQ(sent.pixels, shown->pixels);
    EXPECT_EQ(sent.at(0, 0), 0);
    EXPECT_EQ(sent.at(0, 10), 255);
    fs::remove(socket_);
  }
}

TEST_F(VornctlTest, CutsTallPicturesIntoJobsThatFitOneLineThenFeeds) {
  struct Case {
    const char* mode;
    int height;
    std::vector<int> jobs;
  };
  // Both pictures come to 960,000 bytes, 20000 * 48 and 5000 * 192, or 1,280,000 in base64, which
  // is over the limit for one line. They are cut into equal halves and not into one full job and a
  // small rest.
  const Case cases[] = {{"1bpp", 20000, {10000, 10000}}, {"4bpp", 5000, {2500, 2500}}};
  const std::string kPrinted = R"({"printed":true})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    FakeDaemon daemon(socket_, [&](const ipc::Value& request) {
      return Ok(*request.Find("method")->AsString() == "paper.eject" ? R"({"eject":30})"
                                                                     : kPrinted);
    });
    const std::string picture = BarPicture(c.height);
    const Outcome run =
        WithSocket({"print", "--json", "--mode", c.mode, "--feed", "30", picture});
    ASSERT_EQ(run.status, 0) << run.err;
    // One result is printed for each job and one for the feed. The status checks in between are
    // the program's own and do not show up in the output.
    EXPECT_EQ(run.out, kPrinted + "\n" + kPrinted + "\n" + R"({"eject":30})" + "\n");
    EXPECT_EQ(run.err, "") << "no progress line when standard error is no terminal";

    for (const std::string& line : daemon.lines()) EXPECT_LE(line.size(), ipc::MaxLineBytes);
    // The printer's state is asked before each job.
    auto requests = daemon.requests();
    std::vector<std::string> methods;
    for (const ipc::Value& request : requests) methods.push_back(*request.Find("method")->AsString());
    EXPECT_EQ(methods, (std::vector<std::string>{"printer.status.get", "print.start", "printer.status.get",
                                                 "print.start", "paper.eject"}));
    requests = Only(requests, "print.start");
    // Only has removed the feed, so it is put back at the end, where it is read below. SentRaster
    // skips it because it is not a print.start.
    requests.push_back(daemon.requests().back());
    ASSERT_EQ(requests.size(), c.jobs.size() + 1);
    for (std::size_t i = 0; i < c.jobs.size(); ++i) {
      EXPECT_EQ(requests[i].Find("params")->Find("height")->AsNumber(), c.jobs[i]);
    }
    const raster::Raster sent = SentRaster(requests);
    EXPECT_EQ(sent.height, c.height);
    EXPECT_NE(sent.DotAt(0, 9), 0);
    EXPECT_EQ(sent.DotAt(0, 10), 0);
    // The blank end of the picture is sent as well: the last line is white and still counts in the
    // height.
    EXPECT_EQ(sent.DotAt(0, c.height - 1), 0);
    const ipc::Value& feed = requests.back();
    EXPECT_EQ(*feed.Find("method")->AsString(), "paper.eject");
    EXPECT_EQ(feed.Find("params")->Find("lines")->AsNumber(), 30);
    fs::remove(socket_);
  }
}

TEST_F(VornctlTest, ShowsProgressOnATerminalAndClearsItAfterwards) {
  if (const auto why = NoTerminal()) GTEST_SKIP() << *why;
  FakeDaemon daemon(socket_, [](const ipc::Value&) {
    // The delay applies to each request, the status check included, and leaves the progress line
    // time to be drawn more than once while the job is outstanding.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    return Ok(R"({"printed":true})");
  });
  const std::string picture = BarPicture(1000);
  const Outcome run = OnTerminal({"print", picture});
  ASSERT_EQ(run.status, 0) << run.err;
  // 1000 lines of 48 bytes, one write of up to 97 bytes each, 6 ms apart.
  EXPECT_THAT(run.err, HasSubstr("\rsending " + picture + ": 0.0 s elapsed, about 6.0 s expected"));
  // Redrawn while the answer is outstanding.
  std::size_t draws = 0;
  // Each drawing of the line contains this phrase once, so the number of finds is the number of
  // drawings.
  for (auto at = run.err.find("s elapsed"); at != std::string::npos;
       at = run.err.find("s elapsed", at + 1)) {
    ++draws;
  }
  EXPECT_GE(draws, 2u);
  // The carriage return goes back to the start of the line and the escape sequence erases it to
  // its end, so the last thing on the terminal is an empty line. The result goes to standard
  // output, which is a file here.
  EXPECT_THAT(run.err, testing::EndsWith("\r\x1b[K"));
  EXPECT_EQ(run.out, "printed " + picture + ": 1000 lines in 1 job\n");
}

// A daemon whose printer reports `status`, and prints.
FakeDaemon::Answer PrinterReporting(const std::string& status) {
  // The status is captured by value because the answer is called long after this function has
  // returned.
  return [status](const ipc::Value& request) {
    return Ok(*request.Find("method")->AsString() == "printer.status.get" ? status
                                                                          : R"({"printed":true})");
  };
}

TEST_F(VornctlTest, AsksThePrinterFirstAndRefusesOneThatCannotPrint) {
  struct Case {
    const char* status;
    std::string message;
  };
  const Case cases[] = {
      {R"({"battery":80,"ok":false,"state":"No paper","temp":35})",
       "vornctl: the printer is out of paper\n"},
      {R"({"battery":80,"ok":false,"state":"Overheated","temp":70})",
       "vornctl: the printer is overheated; let it cool down\n"},
      {R"({"battery":3,"ok":false,"state":"Low battery","temp":35})",
       "vornctl: the printer's battery is too low to print; charge it\n"},
      {R"({"battery":80,"ok":false,"state":"Unknown","temp":35})",
       "vornctl: the printer reports an error it does not name (Unknown)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    FakeDaemon daemon(socket_, PrinterReporting(c.status));
    // Not waiting for an overheated printer to cool (the waits are tested below).
    const Outcome refused = WithSocket({"print", "--cool-wait", "0", "--text", "hello"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, c.message);
    EXPECT_EQ(refused.out, "");
    const auto requests = daemon.requests();
    // The refusal rests on the status alone: one question was asked and no job followed.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(*requests[0].Find("method")->AsString(), "printer.status.get");

    const Outcome forced = WithSocket({"print", "--force", "--text", "hello"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(forced.err, "");
    const auto after = daemon.requests();
    // The daemon keeps its record over both runs, so two requests are the refused run's question
    // plus one from the forced run.
    ASSERT_EQ(after.size(), 2u) << "--force sends the job without asking";
    EXPECT_EQ(*after[1].Find("method")->AsString(), "print.start");
    fs::remove(socket_);
  }
}

TEST_F(VornctlTest, WarnsOfALowBatteryAndPrints) {
  FakeDaemon daemon(socket_, PrinterReporting(R"({"battery":12,"ok":true,"state":"Standby","temp":35})"));
  const Outcome run = WithSocket({"print", "--text", "hello"});
  EXPECT_EQ(run.status, 0) << run.err;
  // A low battery with `ok` true is only a warning: it goes to standard error while the exit
  // status stays 0 and the job is sent.
  EXPECT_EQ(run.err, "vornctl: warning: the printer's battery is low (12%)\n");
  EXPECT_EQ(Only(daemon.requests(), "print.start").size(), 1u);

  const Outcome status = WithSocket({"status"});
  EXPECT_EQ(status.out, "state: ready\nbattery: 12% (low)\ntemperature: 35 \u00b0C\n");
}

constexpr const char* kReady = R"({"battery":80,"ok":true,"state":"Standby","temp":35})";
constexpr const char* kHot = R"({"battery":80,"ok":false,"state":"Overheated","temp":70})";

// A daemon whose printer reports the states given, one a question (the last one from
// then on), and answers each print with `print`'s answer for it, in turn.
FakeDaemon::Answer PrinterThrough(std::vector<std::string> states, std::vector<std::string> prints) {
  // The counters are shared pointers because the lambda captures copies that it cannot change, and
  // std::function may copy the lambda itself. Through the pointers, each copy goes on with the
  // same count.
  auto asked = std::make_shared<std::size_t>(0);
  auto printed = std::make_shared<std::size_t>(0);
  return [=](const ipc::Value& request) {
    if (*request.Find("method")->AsString() == "printer.status.get") {
      // The index stops at the last entry: with two states, questions one to four get the first,
      // the second, the second and the second. The list must not be empty, or size() - 1 would
      // wrap round.
      return Ok(states[std::min((*asked)++, states.size() - 1)]);
    }
    // Unlike the states, these are complete answers, so that a test can make a print fail.
    return prints[std::min((*printed)++, prints.size() - 1)];
  };
}

std::vector<std::string> Methods(const std::vector<ipc::Value>& requests) {
  std::vector<std::string> methods;
  for (const ipc::Value& request : requests) methods.push_back(*request.Find("method")->AsString());
  return methods;
}

TEST_F(VornctlTest, WaitsBeforeAJobForAnOverheatedPrinterToCoolThenGoesOn) {
  // Ready for the first job, overheated before the second, cool when asked again (5 s on).
  FakeDaemon daemon(socket_, PrinterThrough({kReady, kHot, kReady}, {Ok(R"({"printed":true})")}));
  const std::string picture = BarPicture(20000);
  const Outcome run = WithSocket({"print", "--cool-wait", "1m", picture});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "vornctl: the printer is overheated; waiting for it to cool down (at most 1 min)\n"
            "vornctl: the printer has cooled down after 5 s\n");
  EXPECT_EQ(run.out, "printed " + picture + ": 20000 lines in 2 jobs\n");
  // The job that had to wait is asked about twice, hot and then ready, and sent once. The first
  // job is not sent again.
  EXPECT_EQ(Methods(daemon.requests()),
            (std::vector<std::string>{"printer.status.get", "print.start", "printer.status.get",
                                      "printer.status.get", "print.start"}));
}

TEST_F(VornctlTest, SaysAJobNotWaitedForMayBeMissingItsEndWhenThePrinterIsThenHot) {
  FakeDaemon daemon(socket_, PrinterThrough({kReady, kHot}, {Ok(R"({"printed":true})")}));
  // With --no-wait the first job is accepted before it is known to have printed, so heat found
  // afterwards casts doubt on its end. A cool-wait of 0 makes the run stop there at once.
  const Outcome run = WithSocket({"print", "--no-wait", "--cool-wait", "0", BarPicture(20000)});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "vornctl: the printer overheated after job 1 of 2 (lines 1 to 10000 of 20000) was sent "
            "without waiting for it: it may be missing what came after the line where the printer "
            "stopped\n"
            "vornctl: the printer is overheated; let it cool down\n"
            "vornctl: stopped at job 2 of 2: lines 1 to 10000 of 20000 went to the printer before it\n");
  EXPECT_EQ(Only(daemon.requests(), "print.start").size(), 1u);
}

TEST_F(VornctlTest, StopsWhenThePrinterIsStillHotAfterTheWaitAndSaysWhatWentOut) {
  FakeDaemon daemon(socket_, PrinterThrough({kReady, kHot}, {Ok(R"({"printed":true})")}));
  // The limit of 2 s is shorter than the 5 s after which the other tests see the printer asked
  // again, so the wait must end at its own limit. The last state repeats, so the printer stays hot
  // however often it is asked.
  const Outcome run = WithSocket({"print", "--cool-wait", "2s", BarPicture(20000)});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "vornctl: the printer is overheated; waiting for it to cool down (at most 2 s)\n"
            "vornctl: the printer is still overheated after 2 s\n"
            "vornctl: stopped at job 2 of 2: lines 1 to 10000 of 20000 went to the printer before it\n");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(Only(daemon.requests(), "print.start").size(), 1u);
}

TEST_F(VornctlTest, NamesAJobThePrinterStoppedHotAndNeverSendsItAgain) {
  const std::string not_confirmed = "print not confirmed: no print-complete notification within 1015 s";
  const std::string unconfirmed =
      R"({"id":"2","ok":false,"error":{"code":"EFAIL","message":")" + not_confirmed + "\"}}";
  // The first job is not confirmed and the printer is then overheated; cool 5 s later.
  FakeDaemon daemon(socket_, PrinterThrough({kReady, kHot, kHot, kReady},
                                            {unconfirmed, Ok(R"({"printed":true})")}));
  const std::string picture = BarPicture(20000);
  const Outcome run = WithSocket({"print", picture});
  // Both jobs went out, yet the run counts as failed because one of them was not printed whole.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "vornctl: " + not_confirmed + "\n"
            "vornctl: the printer overheated while printing job 1 of 2 (lines 1 to 10000 of 20000): "
            "all of it was sent, but what came after the line where it stopped is missing; it is "
            "not sent again\n"
            "vornctl: the printer is overheated; waiting for it to cool down (at most 10 min)\n"
            "vornctl: the printer has cooled down after 5 s\n"
            "vornctl: sent " + picture + ": 20000 lines in 2 jobs, 1 of them not printed whole\n");
  EXPECT_EQ(run.out, "");
  const auto jobs = Only(daemon.requests(), "print.start");
  ASSERT_EQ(jobs.size(), 2u);
  // The first job holds the black bar and the second is white throughout, so equal pixels would
  // mean that the first was sent twice.
  EXPECT_NE(*jobs[0].Find("params")->Find("pixels_b64")->AsString(),
            *jobs[1].Find("params")->Find("pixels_b64")->AsString())
      << "the second print is the second job, not the first again";
}

TEST_F(VornctlTest, ReportsAStatusCheckThatFailsAndSendsNothing) {
  FakeDaemon daemon(socket_, [](const ipc::Value&) {
    return std::string(
        R"({"id":"1","ok":false,"error":{"code":"EFAIL","message":"scan error: context deadline exceeded"}})");
  });
  const Outcome run = WithSocket({"print", "--text", "hello"});
  EXPECT_EQ(run.status, 1);
  // This error is not passed on in the daemon's words: a scan that ran out of time is turned into
  // advice about the printer.
  EXPECT_EQ(run.err,
            "vornctl: no MXW01 printer answered within 10 s \u2014 is it switched on and in range?\n");
  EXPECT_TRUE(Only(daemon.requests(), "print.start").empty());
}

TEST_F(VornctlTest, WaitsForThePrintUnlessToldNotTo) {
  FakeDaemon daemon(socket_, PrinterReporting(R"({"battery":80,"ok":true,"state":"Standby","temp":35})"));
  ASSERT_EQ(WithSocket({"print", "--text", "hello"}).status, 0);
  ASSERT_EQ(WithSocket({"print", "--no-wait", "--text", "hello"}).status, 0);
  const auto jobs = Only(daemon.requests(), "print.start");
  ASSERT_EQ(jobs.size(), 2u);
  const ipc::Value* waited = jobs[0].Find("params")->Find("wait");
  ASSERT_NE(waited, nullptr);
  EXPECT_EQ(waited->AsBool(), true);
  // With --no-wait the parameter is left out of the request and not sent as false.
  EXPECT_EQ(jobs[1].Find("params")->Find("wait"), nullptr);
}

TEST_F(VornctlTest, ANotConfirmedPrintFailsWithTheDaemonsWordsAndThePrintersState) {
  const std::string not_confirmed = "print not confirmed: no print-complete notification within 24 s";
  struct Case {
    const char* status_afterwards;
    std::string err;
  };
  const Case cases[] = {
      {R"({"battery":80,"ok":true,"state":"Standby","temp":35})", "vornctl: " + not_confirmed + "\n"},
      {R"({"battery":80,"ok":false,"state":"No paper","temp":35})",
       "vornctl: " + not_confirmed + "\nvornctl: the printer is out of paper\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status_afterwards);
    int statuses = 0;
    FakeDaemon daemon(socket_, [&](const ipc::Value& request) {
      if (*request.Find("method")->AsString() == "printer.status.get") {
        // The first question must be answered with a ready printer, or the job would not be sent
        // and could not fail. The later ones get the state of the row, which vornctl asks for
        // after the failure; a ready printer adds nothing to the daemon's words.
        return Ok(statuses++ == 0 ? R"({"battery":80,"ok":true,"state":"Standby","temp":35})"
                                  : c.status_afterwards);
      }
      return R"({"id":"2","ok":false,"error":{"code":"EFAIL","message":")" + not_confirmed + "\"}}";
    });
    const Outcome run = WithSocket({"print", "--text", "hello"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
    fs::remove(socket_);
  }
}

TEST_F(VornctlTest, PrintsTextFromTheArgumentOrStandardInput) {
  FakeDaemon daemon(socket_, [](const ipc::Value&) { return Ok(R"({"printed":true})"); });
  ASSERT_EQ(WithSocket({"print", "--text", "hello"}).status, 0);
  ASSERT_EQ(WithSocket({"print"}, "hello\n").status, 0);
  ASSERT_EQ(WithSocket({"print", "--text", "-"}, "hello").status, 0);
  const auto requests = Only(daemon.requests(), "print.start");
  ASSERT_EQ(requests.size(), 3u);
  const Bytes first = SentRaster({requests[0]}).bytes;
  // The text here ended in a newline and still gives the same bytes as "hello", so a final newline
  // adds no blank line to the print.
  EXPECT_EQ(SentRaster({requests[1]}).bytes, first);
  EXPECT_EQ(SentRaster({requests[2]}).bytes, first);

  const Outcome nothing = WithSocket({"print"}, "");
  // Empty input is a failure with status 1 and not a usage error, since the command itself was
  // well formed.
  EXPECT_EQ(nothing.status, 1);
  EXPECT_EQ(nothing.err, "vornctl: no text to print\n");
}

TEST_F(VornctlTest, RawSendsTheRequestAndPrintsTheAnswerAsItCame) {
  const std::string failure =
      R"({"id":"q","ok":false,"error":{"code":"ENOIMPL","message":"unknown method"}})";
  FakeDaemon daemon(socket_, [&](const ipc::Value& request) {
    return *request.Find("method")->AsString() == "nope" ? failure
                                                         : std::string(R"({"id":"q","ok":true,"result":{"battery":5}})");
  });
  const Outcome ok = WithSocket({"raw", R"({"id":"q","method":"printer.battery.get"})"});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, R"({"id":"q","ok":true,"result":{"battery":5}})" "\n");
  const Outcome fails = WithSocket({"raw"}, "{\"id\":\"q\",\n \"method\":\"nope\"}\n");
  // An answer with `ok` false sets the exit status to 1, but it still goes to standard output, as
  // `raw` shows answers unchanged.
  EXPECT_EQ(fails.status, 1);
  EXPECT_EQ(fails.out, failure + "\n");
  // A newline would end the request on the socket, so the one inside the input becomes a space.
  // Together with the space after it this gives the two spaces in the second line.
  EXPECT_THAT(daemon.lines(), testing::ElementsAre(R"({"id":"q","method":"printer.battery.get"})",
                                                   R"({"id":"q",  "method":"nope"})"));
}

TEST_F(VornctlTest, PrintsTextsAndPicturesInTheirOrderAsOnePrint) {
  FakeDaemon daemon(socket_, [](const ipc::Value&) { return Ok(R"({"printed":true})"); });
  const std::string bar = BarPicture(100);
  const Outcome run = WithSocket({"print", "--text", "Total 4.20", bar, "--text", "Thank you"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The height of the texts depends on the fonts installed, so the expected number is taken from
  // what was sent.
  EXPECT_EQ(run.out, "printed 3 items: " +
                         std::to_string(SentRaster(Only(daemon.requests(), "print.start")).height) +
                         " lines in 1 job\n");
  const auto requests = Only(daemon.requests(), "print.start");
  ASSERT_EQ(requests.size(), 1u) << "one print, one job";
  const raster::Raster sent = SentRaster(requests);
  // Rows of ink: the bar's rows are black from edge to edge, the texts' are not.
  int first_bar = -1;
  int last_bar = -1;
  int text_above = 0;
  int text_below = 0;
  for (int y = 0; y < sent.height; ++y) {
    int ink = 0;
    for (int x = 0; x < raster::kLineDots; ++x) ink += sent.DotAt(x, y);
    // A row with all 384 dots inked belongs to the bar. A row with less ink is text, counted as
    // above or below depending on whether the bar has been met yet.
    if (ink == raster::kLineDots) {
      if (first_bar < 0) first_bar = y;
      last_bar = y;
    } else if (ink > 0) {
      (first_bar < 0 ? text_above : text_below) += 1;
    }
  }
  // Ten rows, so the first and last are 9 apart; a bar that was scaled or met twice would give
  // another distance.
  EXPECT_EQ(last_bar - first_bar, 9);
  EXPECT_GT(text_above, 5);
  EXPECT_GT(text_below, 5);

  const Outcome twice = WithSocket({"print", "--text", "-", "--text", "-"}, "once");
  EXPECT_EQ(twice.status, 1);
  EXPECT_EQ(twice.err,
            "vornctl: --text - is given twice, but standard input can be read only once\n");
}

TEST_F(VornctlTest, ShowsOneProgressLineOverAPrintOfSeveralPages) {
  if (const auto why = NoTerminal()) GTEST_SKIP() << *why;
  FakeDaemon daemon(socket_, [](const ipc::Value&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return Ok(R"({"printed":true})");
  });
  const std::string picture = BarPicture(20000);
  const Outcome run = OnTerminal({"print", picture});
  ASSERT_EQ(run.status, 0) << run.err;
  // Two jobs of 10000 lines, each sent in 60 s and printed at the printer's speed; the
  // whole print's time runs beside each job's.
  const std::string whole =
      std::to_string(2 * (60.0 + raster::ExpectedPrintingSeconds(
                                     raster::BlankRaster(raster::RasterMode::k1bpp, 10000))));
  // Keeps the part before the point and one digit after it: 130.250000 becomes 130.2.
  const std::string expected_whole = whole.substr(0, whole.find('.') + 2);
  EXPECT_THAT(run.err, HasSubstr("\rsending " + picture + ", page 1 of 2: "));
  EXPECT_THAT(run.err, HasSubstr("\rsending " + picture + ", page 2 of 2: "));
  EXPECT_THAT(run.err, HasSubstr(" s of about " + expected_whole + " s in all"));
  // The whole print's clock runs on from the first page, which took 0.3 s at least.
  EXPECT_THAT(run.err, testing::Not(testing::ContainsRegex("page 2 of 2: [^\r]*; 0\\.0 s of")));
  EXPECT_THAT(run.err, testing::EndsWith("\r\x1b[K"));
}

TEST_F(VornctlTest, SaysWhatToCheckWhenNoPrinterAnswers) {
  if (const auto why = NoTerminal()) GTEST_SKIP() << *why;
  // On a terminal the daemon answers once the note is shown (or, failing that, after a
  // generous bound), so that no test waits on which of two clocks runs out first.
  std::mutex mu;
  // These are declared before the daemon, so they are destroyed after it, when its thread, which
  // uses them, has been joined.
  std::condition_variable note_shown;
  bool on_terminal = false;
  bool shown = false;
  FakeDaemon daemon(socket_, [&](const ipc::Value&) {
    std::unique_lock lock(mu);
    // wait_for releases the lock while it waits; otherwise the callback below could not set
    // `shown`. The predicate also covers a note that was shown before the wait began.
    if (on_terminal) note_shown.wait_for(lock, std::chrono::seconds(30), [&] { return shown; });
    return std::string(
        R"({"id":"1","ok":false,"error":{"code":"EFAIL","message":"scan error: context deadline exceeded"}})");
  });
  const Outcome plain = WithSocket({"battery"});
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(plain.err,
            "vornctl: no MXW01 printer answered within 10 s \u2014 is it switched on and in range?\n");
  const Outcome addressed = WithSocket({"--address", "C0:00:00:00:01:02", "print", "--text", "x"});
  EXPECT_EQ(addressed.status, 1);
  EXPECT_EQ(addressed.err, "vornctl: no MXW01 printer at C0:00:00:00:01:02 answered within 10 s "
                           "\u2014 is it switched on and in range?\n");

  // On a terminal the wait is explained while it lasts, and the note is removed after.
  {
    std::lock_guard lock(mu);
    on_terminal = true;
  }
  const Outcome waiting = OnTerminal({"status"}, false, [&](const std::string& terminal) {
    // The callback is run again for each new piece of output, and it lets the daemon answer once
    // the note is in the text.
    if (terminal.find("searching for the printer...") == std::string::npos) return;
    std::lock_guard lock(mu);
    shown = true;
    note_shown.notify_all();
  });
  EXPECT_EQ(waiting.status, 1);
  EXPECT_THAT(waiting.err, HasSubstr("\rsearching for the printer...\x1b[K\r\x1b[K"));
  // The terminal turns the program's newline into a carriage return and a newline, hence the
  // "\r\n".
  EXPECT_THAT(waiting.err, testing::EndsWith("switched on and in range?\r\n"));
}

TEST_F(VornctlTest, JsonKeepsTheDaemonsOrderAndSpelling) {
  struct Case {
    std::string answer;
    std::string printed;
  };
  const std::string status = R"({"temp":35, "state":"Standby","ok":true,"battery":8.50})";
  const std::string quoted = R"({"note":"a \"quoted\" } and ] inside","list":[{"a":[]},2e1]})";
  // The result is cut out of the answer as text: 8.50, 2e1 and the space after a comma survive,
  // brackets inside a string do not end it, and it may stand first or last in the answer. An
  // answer without a result prints null.
  const Case cases[] = {
      {R"({"id":"1","ok":true,"result":)" + status + R"(,"extra":[1,{"a":"}"}]})", status},
      {R"({"result" : )" + quoted + R"( ,"ok":true,"id":"1"})", quoted},
      {R"({"id":"1","ok":true,"result":80})", "80"},
      {R"({"id":"1","ok":true})", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    FakeDaemon daemon(socket_, [&](const ipc::Value&) { return c.answer; });
    const Outcome run = WithSocket({"battery", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.printed + "\n");
    fs::remove(socket_);
  }
}

TEST_F(VornctlTest, PrintWithNothingToReadOnATerminalShowsItsUsage) {
  if (const auto why = NoTerminal()) GTEST_SKIP() << *why;
  FakeDaemon daemon(socket_, [](const ipc::Value&) { return Ok(R"({"printed":true})"); });
  const Outcome run = OnTerminal({"print"}, true);
  // On a terminal nobody may be about to type, so this is bad usage with status 2, while empty
  // input from a file gives status 1.
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.err, HasSubstr("Usage: "));
  EXPECT_THAT(run.err, HasSubstr("--text"));
  EXPECT_TRUE(daemon.lines().empty());
}

TEST_F(VornctlTest, WarnsOfCharactersNoFontCanDraw) {
  FakeDaemon daemon(socket_, [](const ipc::Value&) { return Ok(R"({"printed":true})"); });
  // Private-use characters, which no font is expected to have.
  const Outcome run = WithSocket({"print", "--text", "price \uE000 \uE001 \uE000"});
  EXPECT_EQ(run.status, 0) << run.err;
  // U+E000 occurs twice in the text but is named once, and the print still goes out with status 0.
  EXPECT_EQ(run.err, "vornctl: warning: no font has a glyph for U+E000 \uE000, U+E001 \uE001 "
                     "(asked for \"sans\"); they print as boxes\n");
  const Outcome clean = WithSocket({"print", "--text", "price 4.20"});
  EXPECT_EQ(clean.err, "");
}

TEST_F(VornctlTest, ADamagedPictureIsAnErrorWithoutLibraryNoise) {
  const std::string whole = Path("photo.jpg");
  // Noise hardly compresses, so the file is mostly picture data and half of it still begins with
  // an intact header. The damage is then met while the pixels are decoded.
  vips::VImage::gaussnoise(600, 400).cast(VIPS_FORMAT_UCHAR).jpegsave(whole.c_str());
  const std::string bytes = Slurp(whole);
  const std::string cut = Path("cut.jpg");
  std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  const Outcome run = WithSocket({"print", "--preview", Path("out.png"), cut});
  EXPECT_EQ(run.status, 1);
  // One line: ours, then the library's first line of reason (its words are its own and
  // change between its releases), and none of the library's other output.
  const std::string ours = "vornctl: cannot load " + cut + ": ";
  EXPECT_THAT(run.err, testing::StartsWith(ours));
  EXPECT_GT(run.err.size(), ours.size() + 1);
  // The first newline is also the last character, which makes the message exactly one line.
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  // A failed load must not leave a preview file behind that could pass for a result.
  EXPECT_FALSE(fs::exists(Path("out.png")));
}

}  // namespace
}  // namespace vorn::vornctl
