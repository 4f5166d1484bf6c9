// SPDX-License-Identifier: Apache-2.0
#include "tools/vorn-printer-app/access_policy.h"

#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <sys/types.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tools/vorn-printer-app/basic_credentials.h"
#include "tools/vorn-printer-app/job_name_privacy.h"

// The framework's printer status page. libpappl exports it with the rest of its pages
// but declares it only in its private headers; the guarded page below hands every
// request it lets through to it, so that the page stays the framework's own.
extern "C" void _papplPrinterWebHome(pappl_client_t* client, pappl_printer_t* printer);

namespace vorn::printer_app {
namespace {

// What a request needs.
enum class Need {
  kPrinting,      // anyone who may print (the printer's print group, if it has one)
  kOwnerOrAdmin,  // the job's owner or an administrator
  kAdmin,         // an administrator
};

// By IPP operation; anything not named (the printer's and the system's settings,
// Disable-, Enable-, Pause-Printer, Cancel-Jobs, Cancel-Current-Job, creating and
// deleting printers, and operations added later) needs an administrator.
Need NeedFor(ipp_op_t operation) {
  switch (operation) {
    case IPP_OP_PRINT_JOB:
    case IPP_OP_VALIDATE_JOB:
    case IPP_OP_CREATE_JOB:
    case IPP_OP_GET_JOBS:
    case IPP_OP_GET_PRINTER_ATTRIBUTES:
    case IPP_OP_GET_PRINTER_SUPPORTED_VALUES:
    case IPP_OP_CUPS_GET_DEFAULT:
    case IPP_OP_IDENTIFY_PRINTER:
    case IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS:
    case IPP_OP_CREATE_JOB_SUBSCRIPTIONS:
    case IPP_OP_GET_SUBSCRIPTION_ATTRIBUTES:
    case IPP_OP_GET_SUBSCRIPTIONS:
    case IPP_OP_RENEW_SUBSCRIPTION:
    case IPP_OP_CANCEL_SUBSCRIPTION:
    case IPP_OP_GET_NOTIFICATIONS:
      return Need::kPrinting;
    case IPP_OP_SEND_DOCUMENT:
    case IPP_OP_CLOSE_JOB:
    case IPP_OP_CANCEL_JOB:
    case IPP_OP_GET_JOB_ATTRIBUTES:
    case IPP_OP_HOLD_JOB:
    case IPP_OP_RELEASE_JOB:
      return Need::kOwnerOrAdmin;
    default:
      return Need::kAdmin;
  }
}

struct Secret {
  const char* user;
  const char* password;
};

// PAM asks for the name and the password; anything else it says is answered with
// nothing.
int Converse(int count, const pam_message** messages, pam_response** responses, void* data) {
  if (count <= 0) return PAM_CONV_ERR;
  const auto* secret = static_cast<const Secret*>(data);
  auto* replies = static_cast<pam_response*>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
  if (!replies) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    const char* answer = nullptr;
    if (messages[i]->msg_style == PAM_PROMPT_ECHO_ON) answer = secret->user;
    if (messages[i]->msg_style == PAM_PROMPT_ECHO_OFF) answer = secret->password;
    if (answer && !(replies[i].resp = strdup(answer))) {
      for (int j = 0; j < i; ++j) std::free(replies[j].resp);
      std::free(replies);
      return PAM_BUF_ERR;
    }
  }
  *responses = replies;
  return PAM_SUCCESS;
}

// Whether PAM's service accepts the password and lets the account in now.
bool PasswordAccepted(pappl_client_t* client, const BasicCredentials& credentials) {
  const char* service = papplSystemGetAuthService(papplClientGetSystem(client));
  if (!service) service = kDefaultAuthService;
  Secret secret{credentials.user.c_str(), credentials.password.c_str()};
  pam_conv conversation{Converse, &secret};
  pam_handle_t* pam = nullptr;
  int status = pam_start(service, secret.user, &conversation, &pam);
  if (status == PAM_SUCCESS) status = pam_set_item(pam, PAM_RHOST, papplClientGetHostName(client));
  if (status == PAM_SUCCESS) status = pam_authenticate(pam, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  if (status == PAM_SUCCESS) status = pam_acct_mgmt(pam, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  if (status != PAM_SUCCESS) {
    papplLogClient(client, PAPPL_LOGLEVEL_WARN, "Login of \"%s\" through PAM service \"%s\" refused: %s",
                   secret.user, service, pam_strerror(pam, status));
  }
  if (pam) pam_end(pam, status);
  return status == PAM_SUCCESS;
}

std::optional<gid_t> GroupId(const char* group) {
  if (!group || !*group) return std::nullopt;
  std::vector<char> buffer(16384);
  struct group entry{};
  struct group* found = nullptr;
  if (getgrnam_r(group, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
  return found->gr_gid;
}

// Whether `user` is in `group`, as its primary group or a supplementary one.
bool IsMember(const std::string& user, const char* group) {
  const std::optional<gid_t> gid = GroupId(group);
  if (!gid) return false;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
  std::vector<gid_t> groups(64);
  int count = static_cast<int>(groups.size());
  while (getgrouplist(user.c_str(), found->pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<size_t>(count) + 64);
    count = static_cast<int>(groups.size());
  }
  for (int i = 0; i < count; ++i) {
    if (groups[static_cast<size_t>(i)] == *gid) return true;
  }
  return false;
}

std::string AdminGroup(pappl_client_t* client) {
  char buffer[256] = "";
  papplSystemGetAdminGroup(papplClientGetSystem(client), buffer, sizeof(buffer));
  return buffer;
}

// The user an anonymous IPP request speaks for, as CUPS takes it.
std::string RequestingUser(ipp_t* request) {
  ipp_attribute_t* attribute = ippFindAttribute(request, "requesting-user-name", IPP_TAG_NAME);
  const char* name = attribute ? ippGetString(attribute, 0, nullptr) : nullptr;
  return name ? name : "";
}

http_status_t Authorize(pappl_client_t* client, const char* group, gid_t, void*) {
  // From this machine, as the framework has it without a login: the web interface on
  // localhost stays usable by whoever runs the service.
  if (httpAddrLocalhost(httpGetAddress(papplClientGetHTTP(client)))) return HTTP_STATUS_CONTINUE;

  // The framework keeps a connection's user from one request to the next: each
  // request logs in for itself.
  papplClientSetUsername(client, nullptr);
  std::optional<BasicCredentials> credentials;
  const char* field = httpGetField(papplClientGetHTTP(client), HTTP_FIELD_AUTHORIZATION);
  if (field && *field) {
    credentials = ParseBasicCredentials(field);
    if (!credentials) {
      papplLogClient(client, PAPPL_LOGLEVEL_WARN, "Authorization field not HTTP Basic with a user name.");
      return HTTP_STATUS_BAD_REQUEST;
    }
    if (!PasswordAccepted(client, *credentials)) return HTTP_STATUS_UNAUTHORIZED;
    papplClientSetUsername(client, credentials->user.c_str());
  }

  // A web page asks only for administrators; an IPP request by its operation.
  ipp_t* request = papplClientGetRequest(client);
  const Need need = request ? NeedFor(ippGetOperation(request)) : Need::kAdmin;
  const std::string admin_group = AdminGroup(client);
  const bool admin = credentials && IsMember(credentials->user, admin_group.c_str());
  switch (need) {
    case Need::kPrinting: {
      // `group` is what the framework asks for: the printer's print group (with none,
      // anyone prints), or for the system's subscriptions the admin group.
      if (group && *group && !admin) {
        if (!credentials) return HTTP_STATUS_UNAUTHORIZED;
        if (!IsMember(credentials->user, group)) return HTTP_STATUS_FORBIDDEN;
      }
      const JobNameViewer viewer{credentials ? credentials->user : RequestingUser(request), admin};
      if (ippGetOperation(request) == IPP_OP_GET_JOBS) LeaveOutJobNamesFor(viewer, request);
      if (ippGetOperation(request) == IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS) {
        LeaveOutJobNamesFromEventsFor(viewer, request);
      }
      return HTTP_STATUS_CONTINUE;
    }
    case Need::kOwnerOrAdmin: {
      pappl_job_t* job = papplClientGetJob(client);
      const std::string user = credentials ? credentials->user : RequestingUser(request);
      const char* owner = job ? papplJobGetUsername(job) : nullptr;
      if (admin || (owner && !user.empty() && user == owner)) return HTTP_STATUS_CONTINUE;
      break;
    }
    case Need::kAdmin:
      if (admin) return HTTP_STATUS_CONTINUE;
      break;
  }
  // Without a login, the client is asked for one; a user who logged in and may not do
  // this is refused.
  if (!credentials) return HTTP_STATUS_UNAUTHORIZED;
  papplLogClient(client, PAPPL_LOGLEVEL_WARN, "\"%s\" is not in the admin group \"%s\".",
                 credentials->user.c_str(), admin_group.c_str());
  return HTTP_STATUS_FORBIDDEN;
}

// Who reads the status page's job list: anyone on this machine, as the framework has
// it, reads every name; from the network, a browser that sends a login (once it has
// logged in for a form) is that user, or an administrator; without one, nobody's.
JobNameViewer PageViewer(pappl_client_t* client) {
  if (httpAddrLocalhost(httpGetAddress(papplClientGetHTTP(client)))) return {"", true};
  const char* field = httpGetField(papplClientGetHTTP(client), HTTP_FIELD_AUTHORIZATION);
  if (!field || !*field) return {};
  std::optional<BasicCredentials> credentials = ParseBasicCredentials(field);
  if (!credentials || !PasswordAccepted(client, *credentials)) return {};
  return {credentials->user, IsMember(credentials->user, AdminGroup(client).c_str())};
}

// The framework's status page, for a form only once an administrator is logged in.
bool GuardedStatusPage(pappl_client_t* client, void* data) {
  const bool form = papplClientGetMethod(client) == HTTP_STATE_POST;
  if (form && !papplClientHTMLAuthorize(client)) return true;
  // A form gets this far from an administrator, or from this machine, only.
  ShowJobNamesTo names(form ? JobNameViewer{"", true} : PageViewer(client));
  _papplPrinterWebHome(client, static_cast<pappl_printer_t*>(data));
  return true;
}

}  // namespace

void InstallAccessPolicy(pappl_system_t* system) {
  papplSystemSetAuthCallback(system, "Basic", Authorize, nullptr);
}

void ChooseAdminGroup(pappl_system_t* system, const char* option) {
  char saved[256] = "";
  papplSystemGetAdminGroup(system, saved, sizeof(saved));
  const char* group = option ? option : (*saved ? saved : kDefaultAdminGroup);
  papplSystemSetAdminGroup(system, group);
  if (!GroupId(group)) {
    papplLog(system, PAPPL_LOGLEVEL_WARN,
             "No group \"%s\": nobody can administer the printers from the network "
             "(create it, or choose another with -o admin-group=NAME).", group);
  }
}

void GuardPrinterPages(pappl_printer_t* printer, void*) {
  char path[256];
  // The framework adds its own page for this path next, unless one is there already.
  if (papplPrinterGetPath(printer, "", path, sizeof(path))) {
    papplSystemAddResourceCallback(papplPrinterGetSystem(printer), path, "text/html",
                                   GuardedStatusPage, printer);
  }
}

}  // namespace vorn::printer_app
