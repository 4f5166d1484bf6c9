// SPDX-License-Identifier: Apache-2.0
#pragma once
// Tests of the link layers as scripts, one step at a time: a frame the stack must send
// next (compared byte for byte, shown as hex), or a frame the peer sends.

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <vector>

#include "l2cap/frame.h"
#include "tests/support/fake_controller.h"
#include "tests/support/hex.h"
#include "tests/support/run_task.h"

namespace vorn::test {

struct Step {
  bool from_stack = true;
  std::uint16_t cid = l2cap::kAttCid;
  Bytes payload;
};

// What the stack must send next.
inline Step Out(std::string_view hex, std::uint16_t cid = l2cap::kAttCid) {
  return {true, cid, Hex(hex)};
}
// What the peer sends.
inline Step In(std::string_view hex, std::uint16_t cid = l2cap::kAttCid) {
  return {false, cid, Hex(hex)};
}

inline void Play(asio::io_context& io, FakeController& controller,
                 const std::vector<Step>& steps) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE("step " + std::to_string(i + 1) + ": " + ToHex(step.payload));
    if (!step.from_stack) {
      controller.InjectFrame(step.cid, step.payload);
      continue;
    }
    if (!RunUntil(io, [&] { return !controller.frames.empty(); }, std::chrono::seconds(5))) {
      return;
    }
    l2cap::Frame frame = std::move(controller.frames.front());
    controller.frames.pop_front();
    EXPECT_EQ(frame.cid, step.cid);
    EXPECT_EQ(ToHex(frame.payload), ToHex(step.payload));
  }
}

}  // namespace vorn::test
