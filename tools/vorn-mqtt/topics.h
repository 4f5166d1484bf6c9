// SPDX-License-Identifier: Apache-2.0
#pragma once
// The bridge's topics, all under BASE/ID (by default vorn/ and the printer's address
// without colons): the requests it takes and the topics it publishes.
//
// Threading: pure; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::mqtt {

// What a message asks for, by the topic it came on.
enum class RequestKind { kText, kMarkup, kImage, kJson, kEject, kRetract };

// The leaf under BASE/ID: "print/text", "eject", ...
std::string_view RequestLeaf(RequestKind kind);

// The printer's id in topics: the name given, else the address in lower case without
// colons.
std::string PrinterId(const std::string& name, const std::string& address);

class Topics {
 public:
  Topics(std::string base_topic, std::string printer_id)
      : root_(std::move(base_topic) + "/" + printer_id) {}

  const std::string& root() const { return root_; }
  std::string Request(RequestKind kind) const { return root_ + "/" + std::string(RequestLeaf(kind)); }
  std::string Job() const { return root_ + "/job"; }
  std::string State() const { return root_ + "/state"; }
  std::string Availability() const { return root_ + "/availability"; }

  // Every request topic, to subscribe to.
  std::vector<std::string> Requests() const;
  // The kind of request a message on `topic` is, or none.
  std::optional<RequestKind> KindOf(std::string_view topic) const;

 private:
  std::string root_;
};

}  // namespace vorn::mqtt
