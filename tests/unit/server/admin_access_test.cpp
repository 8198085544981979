/*
 * Checks who may use the administration routes, first as a rule on addresses and then through the
 * handlers that apply it. The first test parses a setting and asks it about client addresses, then
 * makes sure that malformed entries are refused. The second calls the handlers directly, without a
 * server, with a client address that no loopback rule covers.
 */
#include "server/admin_access.hpp"

#include <gtest/gtest.h>

#include "app/locations.hpp"
#include "server/locations.hpp"
#include "support/temp_folder.hpp"

namespace qivo::server {
namespace {

TEST(AdminAccess, LoopbackAlwaysAndTheSettingsAddressesAndNetworks) {
  struct Case {
    const char* setting;
    const char* client;
    bool allowed;
  };
  // Loopback is allowed whatever the setting says, but as an address, not as the name "localhost".
  // A /12 network starting at second byte 16 runs to 31, so 31 is inside and 32 is outside. An
  // IPv4 network of length 0 takes in all IPv4 clients and no IPv6 one.
  const Case cases[] = {
      {"", "127.0.0.1", true},
      {"", "127.8.9.10", true},
      {"", "::1", true},
      {"", "::ffff:127.0.0.1", true},  // IPv4 through the dual-stack socket
      {"", "192.168.1.20", false},
      {"", "::ffff:192.168.1.20", false},
      {"", "fe80::1", false},
      {"", "", false},
      {"", "localhost", false},
      {"192.168.1.20", "192.168.1.20", true},
      {"192.168.1.20", "::ffff:192.168.1.20", true},
      {"192.168.1.20", "192.168.1.21", false},
      {"192.168.1.20", "127.0.0.1", true},
      {"10.0.0.0/8, 172.16.0.0/12", "10.200.3.4", true},
      {"10.0.0.0/8, 172.16.0.0/12", "172.31.255.255", true},
      {"10.0.0.0/8, 172.16.0.0/12", "172.32.0.1", false},
      {"10.0.0.0/8 172.16.0.0/12", "::ffff:10.1.1.1", true},
      {"fd00::/8", "fd12:3456::1", true},
      {"fd00::/8", "fe12:3456::1", false},
      {"0.0.0.0/0", "203.0.113.9", true},
      {"0.0.0.0/0", "2001:db8::1", false},
  };
  for (const Case& c : cases) {
    auto access = AdminAccess::Parse(c.setting);
    ASSERT_TRUE(access) << c.setting << ": " << access.error().message();
    EXPECT_EQ(access->Allows(c.client), c.allowed) << c.setting << " / " << c.client;
  }
  for (const char* bad :
       {"192.168.1", "10.0.0.0/33", "fd00::/129", "10.0.0.0/", "10.0.0.0/8x", "host.example",
        "10.0.0.0/-1", "10.0.0.256", "10.010.0.1", "1.2.3.4.5", "fe80::1%eth0", "0x7f.0.0.1"}) {
    // A good entry goes first to show that one bad entry refuses the whole setting, and the
    // message must quote the bad one.
    auto access = AdminAccess::Parse(std::string("127.0.0.1, ") + bad);
    ASSERT_FALSE(access) << bad;
    EXPECT_NE(access.error().message().find(std::string("\"") + bad + "\""), std::string::npos)
        << access.error().message();
  }
}

// The handlers of the administration routes refuse a client that is not allowed before reading
// the body, so nothing reaches the central service and no location changes.
TEST(AdminAccess, ChangesFromAClientOnTheNetworkAreRefused) {
  qivo::testing::TempFolder folder;
  qivo::testing::WorkingFolder cwd(folder.path());
  using Handler = void (*)(const Request&, Response&);
  // Naming the pointer type gives the three functions one common type, which the list needs.
  for (const Handler handler :
       {Handler{PostLocation}, Handler{UpdateLocation}, Handler{RemoveLocation}}) {
    Request request;
    request.clientAddress = "192.0.2.7";
    // The body is complete, so the 403 cannot come from a missing field.
    request.body = R"({"rfc":"ABC010101AB1","apikey":"k","dirdbf":"/d","apihost":"http://x"})";
    Response response;
    handler(request, response);
    EXPECT_EQ(response.status, 403);
    EXPECT_EQ(response.body, R"({"msg":"Acceso denegado"})");
  }
  EXPECT_EQ(app::Locations().Size(), 0u);
}

}  // namespace
}  // namespace qivo::server
