// SPDX-License-Identifier: Apache-2.0
#pragma once
// A directory for one test's files under the system's temporary directory, named after
// the test and the process (tests run as processes side by side), empty when made and
// removed with everything in it when the test ends.

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace vorn::test {

class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix)
      : path_(std::filesystem::temp_directory_path() /
              (prefix + "_" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace vorn::test
