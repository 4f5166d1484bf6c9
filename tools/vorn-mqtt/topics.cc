// SPDX-License-Identifier: Apache-2.0
#include "tools/vorn-mqtt/topics.h"

#include <cctype>

namespace vorn::mqtt {
namespace {

// Maps request kinds to topic strings and back. Requests walks kKinds to build the full topics to
// subscribe to, and KindOf walks the same list to match a received topic's leaf against
// RequestLeaf, so a kind left out of the list would be neither subscribed to nor recognised.
constexpr RequestKind kKinds[] = {RequestKind::kText, RequestKind::kMarkup, RequestKind::kImage,
                                  RequestKind::kJson, RequestKind::kEject,  RequestKind::kRetract};

}  // namespace

std::string_view RequestLeaf(RequestKind kind) {
  switch (kind) {
    case RequestKind::kText: return "print/text";
    case RequestKind::kMarkup: return "print/markup";
    case RequestKind::kImage: return "print/image";
    case RequestKind::kJson: return "print";
    case RequestKind::kEject: return "eject";
    case RequestKind::kRetract: return "retract";
  }
  return "";
}

std::string PrinterId(const std::string& name, const std::string& address) {
  if (!name.empty()) return name;
  std::string id;
  for (char c : address) {
    if (c != ':') id += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return id;
}

std::vector<std::string> Topics::Requests() const {
  std::vector<std::string> topics;
  for (RequestKind kind : kKinds) topics.push_back(Request(kind));
  return topics;
}

std::optional<RequestKind> Topics::KindOf(std::string_view topic) const {
  // The size test comes first so that the index at root_.size() is in range and the leaf has at
  // least one character. With root "vorn/ab", the topic "vorn/abc/eject" fails on the slash.
  if (topic.size() <= root_.size() + 1 || !topic.starts_with(root_) || topic[root_.size()] != '/') {
    return std::nullopt;
  }
  const std::string_view leaf = topic.substr(root_.size() + 1);
  for (RequestKind kind : kKinds) {
    if (leaf == RequestLeaf(kind)) return kind;
  }
  return std::nullopt;
}

}  // namespace vorn::mqtt
