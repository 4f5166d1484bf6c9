// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include "l2cap/signaling.h"
#include "l2cap/smp.h"
#include "tests/support/hex.h"

namespace vorn::l2cap {
namespace {

using test::Hex;
using test::ToHex;

// Checks the signalling and SMP packet codecs on literal bytes, without a link or an event loop.
// Signalling is read in two layers: SignalingCommand takes off the code, identifier and length,
// and its data then goes to the reader for that code. Building what was read must give the same
// bytes again, and a reader returns no value when the length or the code is wrong.
TEST(SignalingPackets, RoundTrip) {
  // Connection Parameter Update Request: id 7, interval 24..40, latency 0, 4 s.
  Bytes request = Hex("12 07 08 00 18 00 28 00 00 00 90 01");
  auto command = SignalingCommand::Read(request);
  ASSERT_TRUE(command);
  EXPECT_EQ(command->code, sig::kConnectionParameterUpdateRequest);
  EXPECT_EQ(command->identifier, 7);
  auto parameters = ConnectionParameterUpdateRequest::Read(command->data);
  ASSERT_TRUE(parameters);
  EXPECT_EQ(*parameters, (ConnectionParameterUpdateRequest{24, 40, 0, 400}));
  EXPECT_EQ(ToHex(parameters->Build()), ToHex(command->data));
  // The command holds only code, identifier and data, so Build has to work out the length 08 00
  // from the 8 data bytes.
  EXPECT_EQ(ToHex(command->Build()), ToHex(request));

  Bytes response = SignalingCommand{sig::kConnectionParameterUpdateResponse, 7,
                                    ConnectionParameterUpdateResponseData(sig::kParametersAccepted)}
                       .Build();
  EXPECT_EQ(ToHex(response), "13 07 02 00 00 00");
  EXPECT_EQ(ReadConnectionParameterUpdateResponse(SignalingCommand::Read(response)->data),
            sig::kParametersAccepted);

  Bytes reject = SignalingCommand{sig::kCommandReject, 9, CommandRejectData(sig::kCommandNotUnderstood)}
                     .Build();
  EXPECT_EQ(ToHex(reject), "01 09 02 00 00 00");
  EXPECT_EQ(ReadCommandReject(SignalingCommand::Read(reject)->data), sig::kCommandNotUnderstood);
}

TEST(SignalingPackets, ReadersRefuseWrongLengths) {
  // Shorter than the 4-byte header. The next two claim 8 bytes with 2 present and 0 bytes with 1
  // present: the length must match exactly, so extra bytes are refused too.
  EXPECT_FALSE(SignalingCommand::Read(Hex("12 07 08")));
  EXPECT_FALSE(SignalingCommand::Read(Hex("12 07 08 00 18 00")));
  EXPECT_FALSE(SignalingCommand::Read(Hex("12 07 00 00 18")));
  // One byte less than the 8 needed, then one byte more.
  EXPECT_FALSE(ConnectionParameterUpdateRequest::Read(Hex("18 00 28 00 00 00 90")));
  EXPECT_FALSE(ConnectionParameterUpdateRequest::Read(Hex("18 00 28 00 00 00 90 01 00")));
  EXPECT_FALSE(ReadConnectionParameterUpdateResponse(Hex("00")));
  EXPECT_FALSE(ReadCommandReject(Hex("00")));
}

TEST(SmpPackets, RoundTripAndRefusals) {
  Bytes pairing = Hex("01 03 00 01 10 00 00");
  auto request = PairingRequest::Read(pairing);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->io_capability, 0x03);
  EXPECT_EQ(request->auth_req, 0x01);
  EXPECT_EQ(ToHex(request->Build()), ToHex(pairing));
  // One byte short of the 7 needed. The next has the right length but code 02, so length alone is
  // not enough.
  EXPECT_FALSE(PairingRequest::Read(Hex("01 03 00 01 10 00")));
  EXPECT_FALSE(PairingRequest::Read(Hex("02 03 00 01 10 00 00")));

  EXPECT_EQ(ToHex(BuildPairingFailed(smp::kPairingNotSupported)), "05 05");
  EXPECT_EQ(ReadPairingFailed(Hex("05 05")), smp::kPairingNotSupported);
  EXPECT_FALSE(ReadPairingFailed(Hex("05")));
  // Two bytes, as a Pairing Failed has, but with the code of a Security Request.
  EXPECT_FALSE(ReadPairingFailed(Hex("0b 01")));
  EXPECT_EQ(ToHex(BuildSecurityRequest(0x01)), "0b 01");
}

}  // namespace
}  // namespace vorn::l2cap
