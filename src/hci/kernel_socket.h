// SPDX-License-Identifier: Apache-2.0
#pragma once
// The kernel's Bluetooth HCI socket, as linux/bluetooth.h and net/bluetooth/hci_sock.h
// give it: the address family, the protocol and the address of a socket bound to one
// controller's channel. Spelled out here so that building needs no kernel headers.

#include <sys/socket.h>

namespace vorn::hci {

inline constexpr int kAfBluetooth = 31;
inline constexpr int kBtProtoHci = 1;

struct SockaddrHci {
  sa_family_t hci_family;
  unsigned short hci_dev;
  unsigned short hci_channel;
};

}  // namespace vorn::hci
