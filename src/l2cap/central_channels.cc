// SPDX-License-Identifier: Apache-2.0
#include "l2cap/central_channels.h"

#include "hci/packets.h"
#include "l2cap/signaling.h"
#include "l2cap/smp.h"

namespace vorn::l2cap {
namespace {

// Answers a peer's packets on the signalling and SMP channels of a link. AnswerAsCentral installs
// one handler per channel, each passing its packets to OnSignaling or OnSmp, which reply through
// Link::Post. An accepted parameter request also gives Post a coroutine that sends the controller
// the bytes built by ConnectionUpdateParameters.
void OnSignaling(Link& link, ByteView packet) {
  auto command = SignalingCommand::Read(packet);
  if (!command || command->code == sig::kCommandReject) return;
  // The reply repeats the command's identifier, by which the peer matches it to its request.
  auto reject = [&] {
    link.Post(kLeSignalingCid,
              SignalingCommand{sig::kCommandReject, command->identifier,
                               CommandRejectData(sig::kCommandNotUnderstood)}
                  .Build());
  };
  if (command->code != sig::kConnectionParameterUpdateRequest) return reject();
  auto request = ConnectionParameterUpdateRequest::Read(command->data);
  // Data that cannot be read as a request is rejected like an unknown command; only a readable
  // request gets an update response.
  if (!request) return reject();
  if (!WithinRanges(*request)) {
    link.Post(kLeSignalingCid,
              SignalingCommand{sig::kConnectionParameterUpdateResponse, command->identifier,
                               ConnectionParameterUpdateResponseData(sig::kParametersRejected)}
                  .Build());
    return;
  }

  // The parameters are built now and moved into the coroutine's lambda, because `request` is a
  // local that ends with this call.
  Bytes update = ConnectionUpdateParameters(link.connection_handle(), *request);
  link.Post(kLeSignalingCid,
            SignalingCommand{sig::kConnectionParameterUpdateResponse, command->identifier,
                             ConnectionParameterUpdateResponseData(sig::kParametersAccepted)}
                .Build(),
            [update = std::move(update)](Link& link) -> asio::awaitable<void> {
              // The controller refuses values it cannot use; the link goes on as it was.
              auto answered = co_await link.controller().Command(hci::op::kLeConnectionUpdate, update);
              (void)answered;
            });
}

void OnSmp(Link& link, ByteView packet) {
  if (packet.empty()) return;
  if (packet[0] == smp::kPairingRequest || packet[0] == smp::kSecurityRequest) {
    link.Post(kSmpCid, BuildPairingFailed(smp::kPairingNotSupported));
  }
}

}  // namespace

Bytes ConnectionUpdateParameters(std::uint16_t connection_handle,
                                 const ConnectionParameterUpdateRequest& request) {
  // The fields stand in the order the command defines, seven of 16 bits, 14 bytes in all; the two
  // zeros are the minimum and maximum connection event lengths.
  return ByteWriter()
      .U16(connection_handle)
      .U16(request.interval_min)
      .U16(request.interval_max)
      .U16(request.latency)
      .U16(request.timeout)
      .U16(0x0000)
      .U16(0x0000)
      .Take();
}

void AnswerAsCentral(Link& link) {
  // Raw pointers: the handlers live inside the link and die with it.
  Link* self = &link;
  link.SetChannelHandler(kLeSignalingCid, [self](ByteView packet) { OnSignaling(*self, packet); });
  link.SetChannelHandler(kSmpCid, [self](ByteView packet) { OnSmp(*self, packet); });
}

}  // namespace vorn::l2cap
