// SPDX-License-Identifier: Apache-2.0
#pragma once
// A btsnoop capture (datalink 1002, H4 packets with their indicator byte), the format
// Wireshark and btmon read. Records are appended to the file, so a capture grows over
// several runs; each record goes out in one write, whole.
//
// Threading: one event-loop thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "common/bytes.h"
#include "common/error.h"
#include "hci/transport.h"

namespace vorn::hci {

class BtsnoopWriter {
 public:
  // Opens `path` for appending, writing the file header when the file is new or empty.
  // Refuses a non-empty file that does not start with a btsnoop header of datalink 1002,
  // so that a mistyped path never has packets appended to someone's document.
  static Result<std::unique_ptr<BtsnoopWriter>> Open(const std::string& path);
  ~BtsnoopWriter();
  BtsnoopWriter(const BtsnoopWriter&) = delete;
  BtsnoopWriter& operator=(const BtsnoopWriter&) = delete;

  // `received` is true for controller-to-host packets.
  void Record(ByteView h4_packet, bool received, std::chrono::system_clock::time_point when);

  // The record as it goes into the file; public for tests.
  static Bytes EncodeRecord(ByteView h4_packet, bool received,
                            std::chrono::system_clock::time_point when);
  static Bytes EncodeHeader();

 private:
  explicit BtsnoopWriter(int fd) : fd_(fd) {}
  int fd_;
};

// Passes every packet through to `inner` and records it in `capture`.
std::unique_ptr<Transport> MakeCapturingTransport(std::unique_ptr<Transport> inner,
                                                  std::unique_ptr<BtsnoopWriter> capture);

}  // namespace vorn::hci
