// SPDX-License-Identifier: Apache-2.0
#pragma once
// A printer exchange against the scripted device: the rows run on a private event loop
// with a shutdown context of their own, and the printer answers command frames as the
// test tells it.

#include <functional>
#include <gtest/gtest.h>

#include "common/wakeup.h"
#include "ipc/protocol.h"
#include "ipc/value.h"
#include "tests/support/fake_printer.h"
#include "tests/support/run_task.h"
#include "tests/support/stepped_loop.h"

namespace vorn::methods {

using Row = asio::awaitable<Result<ipc::Value>> (*)(ble::Device&, Context::Ptr,
                                                    const ipc::Object&);

struct MethodHarness {
  testing::FakeDevice device;
  asio::io_context io;
  Context::Ptr shutdown = Context::WithCancel(Context::Background());

  Result<ipc::Value> Call(Row row, ipc::Object params = {}) {
    return test::RunTask(io, row(device, shutdown, params));
  }

  // Answers every command frame whose code is `cmd` with `answers`, delivered at once.
  void Answer(std::uint8_t cmd, std::vector<Bytes> answers) {
    device.link->on_write = [cmd, answers](testing::FakeLink& link,
                                           const testing::RecordedWrite& write) {
      if (write.handle != testing::kPrintHandle || write.value.size() < 3) return;
      if (write.value[2] != cmd) return;
      for (const Bytes& answer : answers) link.Notify(answer);
    };
  }

  // The operations the printer saw, in order.
  const std::vector<std::string>& Calls() const { return device.link->calls; }
};

// The harness on a clock the test steps: Start runs a row up to its first wait, StepBy
// moves the clock on through every deadline on the way.
struct SteppedMethodHarness : MethodHarness {
  ManualClock clock{io};
  ipc::Object params;
  std::optional<Result<ipc::Value>> result;

  void Start(Row row) {
    test::Spawn(io, row(device, shutdown, params), result);
    testing::SettleLoop(io);
  }
  void StepBy(ClockDuration step) { testing::StepClock(io, clock, step); }
};

// Compact JSON of a result, or its error text.
inline std::string Text(const Result<ipc::Value>& result) {
  return result ? ipc::EncodeValue(*result) : "error: " + result.error().text();
}

// The result equals the JSON text as a value (members in any order).
inline ::testing::AssertionResult SameJson(const Result<ipc::Value>& result, std::string_view json) {
  if (!result) return ::testing::AssertionFailure() << "error: " << result.error().text();
  auto got = ipc::DecodeValue(ipc::EncodeValue(*result));
  if (got && *got == ipc::DecodeValue(json).value()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << ipc::EncodeValue(*result) << " is not " << json;
}

}  // namespace vorn::methods
