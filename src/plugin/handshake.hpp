#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

// The line a plugin prints on its standard output once it listens:
// CORE|APP|NET|ADDR|PROTO|CERT, e.g. "1|1|unix|/tmp/plugin2036926773|netrpc|".
namespace qivo::plugin {

struct HandshakeLine {
  int appVersion = 0;
  std::string network;   // "tcp" or "unix"
  std::string address;   // host:port, or a socket path
  std::string protocol;  // "netrpc"
};

// Reads a plugin's handshake line as go-plugin's host does, with its error texts. White space
// around the line is ignored; a missing fifth field means "netrpc"; a sixth (a TLS certificate
// of plugins started with automatic TLS, which the agent never asks for) is ignored.
[[nodiscard]] base::Result<HandshakeLine> ParseHandshakeLine(
    std::string_view line, const std::vector<int>& appVersions,
    const std::vector<std::string>& protocols);

// The line a plugin prints, with its end of line.
[[nodiscard]] std::string FormatHandshakeLine(int appVersion, std::string_view network,
                                              std::string_view address);

// The application version a plugin answers with: the highest of `ours` that the host offers in
// PLUGIN_PROTOCOL_VERSIONS ("1,2"); without a common one, `fallback` (the host then refuses it).
[[nodiscard]] int NegotiateAppVersion(std::string_view offered, const std::vector<int>& ours,
                                      int fallback);

// Go's %q of a text: between double quotes, with special characters escaped.
[[nodiscard]] std::string GoQuote(std::string_view text);

}  // namespace qivo::plugin
