/*
 * Drives the HTTP server through real loopback connections and checks its routing, path decoding,
 * redirects, error replies, logging and limits. The fixture adds probe routes to the real table,
 * binds a port, serves on a thread and stops the server before joining it. The probes echo a path
 * parameter, throw, or answer later from another thread, which brings out behaviour the real
 * routes would not show on demand. Tests that need other options or captured console output build
 * their own server in the same order: bind, serve, stop, join. Path matching is also tested
 * directly, without a server.
 */
#include "server/http_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <thread>

#include "idle_agent.hpp"
#include "server/reply.hpp"
#include "server/routes.hpp"
#include "support/temp_folder.hpp"
#include "utils/console.hpp"

namespace qivo::server {
namespace {

// The real route table plus a few probe routes, served on a free port of loopback.
class HttpServerTest : public ::testing::Test {
 protected:
  HttpServerTest() {
    auto routes = ApiRoutes(IdleAgent());
    // Replies 404 on purpose, with characters that JSON output must escape, so tests can tell a
    // handler's own 404 from the server's plain one and see the parameter as the handler got it.
    routes.push_back({"GET", "/probe/:apikey", [](const auto& request, auto& response) {
                        server::ReplyJson(response, 404,
                                          {{"msg", "<no> & registrada"},
                                           {"X_ApiKey", server::PathParameter(request)}});
                      }});
    routes.push_back({"POST", "/probe/fails", [](const auto&, auto&) -> void {
                        throw std::runtime_error("falla inesperada");
                      }});
    // Answers on a worker a moment later, with the request's body, and then once more.
    routes.push_back(
        {"POST",
         "/probe/later",
         {},
         [](const Request& request, const utils::Executors& executors, Responder respond) {
           // The request is captured by reference and its body is read 50 ms after the handler has
           // returned, so the server must keep the request alive until it is answered. The
           // responder is captured by value, as the handler's own copy is gone by then.
           boost::asio::post(executors.blocking, [&request, respond] {
             std::this_thread::sleep_for(std::chrono::milliseconds(50));
             Response response;
             response.SetContent(request.body, "text/plain");
             respond(response);
             response.SetContent("answered twice", "text/plain");
             respond(response);
           });
         }});
    // Throws before using its responder, so the server has to produce the reply itself.
    routes.push_back({"POST",
                      "/probe/async-fails",
                      {},
                      [](const Request&, const utils::Executors&, Responder) -> void {
                        throw std::runtime_error("falla inesperada");
                      }});
    server_ = std::make_unique<HttpServer>(routes, HttpServerOptions{.accessLog = false});
    // The empty setting leaves the choice of port to the server; the port it returns is the one
    // the client must use.
    auto port = server_->Bind("");
    EXPECT_TRUE(port.has_value());
    port_ = *port;
    thread_ = std::thread([this] { (void)server_->Serve(); });
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
  }
  ~HttpServerTest() override {
    // Stop lets Serve return on the other thread; joining first would wait for a server nobody had
    // stopped.
    server_->Stop();
    thread_.join();
  }

  std::unique_ptr<HttpServer> server_;
  int port_ = 0;
  std::thread thread_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(HttpServerTest, GreetingNamesTheLogsFolderOfTheWorkingFolder) {
  qivo::testing::TempFolder folder;
  // The routes were built in the fixture's constructor, before this change of folder, so the
  // greeting must look up the working folder when the request arrives.
  qivo::testing::WorkingFolder cwd(folder.path());
  auto reply = client_->Get("/");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  // The temporary path may lead through a symbolic link, so it is resolved before it is compared
  // with the folder the server reports.
  EXPECT_EQ(reply->body,
            "Hola, si ves esto Qivo Sync Cliente esta funcionado\nVersion: 1.20.3\nCualquier "
            "problema comprobar en directorio de logs\n" +
                (std::filesystem::canonical(folder.path()) / "logs").string());
  // Replacing the last four characters with "logs" must change nothing: with an empty folder the
  // text still ends in that word.
  EXPECT_EQ(GreetingText(""), GreetingText("").substr(0, GreetingText("").size() - 4) + "logs");
}

TEST_F(HttpServerTest, HelloAndJsonReplyConventions) {
  auto hello = client_->Get("/dovrel/v1/hello");
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->status, 200);
  EXPECT_EQ(hello->body, R"({"msg":"Hello Dovrel"})");
  EXPECT_EQ(hello->get_header_value("Content-Type"), "application/json; charset=utf-8");

  auto probe = client_->Get("/probe/abc");
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->status, 404);  // a handler's own 404 keeps its JSON body
  EXPECT_EQ(probe->body, R"({"X_ApiKey":"abc","msg":"\u003cno\u003e \u0026 registrada"})");
}

// A key with reserved characters could be registered but never read, changed or removed: the
// path parameter reached the handler still escaped.
TEST_F(HttpServerTest, PathParametersArePercentDecoded) {
  auto reply = client_->Get("/probe/clave%2Fcon%3Freservados%25%20y%26");
  ASSERT_TRUE(reply);
  EXPECT_EQ(
      reply->body,
      R"({"X_ApiKey":"clave/con?reservados% y\u0026","msg":"\u003cno\u003e \u0026 registrada"})");
  // In turn: digits that are not hexadecimal, one digit, no digits, and a well-formed escape for a
  // NUL byte, which is refused as well.
  for (const char* broken : {"/probe/a%zz", "/probe/a%4", "/probe/a%", "/probe/a%00b"}) {
    auto refused = client_->Get(broken);
    ASSERT_TRUE(refused) << broken;
    EXPECT_EQ(refused->status, 400) << broken;
  }
  EXPECT_TRUE(PercentEncodingIsValid("/a%2F%2fb%41"));
}

TEST_F(HttpServerTest, UnmatchedRequestsRedirectOrGetThePlain404) {
  struct Case {
    std::string method;
    std::string path;
    int status;
    std::string location;
  };
  // A path that differs from a route only by its final slash is redirected, in either direction:
  // hello loses the slash and status gains it. GET gets 301 and POST gets 307, which obliges the
  // client to repeat the method and body. The query is kept. The other form must exist for the
  // same method, so POST on /dovrel/v1/hello/ is a 404, since hello has no POST route.
  const Case cases[] = {
      {"GET", "/dovrel/v1/hello/", 301, "/dovrel/v1/hello"},
      {"GET", "/dovrel/v1/locations/k1/?x=1", 301, "/dovrel/v1/locations/k1?x=1"},
      {"POST", "/dovrel/v1/events/", 307, "/dovrel/v1/events"},
      {"GET", "/dovrel/v1/status", 301, "/dovrel/v1/status/"},
      {"GET", "/dovrel/v1/metrics/", 301, "/dovrel/v1/metrics"},
      {"PATCH", "/dovrel/v1/locations/x", 404, ""},
      {"POST", "/dovrel/v1/hello", 404, ""},
      {"POST", "/dovrel/v1/hello/", 404, ""},
      {"GET", "/nothing", 404, ""},
      {"DELETE", "/", 404, ""},
  };
  client_->set_follow_location(false);
  for (const auto& c : cases) {
    httplib::Request request;
    request.method = c.method;
    request.path = c.path;
    if (c.method != "GET" && c.method != "DELETE") request.body = "x";
    auto reply = client_->send(request);
    ASSERT_TRUE(reply) << c.method << " " << c.path;
    EXPECT_EQ(reply->status, c.status) << c.method << " " << c.path;
    // A missing header reads as an empty string, so this also checks that a 404 carries no
    // Location.
    EXPECT_EQ(reply->get_header_value("Location"), c.location) << c.method << " " << c.path;
    if (c.status == 404) {
      EXPECT_EQ(reply->body, "404 page not found");
    }
  }
}

TEST(HttpServerConsole, ApiKeysInPathsAreShownAsAsterisks) {
  auto routes = ApiRoutes(IdleAgent());
  routes.push_back({"POST", "/probe/:apikey/fails", [](const auto&, auto&) -> void {
                      throw std::runtime_error("falla inesperada");
                    }});
  // Built without options, unlike the other servers here, because this test needs the access log
  // that they turn off.
  HttpServer server(routes);
  auto port = server.Bind("");
  ASSERT_TRUE(port.has_value());
  std::thread serving([&] { (void)server.Serve(); });
  httplib::Client client("127.0.0.1", *port);
  client.set_follow_location(false);

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // Each request takes a different way through the server, and the key must be masked on all of
  // them, including where no route says which segment is the key.
  const std::pair<std::string, std::string> requests[] = {
      {"GET", "/dovrel/v1/locations/s3cret"},    // a route
      {"GET", "/dovrel/v1/locations/s3cret/"},   // redirected
      {"PATCH", "/dovrel/v1/locations/s3cret"},  // no route
      {"POST", "/probe/s3cret/fails"},           // recovered
  };
  for (const auto& [method, path] : requests) {
    httplib::Request request;
    request.method = method;
    request.path = path;
    EXPECT_TRUE(client.send(request)) << method << " " << path;
  }
  // A request's access-log line is written after its reply: the workers end first.
  server.Stop();
  serving.join();
  (void)utils::Console().Flush();  // the console writes on a thread of its own
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();

  // The method is padded to eight characters before the path: GET is followed by five spaces and
  // PATCH by three.
  EXPECT_THAT(out, ::testing::HasSubstr("GET     \"/dovrel/v1/locations/******\"\n"));
  EXPECT_THAT(out, ::testing::HasSubstr("PATCH   \"/dovrel/v1/locations/******\"\n"));
  EXPECT_THAT(out, ::testing::HasSubstr("\"/probe/******/fails\"\n"));
  EXPECT_THAT(err, ::testing::HasSubstr("falla inesperada"));
  // Searches both streams together, which also covers the redirected request that has no check of
  // its own above.
  EXPECT_THAT(out + err, ::testing::Not(::testing::HasSubstr("s3cret")));
}

TEST_F(HttpServerTest, RecoveryAnswers500WithEmptyBodyAndKeepsServing) {
  // With the connection kept open, the hello after each failure can travel on the one that just
  // carried the 500.
  client_->set_keep_alive(true);
  // The first route throws from an ordinary handler, the second from one that was given a
  // responder; the client must see no difference.
  for (const char* path : {"/probe/fails", "/probe/async-fails"}) {
    ::testing::internal::CaptureStderr();
    auto failed = client_->Post(path, "<event/>", "application/xml");
    const std::string stderrText = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(failed) << path;
    EXPECT_EQ(failed->status, 500) << path;
    EXPECT_EQ(failed->body, "") << path;
    EXPECT_THAT(stderrText, ::testing::HasSubstr("falla inesperada")) << path;
    auto after = client_->Get("/dovrel/v1/hello");
    ASSERT_TRUE(after) << path;
    EXPECT_EQ(after->status, 200) << path;
  }
}

TEST_F(HttpServerTest, AsynchronousHandlersAnswerOnceFromAnyThread) {
  client_->set_keep_alive(true);
  // Requests one after the other on one connection: a second answer to one would be read as the
  // reply to the next.
  for (const std::string body : {"uno", "dos", "tres"}) {
    auto reply = client_->Post("/probe/later", body, "text/plain");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    // The probe's second answer has the body "answered twice", so if it reached the connection the
    // next comparison would fail.
    EXPECT_EQ(reply->body, body);
  }
}

// The first server is bound but never serves: holding the port is enough to make the second Bind
// fail. Among the bad settings, 70000 is over the highest port, 65535, and 48802x shows that a
// number followed by other text is not accepted.
TEST(HttpServerBind, SecondServerOnTheSamePortFailsAndBadPortsAreRefused) {
  HttpServer first({}, HttpServerOptions{.accessLog = false});
  auto port = first.Bind("");
  ASSERT_TRUE(port.has_value());
  HttpServer second({}, HttpServerOptions{.accessLog = false});
  EXPECT_FALSE(second.Bind(std::to_string(*port)).has_value());
  for (const char* bad : {"abc", "70000", "-1", "48802x"}) {
    HttpServer server({}, HttpServerOptions{.accessLog = false});
    EXPECT_FALSE(server.Bind(bad).has_value()) << bad;
  }
}

TEST(HttpServerSlowClients, IdleConnectionsDoNotStarveTheWorkers) {
  // Two workers, both held by idle keep-alive connections: a new request still gets served
  // once the idle bound (1 s) has passed.
  HttpServer server(ApiRoutes(IdleAgent()),
                    HttpServerOptions{.workers = 2,
                                      .keepAliveTimeout = std::chrono::seconds(1),
                                      .readTimeout = std::chrono::seconds(1),
                                      .accessLog = false});
  auto port = server.Bind("");
  ASSERT_TRUE(port.has_value());
  std::thread serving([&] { (void)server.Serve(); });
  // The clients are kept here so that their connections stay open until the end of the test; each
  // has finished one request and then sends nothing more.
  std::vector<std::unique_ptr<httplib::Client>> idle;
  for (int i = 0; i < 2; ++i) {
    idle.push_back(std::make_unique<httplib::Client>("127.0.0.1", *port));
    idle.back()->set_keep_alive(true);
    ASSERT_TRUE(idle.back()->Get("/dovrel/v1/hello"));
  }
  httplib::Client fresh("127.0.0.1", *port);
  // Well above the one-second idle bound, so the client does not give up while it waits for a
  // worker to come free.
  fresh.set_read_timeout(std::chrono::seconds(10));
  auto reply = fresh.Get("/dovrel/v1/hello");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  server.Stop();
  serving.join();
}

TEST(PathPattern, SegmentsMatchOneByOne) {
  struct Case {
    std::string pattern;
    std::string path;
    bool matches;
    std::vector<std::string> parameters;
  };
  const std::string huge(1'000'000, 'a');  // no client could send it: the matching holds anyway
  // The path is split at its slashes before escapes are decoded. So a%2Fb is one segment with the
  // value a/b, while /dovrel%2Fv1/hello has two segments and cannot match a pattern of three.
  // Fixed segments are decoded too: hell%6F matches hello. A parameter needs at least one
  // character, and a final slash counts as part of the path.
  const Case cases[] = {
      {"/", "/", true, {}},
      {"/", "/x", false, {}},
      {"/dovrel/v1/hello", "/dovrel/v1/hello", true, {}},
      {"/dovrel/v1/hello", "/dovrel/v1/hello/", false, {}},
      {"/dovrel/v1/hello", "/dovrel/v1", false, {}},
      {"/a.b", "/a.b", true, {}},
      {"/a.b", "/axb", false, {}},  // a dot is a dot
      {"/locations/:apikey", "/locations/k1", true, {"k1"}},
      {"/locations/:apikey", "/locations/", false, {}},
      {"/locations/:apikey", "/locations/k1/x", false, {}},
      {"/locations/:apikey/held", "/locations/k1/held", true, {"k1"}},
      {"/locations/:apikey/held", "/locations//held", false, {}},
      {"/status/", "/status/", true, {}},
      {"/status/", "/status", false, {}},
      {"/locations/:apikey", "/locations/" + huge, true, {huge}},
      {"/locations/:apikey", "/locations/" + huge + "/", false, {}},
      // Escapes are decoded within their segment: a "%2F" does not split it.
      {"/locations/:apikey", "/locations/a%2Fb%3Fc%25d%20e", true, {"a/b?c%d e"}},
      {"/locations/:apikey/held", "/locations/a%2Fheld/held", true, {"a/held"}},
      {"/locations/:apikey", "/locations/a%2Fb/c", false, {}},
      {"/dovrel/v1/hello", "/dovrel/v1/hell%6F", true, {}},
      {"/dovrel/v1/hello", "/dovrel%2Fv1/hello", false, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> parameters;
    // The path is cut to 40 characters in the message, or a failure would print a million of them.
    EXPECT_EQ(PathPattern(c.pattern).Match(c.path, &parameters), c.matches)
        << c.pattern << " " << c.path.substr(0, 40);
    // Parameters are compared only after a match; nothing is expected of the vector when the
    // pattern fails.
    if (c.matches) {
      EXPECT_EQ(parameters, c.parameters) << c.pattern;
    }
  }
}

// A path segment of 30,000 characters once took the io thread's stack; the server now refuses
// a target over its limit with 414 and goes on serving.
TEST_F(HttpServerTest, LongTargetsAreRefusedAndTheServerGoesOn) {
  struct Case {
    std::size_t length;
    int status;
  };
  // With 2,000 characters the target is 2,021 long, passes the limit and reaches the route, which
  // answers 404 for the unknown key. The two longer ones are refused before any route is asked.
  const Case cases[] = {{2'000, 404}, {30'000, 414}, {100'000, 414}};
  for (const Case& c : cases) {
    // The long target goes out on a connection of its own, and the fixture's client then shows
    // that the server still answers others.
    httplib::Client client("127.0.0.1", port_);
    auto reply = client.Get("/dovrel/v1/locations/" + std::string(c.length, 'a'));
    ASSERT_TRUE(reply) << c.length;
    EXPECT_EQ(reply->status, c.status) << c.length;
    auto hello = client_->Get("/dovrel/v1/hello");
    ASSERT_TRUE(hello) << c.length;
    EXPECT_EQ(hello->status, 200) << c.length;
  }
}

}  // namespace
}  // namespace qivo::server
