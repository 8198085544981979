#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/admin_access.hpp"
#include "server/http_message.hpp"

namespace qivo::server {

// The environment variable that lists host names, besides IP addresses and "localhost", by which
// administrators may call the agent (the name of the PC for someone on the network whose address
// QIVOSYNC_ADMIN_FROM allows): names separated by commas or blanks.
inline constexpr const char* kAdminHostsVariable = "QIVOSYNC_ADMIN_HOSTS";

// What a request to an administration route (one that changes locations or shows documents) must
// look like besides coming from an allowed client. A web page open in a browser on the same PC
// is a loopback client too, so the browser's own marks decide:
// - Host must name the machine by an IP address or "localhost" (optionally with a port), or by
//   one of the names of QIVOSYNC_ADMIN_HOSTS: a page whose own name was made to resolve to this
//   machine (DNS rebinding) sends its name;
// - an Origin other than the agent's own, or Sec-Fetch-Site "cross-site" or "same-site", is a
//   page of another site;
// - a body must be application/json, which no page of another site can send without the
//   browser asking first (a request this server never allows). A client without any browser
//   mark (curl, scripts) may also send curl's default form type, which a page's form cannot fill
//   with JSON.
class AdminPolicy {
 public:
  AdminPolicy(AdminAccess clients, std::vector<std::string> hostNames);

  // The refusal of `request` (403 for who or where it comes from, 415 for the type of its body);
  // nothing when it may go on. Every refusal is written to the error log under `what`.
  [[nodiscard]] std::optional<Response> Refusal(const Request& request) const;

 private:
  AdminAccess clients_;
  std::vector<std::string> hostNames_;  // lower case
};

// "127.0.0.1:48802", "[::1]", "localhost:48802": whether a Host header names the machine by an
// address or as localhost, or by one of `names` (lower case), with an optional port.
[[nodiscard]] bool HostNamesThisMachine(std::string_view host,
                                        const std::vector<std::string>& names);

// The names of QIVOSYNC_ADMIN_HOSTS, lower case.
[[nodiscard]] std::vector<std::string> ParseHostNames(std::string_view setting);

// The policy of this process: AdminFrom() and the names of QIVOSYNC_ADMIN_HOSTS, read once.
const AdminPolicy& AdminPolicyFromEnvironment();

}  // namespace qivo::server
