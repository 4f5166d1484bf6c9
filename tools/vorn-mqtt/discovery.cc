// SPDX-License-Identifier: Apache-2.0
#include "tools/vorn-mqtt/discovery.h"

#include <tuple>

#include "ipc/protocol.h"
#include "ipc/value.h"

namespace vorn::mqtt {
namespace {

// Builds the JSON configs by which Home Assistant learns of the printer, and the empty messages
// that take them back. Entities holds the one table of components, object names and settings that
// differ between entities. DiscoveryMessages adds the shared members to each row and encodes it,
// while RemovalMessages takes just the topics from the same table, so the two cannot drift apart.
// The functions keep no state: what they return follows from the prefix, the topics, the device
// and the line count.
struct Entity {
  const char* component;
  const char* object;  // part of the topic and of the unique id
  ipc::Object config;  // beside what every entity has
};

std::vector<Entity> Entities(const Topics& topics, int button_lines) {
  const std::string text_topic = topics.Request(RequestKind::kText);
  const std::string state = topics.State();
  // `member` must be a key of the JSON on the state topic: "battery" gives the template "{{
  // value_json.battery }}".
  auto sensor = [&](const char* name, const char* member) {
    ipc::Object config;
    config["name"] = name;
    config["state_topic"] = state;
    config["value_template"] = std::string("{{ value_json.") + member + " }}";
    return config;
  };
  std::vector<Entity> entities;

  ipc::Object notify;
  notify["name"] = "Print";
  notify["command_topic"] = text_topic;
  // QoS 1 means at least once, so the broker may deliver a request a second time.
  notify["qos"] = 1;
  entities.push_back({"notify", "print", std::move(notify)});

  ipc::Object text;
  text["name"] = "Print text";
  text["command_topic"] = text_topic;
  text["qos"] = 1;
  text["mode"] = "text";
  // Home Assistant's text entity holds at most 255 characters; the notify entity above sets no
  // such bound on the same topic.
  text["max"] = 255;
  text["icon"] = "mdi:printer";
  entities.push_back({"text", "print_text", std::move(text)});

  for (auto [object, name, kind, icon] :
       {std::tuple{"eject", "Eject paper", RequestKind::kEject, "mdi:arrow-up-bold"},
        std::tuple{"retract", "Retract paper", RequestKind::kRetract, "mdi:arrow-down-bold"}}) {
    ipc::Object button;
    button["name"] = name;
    button["command_topic"] = topics.Request(kind);
    // The press carries the line count as decimal text, so a `button_lines` of 120 sends "120".
    // The count is fixed in the retained config, and a new setting takes effect once the config is
    // published again.
    button["payload_press"] = std::to_string(button_lines);
    button["qos"] = 1;
    button["icon"] = icon;
    entities.push_back({"button", object, std::move(button)});
  }

  ipc::Object battery = sensor("Battery", "battery");
  battery["device_class"] = "battery";
  battery["unit_of_measurement"] = "%";
  battery["state_class"] = "measurement";
  battery["entity_category"] = "diagnostic";
  entities.push_back({"sensor", "battery", std::move(battery)});

  ipc::Object temperature = sensor("Temperature", "temperature");
  temperature["device_class"] = "temperature";
  temperature["unit_of_measurement"] = "\u00b0C";
  temperature["state_class"] = "measurement";
  temperature["entity_category"] = "diagnostic";
  entities.push_back({"sensor", "temperature", std::move(temperature)});

  ipc::Object words = sensor("State", "state");
  words["icon"] = "mdi:printer-check";
  entities.push_back({"sensor", "state", std::move(words)});

  // A binary sensor's payload is ON or OFF; "None" leaves it unknown.
  auto binary = [&](const char* name, const char* member) {
    ipc::Object config;
    config["name"] = name;
    config["state_topic"] = state;
    // The test for none comes first because null also counts as false in a template: without it an
    // unknown value would show as OFF. So null gives None, true gives ON and false gives OFF.
    config["value_template"] = std::string("{% if value_json.") + member +
                               " is none %}None{% elif value_json." + member +
                               " %}ON{% else %}OFF{% endif %}";
    config["payload_on"] = "ON";
    config["payload_off"] = "OFF";
    return config;
  };
  ipc::Object paper = binary("Paper", "paper");
  paper["icon"] = "mdi:paper-roll";
  entities.push_back({"binary_sensor", "paper", std::move(paper)});

  ipc::Object reachable = binary("Reachable", "reachable");
  reachable["device_class"] = "connectivity";
  reachable["entity_category"] = "diagnostic";
  entities.push_back({"binary_sensor", "reachable", std::move(reachable)});
  return entities;
}

// The device identifier, the discovery topics and the unique ids are all built on this. Another
// form would make Home Assistant see a new device and leave the old retained configs on the
// broker.
std::string NodeId(const DeviceInfo& device) { return "vorn_" + device.printer_id; }

// With prefix "homeassistant" and printer id "desk", the eject button gets
// homeassistant/button/vorn_desk/eject/config.
std::string ConfigTopic(const std::string& prefix, const DeviceInfo& device, const Entity& entity) {
  return prefix + "/" + entity.component + "/" + NodeId(device) + "/" + entity.object + "/config";
}

ipc::Value Device(const DeviceInfo& device) {
  ipc::Object info;
  info["identifiers"] = ipc::Array{ipc::Value(NodeId(device))};
  info["name"] = "MXW01 printer " + device.printer_id;
  info["model"] = "MXW01";
  if (device.address) {
    // Home Assistant expects a list of pairs here. The inner ipc::Value keeps the pair as one
    // element of the outer array, where a flat list would be two separate strings.
    info["connections"] = ipc::Array{ipc::Value(ipc::Array{"bluetooth", *device.address})};
  }
  return info;
}

}  // namespace

std::vector<DiscoveryMessage> DiscoveryMessages(const std::string& prefix, const Topics& topics,
                                                const DeviceInfo& device, int button_lines) {
  std::vector<DiscoveryMessage> messages;
  ipc::Object availability;
  availability["topic"] = topics.Availability();
  ipc::Object origin;
  origin["name"] = "vorn-mqtt";
  origin["sw_version"] = device.bridge_version;
  for (Entity& entity : Entities(topics, button_lines)) {
    // Moves out the settings alone; `component` and `object` stay valid for the unique id and the
    // topic below.
    ipc::Object config = std::move(entity.config);
    config["unique_id"] = NodeId(device) + "_" + entity.object;
    config["availability"] = ipc::Array{ipc::Value(availability)};
    config["device"] = Device(device);
    config["origin"] = origin;
    messages.push_back({ConfigTopic(prefix, device, entity), ipc::EncodeValue(ipc::Value(config))});
  }
  return messages;
}

std::vector<DiscoveryMessage> RemovalMessages(const std::string& prefix, const Topics& topics,
                                              const DeviceInfo& device) {
  std::vector<DiscoveryMessage> messages;
  // The line count reaches only the buttons' payloads, which are dropped here, so 1 serves as well
  // as another number. An entity renamed or taken out of the table is no longer cleared by this.
  for (const Entity& entity : Entities(topics, 1)) {
    messages.push_back({ConfigTopic(prefix, device, entity), ""});
  }
  return messages;
}

std::string StatusTopic(const std::string& prefix) { return prefix + "/status"; }

}  // namespace vorn::mqtt
