// SPDX-License-Identifier: Apache-2.0
#include "ipc/socket_path.h"

#include <vector>

namespace vorn::ipc {

// Resolves paths by their text alone, never consulting the file system, and picks a socket path
// from an explicit argument, a runtime directory or the system default. CleanPath splits on
// slashes and keeps a stack of elements; ParentDir and the runtime directory branch pass their
// text through it.
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> elements;
  std::size_t leading_dotdots = 0;  // ".." kept at the front of a relative path
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view element = path.substr(start, end - start);
    start = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      // Only names above the kept ".." elements can be cancelled: "a/../../b" pops "a", keeps the
      // second ".." and gives "../b".
      if (elements.size() > leading_dotdots) {
        elements.pop_back();
      } else if (!rooted) {
        elements.push_back(element);
        ++leading_dotdots;
      }
      continue;
    }
    elements.push_back(element);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) out += '/';
    out += elements[i];
  }
  if (out.empty()) return ".";
  return out;
}

std::string ParentDir(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // Keeping the slash makes "/a" yield "/"; without it the empty prefix would clean to ".".
  return CleanPath(path.substr(0, slash + 1));
}

std::string autoSocketPath(std::string_view explicit_path, const char* xdg_runtime_dir) {
  if (!explicit_path.empty()) return std::string(explicit_path);
  if (xdg_runtime_dir != nullptr && *xdg_runtime_dir != '\0') {
    std::string joined(xdg_runtime_dir);
    joined += "/vorn/vornd.sock";
    return CleanPath(joined);
  }
  return std::string(kSystemSocketPath);
}

}  // namespace vorn::ipc
