/*
 * Tests who may use the administration routes, from the single checks up to a running server.
 * First come the rules for client addresses and for the Host header, each as a table of inputs and
 * verdicts. Then a policy judges whole requests by address, headers and body, giving 403 for a
 * wrong origin or client and 415 for a wrong body type. The last test sends requests over HTTP to
 * the real route table, to show that the policy guards the administration routes and leaves the
 * open ones alone.
 */
#include "server/admin_access.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "idle_agent.hpp"
#include "server/admin_request.hpp"
#include "server/http_server.hpp"
#include "server/routes.hpp"
#include "support/temp_folder.hpp"

namespace qivo::server {
namespace {

TEST(AdminAccess, LoopbackAlwaysAndTheSettingsAddressesAndNetworks) {
  struct Case {
    const char* setting;
    const char* client;
    bool allowed;
  };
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
    auto access = AdminAccess::Parse(std::string("127.0.0.1, ") + bad);
    ASSERT_FALSE(access) << bad;
    EXPECT_NE(access.error().message().find(std::string("\"") + bad + "\""), std::string::npos)
        << access.error().message();
  }
}

TEST(AdminRequest, HostMustNameTheMachine) {
  const std::vector<std::string> names = {"caja-01"};
  struct Case {
    const char* host;
    bool allowed;
  };
  // Any literal address passes, as do localhost and the configured names in either case, with or
  // without a port. An IPv6 address needs its brackets, since the colons of a bare ::1 could not
  // be told from a port separator, and brackets around an IPv4 address are refused. A name that
  // merely begins with an allowed one, such as localhost.evil, fails, and so does 488020, which is
  // over the highest port, 65535.
  const Case cases[] = {
      {"127.0.0.1", true},
      {"127.0.0.1:48802", true},
      {"192.168.1.20:48802", true},
      {"[::1]:48802", true},
      {"[::1]", true},
      {"localhost", true},
      {"LocalHost:48802", true},
      {"caja-01:48802", true},
      {"CAJA-01", true},
      {"", false},
      {"evil.example", false},
      {"evil.example:48802", false},
      {"127.0.0.1.nip.io", false},
      {"127.0.0.1:", false},
      {"127.0.0.1:port", false},
      {"::1", false},
      {"[::1", false},
      {"[::1]x", false},
      {"[127.0.0.1]", false},
      {"localhost.evil", false},
      {"127.0.0.1:488020", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HostNamesThisMachine(c.host, names), c.allowed) << c.host;
  }
  // Commas, spaces and tabs all separate names, and the names are stored in lower case.
  EXPECT_EQ(ParseHostNames(" Caja-01, caja-01.local\tpos"),
            (std::vector<std::string>{"caja-01", "caja-01.local", "pos"}));
}

// A web page open in a browser on the PC is a loopback client: the browser's marks decide. curl
// (no marks, its default form type for -d) keeps working.
TEST(AdminRequest, RequestsOfOtherSitesAreRefused) {
  const AdminPolicy policy(*AdminAccess::Parse("192.168.1.20"), {});
  struct Case {
    const char* what;
    const char* client;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int status;  // 0: allowed
  };
  const std::string json = R"({"rfc":"ABC010101AB1"})";
  // The form type is accepted from curl, which sends no Origin, but gets 415 when an Origin is
  // present, even the agent's own. In the DNS rebinding case Origin and Host agree and the browser
  // reports same-origin, so the host name is the only thing left to refuse it by. A request
  // without a body needs no Content-Type.
  const Case cases[] = {
      {"curl -d",
       "127.0.0.1",
       {{"Host", "localhost:48802"}, {"Content-Type", "application/x-www-form-urlencoded"}},
       json,
       0},
      {"a script posting JSON",
       "::1",
       {{"Host", "[::1]:48802"}, {"Content-Type", "application/json; charset=utf-8"}},
       json,
       0},
      {"DELETE without a body", "127.0.0.1", {{"Host", "127.0.0.1:48802"}}, "", 0},
      {"the agent's own page",
       "127.0.0.1",
       {{"Host", "127.0.0.1:48802"},
        {"Origin", "http://127.0.0.1:48802"},
        {"Sec-Fetch-Site", "same-origin"},
        {"Content-Type", "application/json"}},
       json,
       0},
      {"an allowed address on the network",
       "::ffff:192.168.1.20",
       {{"Host", "192.168.1.5:48802"}, {"Content-Type", "application/json"}},
       json,
       0},
      {"a client on the network",
       "::ffff:192.168.1.21",
       {{"Host", "192.168.1.5:48802"}, {"Content-Type", "application/json"}},
       json,
       403},
      {"a no-cors fetch of another site",
       "127.0.0.1",
       {{"Host", "127.0.0.1:48802"},
        {"Origin", "http://evil.example"},
        {"Sec-Fetch-Site", "cross-site"},
        {"Content-Type", "text/plain;charset=UTF-8"}},
       json,
       403},
      {"another origin with JSON",
       "127.0.0.1",
       {{"Host", "127.0.0.1:48802"},
        {"Origin", "http://evil.example"},
        {"Content-Type", "application/json"}},
       json,
       403},
      {"a null origin",
       "127.0.0.1",
       {{"Host", "127.0.0.1:48802"}, {"Origin", "null"}, {"Content-Type", "application/json"}},
       json,
       403},
      {"another site without an origin",
       "127.0.0.1",
       {{"Host", "127.0.0.1:48802"}, {"Sec-Fetch-Site", "same-site"}},
       "",
       403},
      {"DNS rebinding",
       "127.0.0.1",
       {{"Host", "evil.example:48802"},
        {"Origin", "http://evil.example:48802"},
        {"Sec-Fetch-Site", "same-origin"}},
       "",
       403},
      {"no Host", "127.0.0.1", {{"Content-Type", "application/json"}}, json, 403},
      {"a plain-text body",
       "127.0.0.1",
       {{"Host", "127.0.0.1:48802"}, {"Content-Type", "text/plain"}},
       json,
       415},
      {"a body without a type", "127.0.0.1", {{"Host", "127.0.0.1:48802"}}, json, 415},
      {"a form of the agent's own page",
       "127.0.0.1",
       {{"Host", "127.0.0.1:48802"},
        {"Origin", "http://127.0.0.1:48802"},
        {"Content-Type", "application/x-www-form-urlencoded"}},
       json,
       415},
  };
  for (const Case& c : cases) {
    Request request;
    request.method = "POST";
    request.clientAddress = c.client;
    for (const auto& [name, value] : c.headers) request.headers.emplace(name, value);
    request.body = c.body;
    const auto refused = policy.Refusal(request);
    // An empty result means the request may go on; it is mapped to 0 to compare with the table.
    EXPECT_EQ(refused ? refused->status : 0, c.status) << c.what;
  }
}

// The policy is a property of the route: every administration route of the table refuses a
// page of another site before its handler runs, the open routes answer it.
TEST(AdminRequest, TheServerAppliesThePolicyToTheAdministrationRoutes) {
  qivo::testing::TempFolder folder;
  qivo::testing::WorkingFolder cwd(folder.path());
  HttpServer server(ApiRoutes(IdleAgent()), HttpServerOptions{.accessLog = false});
  auto port = server.Bind("");
  ASSERT_TRUE(port.has_value());
  std::thread serving([&] { (void)server.Serve(); });
  httplib::Client client("127.0.0.1", *port);
  // Without this the client would follow a redirect and report the status of another route.
  client.set_follow_location(false);
  const std::string body =
      R"({"rfc":"ABC010101AB1","apikey":"k","dirdbf":"/d","apihost":"http://127.0.0.1:1"})";
  struct Case {
    std::string method;
    std::string path;
    int crossSite;  // the status a page of another site gets
  };
  // The same path can be open for one method and guarded for another: GET on /dovrel/v1/locations
  // answers 200 while POST gets 403. Nor is GET open by itself, as /dovrel/v1/status/ shows.
  const Case cases[] = {
      {"POST", "/dovrel/v1/locations", 403},     {"PUT", "/dovrel/v1/locations/k", 403},
      {"DELETE", "/dovrel/v1/locations/k", 403}, {"GET", "/dovrel/v1/locations/k/held", 403},
      {"GET", "/dovrel/v1/status/", 403},        {"GET", "/dovrel/v1/hello", 200},
      {"GET", "/dovrel/v1/locations", 200},
  };
  for (const Case& c : cases) {
    httplib::Request request;
    request.method = c.method;
    request.path = c.path;
    request.headers = {{"Origin", "http://evil.example"}, {"Sec-Fetch-Site", "cross-site"}};
    if (c.method == "POST" || c.method == "PUT") {
      request.body = body;
      // A type that a browser sends to another site without asking first. The answer must still be
      // 403 and not 415: the origin is judged before the body type.
      request.headers.emplace("Content-Type", "text/plain");
    }
    auto reply = client.send(request);
    ASSERT_TRUE(reply) << c.method << " " << c.path;
    EXPECT_EQ(reply->status, c.crossSite) << c.method << " " << c.path;
  }
  // curl as the README shows it: its default form type, no browser marks.
  auto curl = client.Post("/dovrel/v1/locations", body, "application/x-www-form-urlencoded");
  ASSERT_TRUE(curl);
  EXPECT_EQ(curl->status, 400);  // past the policy: the central service is not reachable
  EXPECT_THAT(curl->body, ::testing::HasSubstr("No hay conectividad con TRELVOS"));
  // Neither the refused requests nor the failed curl call may have registered a location.
  EXPECT_EQ(IdleAgent().Locations().Size(), 0u);
  // Serve runs on the other thread until the server is stopped, so the join has to come second.
  server.Stop();
  serving.join();
}

}  // namespace
}  // namespace qivo::server
