// SPDX-License-Identifier: Apache-2.0
#pragma once
// BlueZ's emulated controllers for tests: `btvirt -s` in a mount namespace of its own
// with a fresh /tmp, so that its fixed socket paths never meet another test's. The
// test reaches those sockets through /proc/PID/root. Where AF_ALG sockets are missing,
// btvirt runs with the test bed's stand-in preloaded.

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vorn::test {

class Btvirt {
 public:
  // Empty, with the reason in `why_not`, where btvirt cannot run here.
  static std::unique_ptr<Btvirt> Start(std::string& why_not);
  ~Btvirt();
  Btvirt(const Btvirt&) = delete;
  Btvirt& operator=(const Btvirt&) = delete;

  // Each connection to it gets an LE-only controller of its own on the shared radio.
  std::string LeSocket() const;

 private:
  explicit Btvirt(pid_t pid) : pid_(pid) {}
  bool Running() const;
  pid_t pid_;
};

// A program started for a test, ended (SIGTERM) when this goes.
class ChildProcess {
 public:
  // Output goes to /dev/null. Empty when it cannot be started.
  static std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  bool Exited();

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_;
};

}  // namespace vorn::test
