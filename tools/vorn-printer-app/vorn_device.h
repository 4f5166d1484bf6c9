// SPDX-License-Identifier: Apache-2.0
#pragma once
// The `vorn:` device scheme: a device names vornd's socket and, optionally, a printer
// by its address (device_uri). Opening one keeps the socket to use; listing asks vornd
// for the printers in range ("printer.list"). The printer takes rasters through vornd's
// requests, whose answers (printed, or the kind of failure that decides a retry) the
// job needs back; a byte stream through papplDeviceWrite would carry none of that, so
// the device takes no bytes, and the job sends each request itself (job_link).
//
// Threading: the framework calls the scheme's callbacks on any thread; a device is used
// by one thread at a time.

#include <pappl/pappl.h>

#include <string>

#include "ipc/value.h"
#include "tools/vorn-printer-app/device_uri.h"
#include "tools/vorn-printer-app/vornd_link.h"

namespace vorn::printer_app {

// What the `vorn:` scheme keeps for an open device.
struct VornDevice {
  DeviceUri uri;
  std::string socket_path;
};

// The open device of `device`.
inline const VornDevice& VornDeviceOf(pappl_device_t* device) {
  return *static_cast<VornDevice*>(papplDeviceGetData(device));
}

// The params that name the device's printer: its address, when the URI gives one.
ipc::Object AddressParams(const VornDevice& device);

// Asks vornd for the printer's status ("printer.status.get").
CallOutcome QueryStatus(const VornDevice& device);

// Registers the `vorn:` scheme with the framework.
void AddDeviceScheme();

}  // namespace vorn::printer_app
