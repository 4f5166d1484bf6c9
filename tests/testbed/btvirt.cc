// SPDX-License-Identifier: Apache-2.0
#include "tests/testbed/btvirt.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Starts btvirt or another program as a child process and ties its life to an object, whose
// destructor sends SIGTERM and waits for the exit. Btvirt::Start tries one or two ways to get a
// private mount namespace and polls each for up to 5 s, until btvirt itself runs and its socket
// exists. A pid_ of -1 means that the child has already been reaped.
extern char** environ;

namespace vorn::test {
namespace {

constexpr int kAfAlg = 38;

bool AfAlgAvailable() {
  int fd = ::socket(kAfAlg, SOCK_SEQPACKET, 0);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool OnPath(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

pid_t Spawn(std::vector<std::string> argv) {
  std::vector<char*> args;
  // The pointers lead into argv's own strings; it is taken by value, so they are writable and last
  // until the spawn returns.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // posix_spawnp returns an error number instead of setting errno, and it searches PATH for the
  // program.
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

std::unique_ptr<Btvirt> Btvirt::Start(std::string& why_not) {
  if (!OnPath("btvirt")) {
    why_not = "btvirt not found (install bluez-test-tools)";
    return nullptr;
  }
  std::vector<std::vector<std::string>> namespaces;
  // Root can make a mount namespace directly. The second form first maps the user to root in a new
  // user namespace; root falls back to it too.
  if (::geteuid() == 0) namespaces.push_back({"unshare", "-m", "--propagation", "private"});
  namespaces.push_back({"unshare", "-r", "-m", "--propagation", "private"});

  for (auto argv : namespaces) {
    // The build tree, which holds the AF_ALG stand-in, stays visible under the new /tmp.
    for (const char* arg : {VORN_PRIVATE_TMP, VORN_BUILD_TREE, "--"}) argv.emplace_back(arg);
    if (!AfAlgAvailable()) {
      // env stands after the namespace tools, so the preload reaches btvirt and not them.
      argv.emplace_back("env");
      argv.emplace_back("LD_PRELOAD=" VORN_AFALG_SHIM);
    }
    argv.emplace_back("btvirt");
    argv.emplace_back("-s");
    pid_t pid = Spawn(argv);
    if (pid < 0) continue;
    // Owned from here on, so giving up on this attempt also ends and reaps its child.
    std::unique_ptr<Btvirt> btvirt(new Btvirt(pid));
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
      struct stat info{};
      // Only once btvirt itself runs is /proc/PID/root the private /tmp's namespace.
      if (btvirt->Running() && ::stat(btvirt->LeSocket().c_str(), &info) == 0 &&
          S_ISSOCK(info.st_mode)) {
        return btvirt;
      }
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        // The child is reaped and its pid may be reused, so the destructor must not signal it.
        btvirt->pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  why_not = "btvirt could not be started in a private mount namespace";
  return nullptr;
}

Btvirt::~Btvirt() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

bool Btvirt::Running() const {
  char target[256];
  std::string link = "/proc/" + std::to_string(pid_) + "/exe";
  // readlink adds no terminating zero, so the string is built from the returned length.
  ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return false;
  std::string exe(target, static_cast<std::size_t>(n));
  // Until the last exec, the link names one of the launching tools and this is false.
  return exe.size() >= 6 && exe.compare(exe.size() - 6, 6, "btvirt") == 0;
}

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::vector<std::string>& argv) {
  pid_t pid = Spawn(argv);
  if (pid < 0) return nullptr;
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid));
}

ChildProcess::~ChildProcess() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

bool ChildProcess::Exited() {
  int status = 0;
  // Reaping clears pid_, so later calls keep answering true and the destructor does nothing.
  if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
  return pid_ <= 0;
}

std::string Btvirt::LeSocket() const { return "/proc/" + std::to_string(pid_) + "/root/tmp/bt-server-le"; }

}  // namespace vorn::test
