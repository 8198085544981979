/*
 * Decides whether an administration request may proceed and builds the refusal if not. Refusal
 * asks Reason, which checks the client, Host, the browser's marks and the body type in that order
 * and stops at the first failure. The detailed reason goes to the error log, while the client
 * receives a general message. The policy's two lists are only read after construction, and the
 * process-wide policy is built once from the environment.
 */
#include "server/admin_request.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "server/reply.hpp"
#include "utils/log.hpp"

namespace qivo::server {
namespace {

// The media type of a Content-Type value, lower case, without parameters or blanks.
std::string MediaType(std::string_view contentType) {
  std::string_view type = contentType.substr(0, contentType.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  return AsciiLower(type);
}

// A browser marks what it sends on a page's behalf; curl and scripts send none of these.
bool FromBrowser(const Request& request) {
  for (const char* mark : {"Origin", "Sec-Fetch-Site", "Sec-Fetch-Mode", "Sec-Fetch-Dest"}) {
    if (request.headers.contains(mark)) return true;
  }
  return false;
}

// A body that is merely announced counts too, so its type is checked even when no bytes are held
// in request.body.
bool HasBody(const Request& request) {
  const std::string length = request.Header("Content-Length");
  return !request.body.empty() || (!length.empty() && length != "0") ||
         request.headers.contains("Transfer-Encoding");
}

// Why the request may not go on; empty when it may.
std::string Reason(const Request& request, const AdminAccess& clients,
                   const std::vector<std::string>& hostNames, int& status) {
  status = 403;
  if (!clients.Allows(request.clientAddress)) {
    return fmt::format("el cliente {} no es loopback ni esta en {}", request.clientAddress,
                       kAdminFromVariable);
  }
  const std::string host = request.Header("Host");
  if (!HostNamesThisMachine(host, hostNames)) {
    return fmt::format("Host \"{}\" no es una direccion IP, localhost ni un nombre de {}", host,
                       kAdminHostsVariable);
  }
  if (const auto origin = request.headers.find("Origin"); origin != request.headers.end()) {
    if (AsciiLower(origin->second) != "http://" + AsciiLower(host)) {
      return fmt::format("Origin \"{}\" no es el del agente", origin->second);
    }
  }
  const std::string site = AsciiLower(request.Header("Sec-Fetch-Site"));
  // Other values, such as "same-origin" and "none", pass.
  if (site == "cross-site" || site == "same-site") {
    return fmt::format("Sec-Fetch-Site \"{}\": la pide una pagina de otro sitio", site);
  }
  if (HasBody(request)) {
    const std::string type = MediaType(request.Header("Content-Type"));
    // A single browser mark is enough to withdraw the form type exception, leaving
    // application/json as the only accepted type.
    const bool curlDefault = type == "application/x-www-form-urlencoded" && !FromBrowser(request);
    if (type != "application/json" && !curlDefault) {
      // The one case that departs from the 403 set at the start; Refusal picks its message by this
      // status.
      status = 415;
      return fmt::format("el cuerpo es \"{}\", no application/json", type);
    }
  }
  return {};
}

}  // namespace

AdminPolicy::AdminPolicy(AdminAccess clients, std::vector<std::string> hostNames)
    : clients_(std::move(clients)), hostNames_(std::move(hostNames)) {}

std::optional<Response> AdminPolicy::Refusal(const Request& request) const {
  int status = 403;
  const std::string reason = Reason(request, clients_, hostNames_, status);
  if (reason.empty()) return std::nullopt;
  utils::CtlError(utils::Error(fmt::format("Administracion rechazada ({} de {}): {}",
                                           request.method, request.clientAddress, reason)),
                  "qivo::server.AdminPolicy.Refusal");
  Response response;
  ReplyJson(response, status,
            {{"msg", status == 415 ? "El cuerpo debe ser application/json" : "Acceso denegado"}});
  return response;
}

// Splits the host into name and optional port, then judges the name. "[::1]:48802" gives "::1" and
// "48802"; "localhost:48802" splits at its last colon.
bool HostNamesThisMachine(std::string_view host, const std::vector<std::string>& names) {
  std::string_view name = host;
  std::optional<std::string_view> port;
  if (host.starts_with('[')) {  // an IPv6 address, with its port after the bracket
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = host.substr(1, close - 1);
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (!rest.starts_with(':')) return false;
      port = rest.substr(1);
    }
    if (name.find(':') == std::string_view::npos) return false;
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
    // A bare "::1" splits into ":" and "1"; the colon left in the name gives it away.
    if (name.find(':') != std::string_view::npos) return false;  // IPv6 goes in brackets
  }
  // Only the form of the port is checked, one to five digits; "localhost:" has an empty port and
  // fails.
  if (port && (port->empty() || port->size() > 5 ||
               port->find_first_not_of("0123456789") != std::string_view::npos)) {
    return false;
  }
  if (name.empty()) return false;
  const std::string lower = AsciiLower(name);
  // Only the host is lowered here, so names must already be lower case, as ParseHostNames leaves
  // them.
  return IsIpAddress(name) || lower == "localhost" ||
         std::find(names.begin(), names.end(), lower) != names.end();
}

std::vector<std::string> ParseHostNames(std::string_view setting) {
  std::vector<std::string> names;
  std::size_t at = 0;
  while (at < setting.size()) {
    // After the last name, end is the setting's size and the step past it ends the loop. "PC-01,
    // pc2" gives "pc-01" and "pc2"; the blank after the comma yields an empty piece, which is
    // skipped.
    const std::size_t end = std::min(setting.find_first_of(", \t", at), setting.size());
    if (end > at) names.push_back(AsciiLower(setting.substr(at, end - at)));
    at = end + 1;
  }
  return names;
}

const AdminPolicy& AdminPolicyFromEnvironment() {
  static const AdminPolicy policy = [] {
    const char* names = std::getenv(kAdminHostsVariable);
    // An unset variable gives a null pointer, which must not reach a string_view, so it is
    // replaced first. The policy holds its own copy of AdminFrom's networks.
    return AdminPolicy(AdminFrom(), ParseHostNames(names == nullptr ? "" : names));
  }();
  return policy;
}

}  // namespace qivo::server
