/*
 * Reads and writes the one-line greeting of a plugin, fields separated by '|': core version, app
 * version, network, address and protocol. ParseHandshakeLine splits the line, checks the versions,
 * then the protocol and the network, and returns the first failure as an error text.
 * FormatHandshakeLine writes a line in the same layout, and NegotiateAppVersion picks an app
 * version from a comma-separated offer. The functions keep no state, and both readers share
 * TrimSpace and ParseInteger.
 */
#include "plugin/handshake.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <climits>

namespace qivo::plugin {

using base::Error;

namespace {

constexpr int kCoreProtocolVersionSupported = 1;

// Returns a view into `text`, so nothing is copied and the caller's buffer must outlive the
// result. Blank input gives an empty view.
std::string_view TrimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

// A decimal integer as Go's strconv reads one, with its error texts.
base::Result<long long> ParseInteger(std::string_view text) {
  std::string_view digits = text;
  // std::from_chars does not accept a leading plus sign, so it is removed first. The error texts
  // still quote the whole input.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  long long value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Parsing has to reach the end of the text: "1.5" stops at the dot and is a syntax error. An
  // overlong number followed by other characters also counts as bad syntax, not as out of range.
  if (digits.empty() || end != digits.data() + digits.size() ||
      (error != std::errc() && error != std::errc::result_out_of_range)) {
    return Error("parsing " + GoQuote(text) + ": invalid syntax");
  }
  // On overflow from_chars leaves value at 0, so the error code must be tested too. The int limits
  // make the later casts to int lossless.
  if (error == std::errc::result_out_of_range || value > INT_MAX || value < INT_MIN) {
    return Error("parsing " + GoQuote(text) + ": value out of range");
  }
  return value;
}

// Space-separated in brackets, as Go prints a slice: 1 and 2 give [1 2].
std::string FormatList(const std::vector<int>& values) {
  return "[" + fmt::format("{}", fmt::join(values, " ")) + "]";
}

std::string FormatList(const std::vector<std::string>& values) {
  return "[" + fmt::format("{}", fmt::join(values, " ")) + "]";
}

}  // namespace

// Escapes quotes, backslashes and control characters, so that text from a plugin cannot break up a
// log line.
std::string GoQuote(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      case '\a':
        quoted += "\\a";
        break;
      case '\b':
        quoted += "\\b";
        break;
      case '\f':
        quoted += "\\f";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      case '\t':
        quoted += "\\t";
        break;
      case '\v':
        quoted += "\\v";
        break;
      default:
        // The cast matters where char is signed: bytes from 0x80 up would be negative, pass the
        // test and be escaped. With it, UTF-8 text goes through unchanged.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          quoted += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
        } else {
          quoted += c;
        }
    }
  }
  return quoted + "\"";
}

base::Result<HandshakeLine> ParseHandshakeLine(std::string_view line,
                                               const std::vector<int>& appVersions,
                                               const std::vector<std::string>& protocols) {
  // Also drops the line ending, which would otherwise stick to the last field of a short line.
  line = TrimSpace(line);
  std::vector<std::string_view> parts;
  std::string_view rest = line;
  // Splits at most five times; whatever follows goes unsplit into the last part.
  // "1|3|unix|sock|netrpc|" gives five fields and an empty sixth, which is not looked at.
  while (parts.size() < 5) {
    const std::size_t bar = rest.find('|');
    if (bar == std::string_view::npos) break;
    parts.push_back(rest.substr(0, bar));
    rest.remove_prefix(bar + 1);
  }
  parts.push_back(rest);
  if (parts.size() < 4) {
    return Error(
        fmt::format("Unrecognized remote plugin message: {}\n\n"
                    "This usually means that the plugin is either invalid or simply\n"
                    "needs to be recompiled to support the latest protocol.",
                    line));
  }

  // The core version is checked before the other fields, as their meaning depends on it.
  auto core = ParseInteger(parts[0]);
  if (!core) {
    return Error("Error parsing core protocol version: " + core.error().message());
  }
  if (*core != kCoreProtocolVersionSupported) {
    return Error(fmt::format(
        "Incompatible core API version with plugin. Plugin version: {}, Core version: {}\n\n"
        "To fix this, the plugin usually only needs to be recompiled.\n"
        "Please report this to the plugin author.",
        parts[0], kCoreProtocolVersionSupported));
  }

  auto app = ParseInteger(parts[1]);
  if (!app) {
    return Error(fmt::format("Error parsing protocol version {}: {}", GoQuote(parts[1]),
                             app.error().message()));
  }
  if (std::find(appVersions.begin(), appVersions.end(), *app) == appVersions.end()) {
    return Error(
        fmt::format("Incompatible API version with plugin. Plugin version: {}, "
                    "Client versions: {}",
                    *app, FormatList(appVersions)));
  }

  HandshakeLine result;
  result.appVersion = static_cast<int>(*app);
  result.network = std::string(parts[2]);
  result.address = std::string(parts[3]);
  // A line of four fields carries no protocol and means netrpc. A trailing bar after the address
  // makes a fifth, empty field, so the default does not apply then.
  result.protocol = parts.size() >= 5 ? std::string(parts[4]) : std::string("netrpc");
  // The protocol is checked last but its error wins, as in go-plugin.
  if (std::find(protocols.begin(), protocols.end(), result.protocol) == protocols.end()) {
    return Error(fmt::format("Unsupported plugin protocol {}. Supported: {}",
                             GoQuote(result.protocol), FormatList(protocols)));
  }
  if (result.network != "tcp" && result.network != "unix") {
    return Error("Unknown address type: " + result.network);
  }
  return result;
}

std::string FormatHandshakeLine(int appVersion, std::string_view network,
                                std::string_view address) {
  return fmt::format("{}|{}|{}|{}|netrpc|\n", kCoreProtocolVersionSupported, appVersion, network,
                     address);
}

// Returns the highest version found in both lists, or `fallback` if there is none. Offered "3,
// 5,x,7" with ours 3 and 5, best goes from 3 to 5; x is skipped as unreadable and 7 is not ours.
int NegotiateAppVersion(std::string_view offered, const std::vector<int>& ours, int fallback) {
  int best = -1;
  while (!offered.empty()) {
    const std::size_t comma = offered.find(',');
    const std::string_view item = TrimSpace(offered.substr(0, comma));
    // Moves past the item before it is parsed, so the `continue` for an unreadable one cannot loop
    // for ever. `item` stays valid, as it views the same characters.
    offered = comma == std::string_view::npos ? std::string_view() : offered.substr(comma + 1);
    auto version = ParseInteger(item);
    if (!version) continue;
    if (std::find(ours.begin(), ours.end(), *version) != ours.end()) {
      best = std::max(best, static_cast<int>(*version));
    }
  }
  // -1 stands for no match, so a negative version can never be chosen.
  return best >= 0 ? best : fallback;
}

}  // namespace qivo::plugin
