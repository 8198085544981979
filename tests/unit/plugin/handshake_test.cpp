/*
 * Checks both ends of the line with which a plugin announces itself: parsing it, and, on the
 * plugin's side, choosing a version and printing the line. Each test walks a table of cases and
 * shares nothing but the version and protocol lists given to the parser. Error texts are compared
 * whole, so a change of wording or line break in the parser fails here.
 */
#include "plugin/handshake.hpp"

#include <gtest/gtest.h>

namespace qivo::plugin {
namespace {

const std::vector<int> kVersions{1};
const std::vector<std::string> kProtocols{"netrpc"};

TEST(HandshakeLine, AcceptsWhatPluginsPrint) {
  struct Case {
    std::string line;
    std::string network;
    std::string address;
  };
  // The fields are split by bars: core version, application version, network, address, protocol.
  // Surrounding blanks and line ends are dropped, a sixth field is tolerated, and a plus sign
  // before the number still parses as 1.
  const Case cases[] = {
      {"1|1|unix|/tmp/plugin2036926773|netrpc|", "unix", "/tmp/plugin2036926773"},
      {"1|1|tcp|127.0.0.1:10000|netrpc|", "tcp", "127.0.0.1:10000"},
      {"  1|1|tcp|127.0.0.1:10000\r\n", "tcp", "127.0.0.1:10000"},  // no protocol: netrpc
      {"1|1|unix|/tmp/p|netrpc|" + std::string(60, 'C'), "unix", "/tmp/p"},
      {"+1|1|unix|/tmp/p|netrpc", "unix", "/tmp/p"},
  };
  for (const auto& c : cases) {
    auto parsed = ParseHandshakeLine(c.line, kVersions, kProtocols);
    ASSERT_TRUE(parsed) << c.line << ": " << parsed.error().message();
    EXPECT_EQ(parsed->appVersion, 1);
    EXPECT_EQ(parsed->network, c.network);
    EXPECT_EQ(parsed->address, c.address);
    EXPECT_EQ(parsed->protocol, "netrpc");
  }
}

TEST(HandshakeLine, RefusesWithGoPluginsTexts) {
  struct Case {
    std::string line;
    std::string error;
  };
  // A missing protocol field and an empty one differ: with a bar after the address the protocol is
  // present but empty, and is refused.
  const Case cases[] = {
      {"1|1|tcp",
       "Unrecognized remote plugin message: 1|1|tcp\n\nThis usually means that the plugin is "
       "either invalid or simply\nneeds to be recompiled to support the latest protocol."},
      {"",
       "Unrecognized remote plugin message: \n\nThis usually means that the plugin is either "
       "invalid or simply\nneeds to be recompiled to support the latest protocol."},
      {"x|1|tcp|a:1", "Error parsing core protocol version: parsing \"x\": invalid syntax"},
      {"99999999999|1|tcp|a:1",
       "Error parsing core protocol version: parsing \"99999999999\": value out of range"},
      {"2|1|tcp|a:1",
       "Incompatible core API version with plugin. Plugin version: 2, Core version: 1\n\nTo fix "
       "this, the plugin usually only needs to be recompiled.\nPlease report this to the plugin "
       "author."},
      {"1|uno|tcp|a:1", "Error parsing protocol version \"uno\": parsing \"uno\": invalid syntax"},
      {"1|2|tcp|a:1",
       "Incompatible API version with plugin. Plugin version: 2, Client versions: [1]"},
      {"1|1|udp|a:1|netrpc", "Unknown address type: udp"},
      {"1|1|tcp|a:1|grpc", "Unsupported plugin protocol \"grpc\". Supported: [netrpc]"},
      {"1|1|tcp|a:1|", "Unsupported plugin protocol \"\". Supported: [netrpc]"},
      // The protocol's error wins over the address type's, as in go-plugin.
      {"1|1|udp|a:1|grpc", "Unsupported plugin protocol \"grpc\". Supported: [netrpc]"},
  };
  for (const auto& c : cases) {
    auto parsed = ParseHandshakeLine(c.line, kVersions, kProtocols);
    // Stops the test here, because reading the error of a parsed line would make no sense.
    ASSERT_FALSE(parsed) << c.line;
    EXPECT_EQ(parsed.error().message(), c.error);
  }
}

TEST(HandshakeLine, PluginSideNegotiatesAndPrints) {
  struct Case {
    std::string offered;
    std::vector<int> ours;
    int chosen;
  };
  // The highest version both sides know wins: "1,2" against {1, 2} gives 2, while "2, 1" against
  // {1} gives 1. An empty offer, or "3" with nothing in common, still yields 1, and the unreadable
  // "x" does not spoil the 1 after it.
  const Case cases[] = {{"1", {1}, 1}, {"1,2", {1, 2}, 2}, {"2, 1", {1}, 1},
                        {"", {1}, 1},  {"3", {1}, 1},      {"x,1", {1}, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(NegotiateAppVersion(c.offered, c.ours, 1), c.chosen) << c.offered;
  }
  EXPECT_EQ(FormatHandshakeLine(1, "unix", "/tmp/plugin1"), "1|1|unix|/tmp/plugin1|netrpc|\n");
  // Quotes, backslashes and newlines get short escapes; the control byte 1 becomes a two-digit
  // hexadecimal one.
  EXPECT_EQ(GoQuote("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\x01\"");
}

}  // namespace
}  // namespace qivo::plugin
