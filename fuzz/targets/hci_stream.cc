// SPDX-License-Identifier: Apache-2.0
// Any byte stream from a controller: cut into H4 packets in pieces, and every event
// read by the readers the stack uses. Advertising reports have their local names read.
#include <cstdint>

#include "ble/advertisement.h"
#include "hci/h4_parser.h"
#include "hci/packets.h"

namespace {

void ReadEvent(vorn::ByteView packet) {
  using namespace vorn::hci;
  auto event = ParseEvent(packet);
  if (!event) {
    (void)ParseAcl(packet);
    (void)ParseCommand(packet);
    return;
  }
  vorn::ByteView p = event->parameters;
  (void)ReadCommandComplete(p);
  (void)ReadCommandStatus(p);
  (void)ReadDisconnectionComplete(p);
  (void)ReadNumberOfCompletedPackets(p);
  if (p.empty()) return;
  vorn::ByteView sub = p.subspan(1);
  (void)ReadLeConnectionComplete(sub);
  (void)ReadLeEnhancedConnectionComplete(sub);
  if (auto reports = ReadLeAdvertisingReports(sub)) {
    for (const auto& report : *reports) {
      vorn::ble::Advertisement adv;
      adv.advertising_data.assign(report.data.begin(), report.data.end());
      adv.scan_response = adv.advertising_data;
      (void)adv.LocalName();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::size_t piece = data[0] % 9 + 1;
  vorn::ByteView stream(data + 1, size - 1);
  vorn::hci::H4Parser parser;
  for (std::size_t pos = 0; pos < stream.size(); pos += piece) {
    parser.Feed(stream.subspan(pos, std::min(piece, stream.size() - pos)),
                [](vorn::Bytes packet) { ReadEvent(packet); });
  }
  return 0;
}
