// SPDX-License-Identifier: Apache-2.0
// Home Assistant's discovery configs point at the bridge's own topics, each entity
// under its own topic with a unique id, the availability topic and the one device;
// the removals name the same topics. (The process test checks every key of every
// config against the schema Home Assistant documents.)

#include "tools/vorn-mqtt/discovery.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "ipc/protocol.h"

namespace vorn::mqtt {
namespace {

// Checks the messages that announce the bridge's entities to Home Assistant and those that
// withdraw them. Configs decodes the announcements into a map from topic to JSON value, and the
// tests look entities up there. Both kinds of message are built from the same Topics and
// DeviceInfo, so the id in the expected strings is the one given here. The topics inside a config
// must be those the bridge really uses, or an entity would show up and neither react nor update.
const Topics kTopics("vorn", "c012345678ab");
const DeviceInfo kDevice{"c012345678ab", "C0:12:34:56:78:AB", "0.1.0"};

std::map<std::string, ipc::Value> Configs() {
  std::map<std::string, ipc::Value> configs;
  // The 80 is the line count for the eject button; it comes back as that button's payload_press.
  for (const DiscoveryMessage& message : DiscoveryMessages("homeassistant", kTopics, kDevice, 80)) {
    auto value = ipc::DecodeValue(message.payload);
    EXPECT_TRUE(value.has_value()) << message.topic;
    // Leaves an existing entry alone, so two messages on one topic would shrink the map and show
    // up as a count that does not match.
    configs.emplace(message.topic, *value);
  }
  return configs;
}

// Gives an empty string both for a missing key and for a value that is not a string, so one
// comparison covers presence, type and content.
std::string Text(const ipc::Value& config, std::string_view key) {
  const ipc::Value* value = config.Find(key);
  return value && value->is_string() ? *value->AsString() : "";
}

TEST(Discovery, EveryEntityHasItsTopicUniqueIdAvailabilityAndTheOneDevice) {
  const auto configs = Configs();
  const std::set<std::string> expected{
      "homeassistant/notify/vorn_c012345678ab/print/config",
      "homeassistant/text/vorn_c012345678ab/print_text/config",
      "homeassistant/button/vorn_c012345678ab/eject/config",
      "homeassistant/button/vorn_c012345678ab/retract/config",
      "homeassistant/sensor/vorn_c012345678ab/battery/config",
      "homeassistant/sensor/vorn_c012345678ab/temperature/config",
      "homeassistant/sensor/vorn_c012345678ab/state/config",
      "homeassistant/binary_sensor/vorn_c012345678ab/paper/config",
      "homeassistant/binary_sensor/vorn_c012345678ab/reachable/config",
  };
  // Sets drop duplicates, so nine distinct ids for nine topics prove that none repeats. A config
  // without an id would add the empty string, which is ruled out separately.
  std::set<std::string> topics, unique_ids;
  std::optional<ipc::Value> device;
  for (const auto& [topic, config] : configs) {
    topics.insert(topic);
    unique_ids.insert(Text(config, "unique_id"));
    const ipc::Value* availability = config.Find("availability");
    ASSERT_NE(availability, nullptr) << topic;
    ASSERT_EQ(availability->AsArray()->size(), 1u);
    EXPECT_EQ(Text(availability->AsArray()->front(), "topic"), "vorn/c012345678ab/availability");
    ASSERT_NE(config.Find("device"), nullptr) << topic;
    // Each device block is compared with the one before it, so a single pass shows that they are
    // all equal. The first has nothing to compare with.
    if (device) {
      EXPECT_EQ(*config.Find("device"), *device) << topic;
    }
    device = *config.Find("device");
  }
  EXPECT_EQ(topics, expected);
  EXPECT_EQ(unique_ids.size(), expected.size()) << "unique ids repeat";
  EXPECT_FALSE(unique_ids.contains(""));
  EXPECT_EQ(ipc::EncodeValue(*device),
            R"({"connections":[["bluetooth","C0:12:34:56:78:AB"]],"identifiers":["vorn_c012345678ab"],)"
            R"("model":"MXW01","name":"MXW01 printer c012345678ab"})");
}

TEST(Discovery, EntitiesCommandAndReadTheBridgesTopics) {
  auto configs = Configs();
  // A missing topic makes at() throw, which fails the test and avoids comparing against an empty
  // config.
  auto at = [&](const std::string& component, const std::string& object) {
    return configs.at("homeassistant/" + component + "/vorn_c012345678ab/" + object + "/config");
  };
  EXPECT_EQ(Text(at("notify", "print"), "command_topic"), "vorn/c012345678ab/print/text");
  EXPECT_EQ(Text(at("text", "print_text"), "command_topic"), "vorn/c012345678ab/print/text");
  EXPECT_EQ(Text(at("button", "eject"), "command_topic"), "vorn/c012345678ab/eject");
  // The payload is the string "80"; a JSON number would read as empty through Text.
  EXPECT_EQ(Text(at("button", "eject"), "payload_press"), "80");
  EXPECT_EQ(Text(at("button", "retract"), "command_topic"), "vorn/c012345678ab/retract");
  const ipc::Value battery = at("sensor", "battery");
  // Sensors share one state topic, and the template picks out the figure that belongs to each.
  EXPECT_EQ(Text(battery, "state_topic"), "vorn/c012345678ab/state");
  EXPECT_EQ(Text(battery, "device_class"), "battery");
  EXPECT_EQ(Text(battery, "unit_of_measurement"), "%");
  EXPECT_EQ(Text(battery, "value_template"), "{{ value_json.battery }}");
  EXPECT_EQ(Text(at("sensor", "temperature"), "device_class"), "temperature");
  EXPECT_EQ(Text(at("sensor", "temperature"), "unit_of_measurement"), "\u00b0C");
  EXPECT_EQ(Text(at("binary_sensor", "reachable"), "device_class"), "connectivity");
  // Paper can be null in the state while it is unknown. The template turns that into None, so that
  // Home Assistant shows unknown and not OFF.
  EXPECT_EQ(Text(at("binary_sensor", "paper"), "value_template"),
            "{% if value_json.paper is none %}None{% elif value_json.paper %}ON{% else %}OFF{% endif %}");
}

TEST(Discovery, RemovalsEmptyEveryConfigTopic) {
  const auto configs = Configs();
  const auto removals = RemovalMessages("homeassistant", kTopics, kDevice);
  // Equal counts together with the lookup below guard against an announced entity being left
  // without its removal.
  ASSERT_EQ(removals.size(), configs.size());
  for (const DiscoveryMessage& removal : removals) {
    EXPECT_TRUE(configs.contains(removal.topic)) << removal.topic;
    // An empty payload on a config topic is how Home Assistant is told to drop the entity.
    EXPECT_EQ(removal.payload, "");
  }
  EXPECT_EQ(StatusTopic("ha/prefix"), "ha/prefix/status");
}

}  // namespace
}  // namespace vorn::mqtt
