// SPDX-License-Identifier: Apache-2.0
// vorn-printer-app: an IPP Everywhere printer application for the MXW01, printing
// through vornd. The framework (PAPPL) serves IPP, the web interface and the queue;
// this program adds the printer's driver and where its settings live.

#include <pappl/pappl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "raster/image_source.h"
#include "tools/vorn-printer-app/access_policy.h"
#include "tools/vorn-printer-app/driver.h"
#include "tools/vorn-printer-app/pdf_filter.h"
#include "tools/vorn-printer-app/picture_filter.h"
#include "tools/vorn-printer-app/vorn_device.h"

namespace {

// The project's version, from CMake's project().
constexpr const char* kVersion = VORN_VERSION;
constexpr const char* kDefaultPort = "8631";
constexpr const char* kPrinterName = "MXW01";

// Set once in SystemCallback. The save callback holds a pointer into its buffer, so assigning to
// it again while the system exists could leave that pointer dangling.
std::string g_state_file;

// The folder of the self-signed certificate that CUPS's library makes for TLS, named
// here instead of left to the library, whose default depends on who runs the program
// (for root /etc/cups/ssl whatever HOME says, which a test run as root must not fill).
// $HOME/.cups/ssl, made if missing, is the program's own: the service's HOME is its
// state directory. Without a HOME the library's default stays.
void UseCredentialsFolder(pappl_system_t* system) {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return;
  const std::string cups = std::string(home) + "/.cups";
  const std::string folder = cups + "/ssl";
  mkdir(cups.c_str(), 0700);
  mkdir(folder.c_str(), 0700);
  char host[256];
  if (!papplSystemGetHostName(system, host, sizeof(host))) return;
  cupsSetServerCredentials(folder.c_str(), host, 1);
}

// Null when the option was not given, which callers use to tell "absent" from any value.
const char* Option(const char* name, int num_options, cups_option_t* options) {
  return cupsGetOption(name, num_options, options);
}

// A missing option counts as false. The match is exact, so "YES" and "1" are false too; a bare `-o
// share` works because CUPS option parsing stores it as "true".
bool IsTrue(const char* value) {
  return value && (!std::strcmp(value, "yes") || !std::strcmp(value, "on") ||
                   !std::strcmp(value, "true"));
}

// The state file: the option's, else the service's state directory, else the user's
// data directory.
std::string StateFile(const char* option) {
  // The first source that is set wins: with no option and only HOME=/home/u, the path is
  // /home/u/.vorn-printer-app.conf.
  if (option) return option;
  if (const char* dir = std::getenv("STATE_DIRECTORY")) return std::string(dir) + "/state.conf";
  if (const char* dir = std::getenv("XDG_DATA_HOME")) return std::string(dir) + "/vorn-printer-app.conf";
  if (const char* home = std::getenv("HOME")) return std::string(home) + "/.vorn-printer-app.conf";
  return "/var/lib/vorn-printer-app/state.conf";
}

// Leaves `level` untouched when the name is unknown; names are matched in lower case only.
bool ParseLogLevel(const char* value, pappl_loglevel_t& level) {
  static const struct {
    const char* name;
    pappl_loglevel_t level;
  } kLevels[] = {{"fatal", PAPPL_LOGLEVEL_FATAL}, {"error", PAPPL_LOGLEVEL_ERROR},
                 {"warn", PAPPL_LOGLEVEL_WARN},   {"info", PAPPL_LOGLEVEL_INFO},
                 {"debug", PAPPL_LOGLEVEL_DEBUG}};
  for (const auto& entry : kLevels) {
    if (!std::strcmp(value, entry.name)) {
      level = entry.level;
      return true;
    }
  }
  return false;
}

pappl_system_t* SystemCallback(int num_options, cups_option_t* options, void*) {
  pappl_loglevel_t log_level = PAPPL_LOGLEVEL_INFO;
  if (const char* value = Option("log-level", num_options, options)) {
    if (!ParseLogLevel(value, log_level)) {
      std::fprintf(stderr, "vorn-printer-app: bad log-level '%s' (fatal, error, warn, info or debug)\n", value);
      return nullptr;
    }
  }
  const char* port_text = Option("server-port", num_options, options);
  if (!port_text) port_text = kDefaultPort;
  char* end = nullptr;
  const long port = std::strtol(port_text, &end, 10);
  if (*port_text == '\0' || *end != '\0' || port < 1 || port > 65535) {
    std::fprintf(stderr, "vorn-printer-app: bad server-port '%s' (1 to 65535)\n", port_text);
    return nullptr;
  }
  // Shared on the network only when asked: by default only this machine may print.
  const bool share = IsTrue(Option("share", num_options, options));
  const char* spool_dir = Option("spool-directory", num_options, options);
  if (spool_dir) mkdir(spool_dir, 0700);
  const char* log_file = Option("log-file", num_options, options);

  pappl_soptions_t soptions = PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE |
                              PAPPL_SOPTIONS_WEB_LOG;
  // Shared, the administrators log in over TLS, and may choose the groups on the
  // Security page.
  soptions |= share ? PAPPL_SOPTIONS_WEB_SECURITY : PAPPL_SOPTIONS_NO_TLS;
  const char* auth_service = Option("auth-service", num_options, options);
  pappl_system_t* system = papplSystemCreate(
      soptions, "Vorn Printer Application", static_cast<int>(port), "_print,_universal",
      spool_dir, log_file ? log_file : "-", log_level,
      auth_service ? auth_service : vorn::printer_app::kDefaultAuthService, false);
  if (!system) return nullptr;
  vorn::printer_app::InstallAccessPolicy(system);
  if (!Option("private-server", num_options, options)) {
    papplSystemAddListeners(system, share ? nullptr : "localhost");
  }
  papplSystemSetHostName(system, share ? nullptr : "localhost");

  vorn::printer_app::AddPdfFilter(system);
  vorn::printer_app::AddPictureFilters(system);
  papplSystemSetPrinterDrivers(system, vorn::printer_app::DriverCount(),
                               vorn::printer_app::Drivers(), vorn::printer_app::AutoAddCallback,
                               vorn::printer_app::GuardPrinterPages,
                               vorn::printer_app::DriverCallback, system);
  static pappl_version_t versions[1] = {
      {"vorn-printer-app", "", VORN_VERSION,
       {VORN_VERSION_MAJOR, VORN_VERSION_MINOR, VORN_VERSION_PATCH, 0}}};
  papplSystemSetVersions(system, 1, versions);
  papplSystemSetFooterHTML(system, "Prints on the MXW01 through vornd.");

  g_state_file = StateFile(Option("state-file", num_options, options));
  papplSystemSetSaveCallback(system, reinterpret_cast<pappl_save_cb_t>(papplSystemSaveState),
                             g_state_file.data());
  if (!papplSystemLoadState(system, g_state_file.c_str())) {
    // The first start: one printer on vornd's default socket (or the URI given).
    const char* uri = Option("device-uri", num_options, options);
    papplSystemSetDNSSDName(system, "Vorn Printer Application");
    pappl_printer_t* printer = papplPrinterCreate(system, 0, kPrinterName,
                                                  vorn::printer_app::kDriverName, nullptr,
                                                  uri ? uri : "vorn:");
    if (printer) papplSystemSetDefaultPrinterID(system, papplPrinterGetID(printer));
  }
  vorn::printer_app::ChooseAdminGroup(system, Option("admin-group", num_options, options));
  UseCredentialsFolder(system);
  return system;
}

// Returning false keeps the listing going; true would end it at this device. `data` is the counter
// in Scan.
bool PrintDevice(const char* device_info, const char* device_uri, const char*, void* data) {
  std::printf("%s\n    %s\n", device_uri, device_info);
  ++*static_cast<int*>(data);
  return false;
}

// Goes to standard error, so standard output holds nothing but the device list.
void PrintDeviceError(const char* message, void*) {
  std::fprintf(stderr, "vorn-printer-app: %s\n", message);
}

// "scan": the printers vornd finds in range, by their device URIs, without a server and
// without the other schemes' searches (DNS-SD needs a running Avahi).
int Scan(const char*, int, cups_option_t*, int, char**, void*) {
  int found = 0;
  // Finds the `vorn:` scheme because main registers it before papplMainloop dispatches the
  // sub-command.
  const bool listed = papplDeviceList(PAPPL_DEVTYPE_CUSTOM_LOCAL, PrintDevice, &found,
                                      PrintDeviceError, nullptr);
  // The exit status follows the count alone: 1 when nothing was printed, otherwise 0.
  if (found == 0) {
    std::fprintf(stderr, "vorn-printer-app: no printer in range%s\n",
                 listed ? "" : " (or vornd could not be asked)");
    return 1;
  }
  return 0;
}

void Usage(void*) {
  std::puts(
      "Usage: vorn-printer-app [SUB-COMMAND] [OPTIONS]\n"
      "\n"
      "An IPP Everywhere printer application for the MXW01 thermal printer, printing\n"
      "through vornd. `vorn-printer-app server` runs it in the foreground; the web\n"
      "interface is then at http://localhost:8631/.\n"
      "\n"
      "Server options (-o NAME=VALUE):\n"
      "  server-port=PORT       IPP and web port (default 8631)\n"
      "  share=yes              listen on every network address, not localhost only,\n"
      "                         and advertise the printer with DNS-SD\n"
      "  device-uri=URI         the first printer's device (default vorn:, vornd's\n"
      "                         default socket; vorn:/PATH?address=AA:BB:CC:DD:EE:FF)\n"
      "  state-file=FILE        where printers and settings are kept\n"
      "  spool-directory=DIR    where jobs wait\n"
      "  log-file=FILE          log (default: standard error)\n"
      "  log-level=LEVEL        fatal, error, warn, info (default) or debug\n"
      "  admin-group=NAME       the group whose users may change the printers from\n"
      "                         the network, after a login (default lpadmin)\n"
      "  auth-service=NAME      the PAM service that checks their passwords\n"
      "                         (default vorn-printer-app)\n"
      "\n"
      "`vorn-printer-app scan` lists the printers vornd finds in range with their\n"
      "device URIs (for `add -v URI`). Other sub-commands (add, cancel, default,\n"
      "delete, devices, drivers, jobs, modify, options, printers, shutdown, status,\n"
      "submit) talk to a running server; see vorn-printer-app(1).");
}

}  // namespace

int main(int argc, char* argv[]) {
  if (auto started = vorn::raster::InitImaging(argv[0]); !started) {
    std::fprintf(stderr, "vorn-printer-app: %s\n", started.error().text().c_str());
    return 1;
  }
  vorn::printer_app::AddDeviceScheme();
  return papplMainloop(argc, argv, kVersion, nullptr, vorn::printer_app::DriverCount(),
                       vorn::printer_app::Drivers(), vorn::printer_app::AutoAddCallback,
                       vorn::printer_app::DriverCallback, "scan", Scan, SystemCallback,
                       Usage, nullptr);
}
