// SPDX-License-Identifier: Apache-2.0
#pragma once
// Who may do what through the printer application. Printing, and reading the printer's
// state and its job list, is open to every client that may print; a job is cancelled,
// held, released or shown in full (its name included) by its owner or an administrator;
// everything that changes the printer or the system needs an administrator: a user in
// the admin group who logs in with the PAM service's password.
//
// The framework decides first: requests on its domain socket always pass, and a request
// from the network that its checks cover must be encrypted (else 426 Upgrade Required).
// What reaches the policy is a request from this machine's loopback, which passes as
// it always did, or an encrypted one from the network.
//
// Threading: the framework calls the policy from its client threads; it keeps no state
// of its own.

#include <pappl/pappl.h>

namespace vorn::printer_app {

// The PAM service the package installs (/etc/pam.d/vorn-printer-app) and the group of
// the administrators, the one Debian gives CUPS's.
inline constexpr const char* kDefaultAuthService = "vorn-printer-app";
inline constexpr const char* kDefaultAdminGroup = "lpadmin";

// Asks the policy about every request the framework checks. Before the printers are
// created or loaded, so that each gets its guarded status page.
void InstallAccessPolicy(pappl_system_t* system);

// The admin group: `option` (the server option admin-group) when given, else the one the
// saved state holds (chosen on the Security page), else kDefaultAdminGroup. After the
// state is loaded. Logs a warning when no such group exists: nobody is then an
// administrator from the network.
void ChooseAdminGroup(pappl_system_t* system, const char* option);

// The printer creation callback: the printer's status page, whose buttons (pause, hold
// new jobs, set as default, test page) the framework serves to anyone, asks for an
// administrator before it acts on a form.
void GuardPrinterPages(pappl_printer_t* printer, void* data);

}  // namespace vorn::printer_app
