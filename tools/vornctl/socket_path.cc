/*
 * Picks the socket path from the first source that is not empty, and tidies paths as text alone,
 * so symbolic links are not looked up. Only the path built from the runtime directory goes through
 * CleanPath; an explicit path is returned as given.
 */
#include "tools/vornctl/socket_path.h"

#include <vector>

namespace vorn::vornctl {

std::string CleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." with nothing to remove is kept in a relative path and dropped in a rooted one:
      // "a/../../b" becomes "../b", "/../b" becomes "/b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  if (parts.empty()) return std::string(rooted ? "/" : ".");
  std::string out;
  for (std::string_view part : parts) {
    if (rooted || !out.empty()) out += '/';
    out += part;
  }
  return out;
}

std::string ResolveSocketPath(std::string_view explicit_path,
                              std::optional<std::string_view> runtime_dir) {
  if (!explicit_path.empty()) return std::string(explicit_path);
  if (runtime_dir && !runtime_dir->empty()) {
    return CleanPath(std::string(*runtime_dir) + "/vorn/vornd.sock");
  }
  return std::string(kSystemSocketPath);
}

}  // namespace vorn::vornctl
