// SPDX-License-Identifier: Apache-2.0
#pragma once
// Home Assistant's MQTT discovery for the printer: one device, and its entities, each
// a retained config message under PREFIX/COMPONENT/vorn_ID/OBJECT/config that names
// the bridge's topics:
//   notify     "Print"          notify.send_message prints the message (…/print/text)
//   text       "Print text"     what is set is printed (…/print/text)
//   button     "Eject paper", "Retract paper"   (…/eject, …/retract, a line count)
//   sensor     "Battery" (battery, %), "Temperature" (°C), "State" (in words)
//   binary_sensor "Paper" (on: paper in), "Reachable" (connectivity)
// Every entity has a unique_id, the bridge's availability topic and the device. The
// sensors read the retained …/state, whose members are null while unknown: Home
// Assistant then shows the entity's state as unknown.
//
// Threading: pure functions; any thread.

#include <optional>
#include <string>
#include <vector>

#include "tools/vorn-mqtt/topics.h"

namespace vorn::mqtt {

struct DiscoveryMessage {
  std::string topic;
  std::string payload;  // JSON; empty to remove the entity
};

struct DeviceInfo {
  std::string printer_id;
  std::optional<std::string> address;  // a Bluetooth connection of the device
  std::string bridge_version;
};

// The config of every entity, in a fixed order.
std::vector<DiscoveryMessage> DiscoveryMessages(const std::string& prefix, const Topics& topics,
                                                const DeviceInfo& device, int button_lines);

// The same topics with empty payloads: published retained, they remove the entities.
std::vector<DiscoveryMessage> RemovalMessages(const std::string& prefix, const Topics& topics,
                                              const DeviceInfo& device);

// Home Assistant's status topic under the prefix: "online" when it (re)starts.
std::string StatusTopic(const std::string& prefix);

}  // namespace vorn::mqtt
