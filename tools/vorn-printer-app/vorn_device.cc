// SPDX-License-Identifier: Apache-2.0
#include "tools/vorn-printer-app/vorn_device.h"

#include <cstdlib>

#include "tools/vorn-printer-app/printer_condition.h"
#include "tools/vorn-printer-app/printer_profile.h"

namespace vorn::printer_app {
namespace {

// getenv gives null when XDG_RUNTIME_DIR is unset, and that null goes on to SocketPathOf as it is.
std::string SocketPath(const DeviceUri& uri) {
  return SocketPathOf(uri, std::getenv("XDG_RUNTIME_DIR"));
}

bool OpenDevice(pappl_device_t* device, const char* device_uri, const char*) {
  auto parsed = ParseDeviceUri(device_uri ? device_uri : "");
  if (!parsed) {
    papplDeviceError(device, "%s", parsed.error().text().c_str());
    return false;
  }
  // No connection is made here, so opening succeeds even while vornd is down; the first request
  // finds that out. The device owns this object until CloseDevice deletes it.
  papplDeviceSetData(device, new VornDevice{*parsed, SocketPath(*parsed)});
  return true;
}

void CloseDevice(pappl_device_t* device) {
  delete static_cast<VornDevice*>(papplDeviceGetData(device));
}

ssize_t ReadDevice(pappl_device_t*, void*, size_t) { return 0; }

// The printer takes rasters through vornd's requests only (see the header).
ssize_t WriteDevice(pappl_device_t* device, const void*, size_t) {
  papplDeviceError(device, "the vorn: device takes rasters only");
  return -1;
}

bool ListDevices(pappl_device_cb_t cb, void* data, pappl_deverror_cb_t err_cb, void* err_data) {
  // Listing starts with no device, so a default URI stands in to find the socket.
  const DeviceUri any;
  CallOutcome outcome = CallVornd(SocketPath(any), RequestFor("printer.list", {}));
  if (!outcome.result) {
    if (err_cb) {
      const std::string message = "can't list the printers in range: " + outcome.failure.message;
      err_cb(message.c_str(), err_data);
    }
    return false;
  }
  for (const ListedPrinter& printer : ReadPrinterList(*outcome.result)) {
    const std::string uri = FormatDeviceUri({"", printer.address});
    // A true from the callback ends the listing early and is passed on. False comes back both when
    // vornd's answer failed and when no printer was taken, so only err_cb tells the two apart.
    if (cb(printer.info.c_str(), uri.c_str(), kDeviceId, data)) return true;
  }
  return false;
}

}  // namespace

ipc::Object AddressParams(const VornDevice& device) {
  ipc::Object params;
  // Without an address the key is left out rather than sent empty, so the request names no
  // printer.
  if (!device.uri.address.empty()) params["address"] = device.uri.address;
  return params;
}

CallOutcome QueryStatus(const VornDevice& device) {
  return CallVornd(device.socket_path, RequestFor("printer.status.get", AddressParams(device)));
}

void AddDeviceScheme() {
  // The two nulls are the scheme's optional status and device ID callbacks.
  papplDeviceAddScheme(kScheme.data(), PAPPL_DEVTYPE_CUSTOM_LOCAL, ListDevices, OpenDevice,
                       CloseDevice, ReadDevice, WriteDevice, nullptr, nullptr);
}

}  // namespace vorn::printer_app
