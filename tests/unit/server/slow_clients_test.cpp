// Clients that a well-behaved HTTP library would never be: requests without a length, bodies
// over the limit, headers that trickle, hundreds of connections that never finish a request.
// Each talks raw bytes to the real server over loopback.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "idle_agent.hpp"
#include "server/body_limit.hpp"
#include "server/http_server.hpp"
#include "server/reply.hpp"
#include "server/routes.hpp"
#include "support/raw_socket.hpp"
#include "utils/console.hpp"

namespace qivo::server {
namespace {

using namespace std::chrono_literals;
using qivo::testing::RawSocket;

constexpr std::size_t kTestMaxBody = 1024;

std::atomic<int> countedPosts{0};

// The real route table plus probes: one answers with the size of the body it was given, one
// counts the posts it runs, one holds the io thread for half a second, as a busy server would.
class ServedOnLoopback {
 public:
  explicit ServedOnLoopback(HttpServerOptions options, bool accessLog = false) {
    auto routes = ApiRoutes(IdleAgent());
    routes.push_back({"POST", "/probe/echo", [](const auto& request, auto& response) {
                        ReplyJson(response, 200, {{"size", request.body.size()}});
                      }});
    routes.push_back({"POST", "/probe/count", [](const auto&, auto& response) {
                        ++countedPosts;
                        ReplyJson(response, 201, {{"msg", "contado"}});
                      }});
    routes.push_back(
        {"POST", "/probe/stall", {}, [](const Request&, const utils::Executors&, Responder done) {
           std::this_thread::sleep_for(500ms);
           done(Response{});
         }});
    options.accessLog = accessLog;
    server_ = std::make_unique<HttpServer>(routes, options);
    auto bound = server_->Bind("");
    if (!bound) throw std::runtime_error(bound.error().message());
    port_ = *bound;
    serving_ = std::thread([this] { (void)server_->Serve(); });
  }
  ~ServedOnLoopback() { Stop(); }
  void Stop() {
    server_->Stop();
    if (serving_.joinable()) serving_.join();
  }
  [[nodiscard]] int port() const { return port_; }

 private:
  std::unique_ptr<HttpServer> server_;
  int port_ = 0;
  std::thread serving_;
};

std::string Chunk(std::size_t size) {
  char length[32];
  std::snprintf(length, sizeof length, "%zx\r\n", size);
  return length + std::string(size, 'x') + "\r\n";
}

TEST(SlowClients, RequestsTheServerAnswersWithoutWaitingForMore) {
  ServedOnLoopback served(HttpServerOptions{.maxBody = kTestMaxBody});
  struct Case {
    std::string what;
    std::string request;
    std::string status;
    std::string body;
    bool headersOnly = false;
  };
  const std::string echo = "POST /probe/echo HTTP/1.1\r\nHost: x\r\n";
  const Case cases[] = {
      {"a request without a length has an empty body", echo + "\r\n", "200", R"({"size":0})"},
      {"an unregistered key without a length",
       "POST /dovrel/v1/events HTTP/1.1\r\nHost: x\r\nX_ApiKey: nadie\r\n\r\n", "400",
       R"({"msg":"Ubicacion no existe"})"},
      {"a body within the limit", echo + "Content-Length: 5\r\n\r\nhello", "200", R"({"size":5})"},
      {"a chunked body within the limit",
       echo + "Transfer-Encoding: chunked\r\n\r\n" + Chunk(600) + Chunk(400) + "0\r\n\r\n", "200",
       R"({"size":1000})"},
      {"a Content-Length over the limit, body never sent",
       echo + "Content-Length: 1000000000\r\n\r\n", "413", "413 request body too large"},
      {"a chunked body that passes the limit, end never sent",
       echo + "Transfer-Encoding: chunked\r\n\r\n" + Chunk(1000) + Chunk(1000), "413",
       "413 request body too large"},
      {"a method no route serves on a known path",
       "PATCH /dovrel/v1/locations/x HTTP/1.1\r\nHost: x\r\n\r\n", "404", "404 page not found"},
      {"OPTIONS is no route either", "OPTIONS /dovrel/v1/hello HTTP/1.1\r\nHost: x\r\n\r\n", "404",
       "404 page not found"},
      {"HEAD is served by the GET route, without the body",
       "HEAD /dovrel/v1/hello HTTP/1.1\r\nHost: x\r\n\r\n", "200", "", true},
  };
  for (const Case& c : cases) {
    RawSocket client(served.port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.Send(c.request)) << c.what;
    const std::string reply = client.ReadReply(c.headersOnly);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 " + c.status + " ")) << c.what << "\n" << reply;
    const std::size_t headerEnd = reply.find("\r\n\r\n");
    ASSERT_NE(headerEnd, std::string::npos) << c.what << "\n" << reply;
    EXPECT_EQ(reply.substr(headerEnd + 4), c.body) << c.what;
  }
}

// A transfer coding other than chunked leaves the end of the body unknown; reading on took the
// body for the next request (here a hello check smuggled behind the post).
TEST(SlowClients, BodiesWithoutAClearFramingAreRefusedAndTheConnectionClosed) {
  ServedOnLoopback served(HttpServerOptions{.maxBody = kTestMaxBody});
  const std::string smuggled = "GET /dovrel/v1/hello HTTP/1.1\r\nHost: x\r\n\r\n";
  for (const std::string framing :
       {"Transfer-Encoding: xchunked\r\n", "Transfer-Encoding: chunked, identity\r\n",
        "Transfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\n",
        "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n"}) {
    RawSocket client(served.port());
    ASSERT_TRUE(
        client.Send("POST /probe/echo HTTP/1.1\r\nHost: x\r\n" + framing + "\r\n" + smuggled));
    const std::string reply = client.ReadReply(false, 5s);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 400 ")) << framing << reply;
    std::string more;
    for (std::optional<std::string> got = ""; got; got = client.ReadSome(200ms)) more += *got;
    EXPECT_EQ(more, "") << framing;  // closed, the hello never answered
  }
  RawSocket chunked(served.port());
  ASSERT_TRUE(
      chunked.Send("POST /probe/echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding:  Chunked \r\n\r\n" +
                   Chunk(3) + "0\r\n\r\n"));
  EXPECT_THAT(chunked.ReadReply(false, 5s), ::testing::EndsWith(R"({"size":3})"));
}

// curl asks for leave before it sends a body over a kilobyte and waits a second for it.
TEST(SlowClients, AClientThatWaitsForLeaveGetsItOnceTheLengthIsAccepted) {
  ServedOnLoopback served(HttpServerOptions{.maxBody = kTestMaxBody});
  RawSocket client(served.port());
  ASSERT_TRUE(client.Send(
      "POST /probe/echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n"));
  EXPECT_EQ(client.ReadReply(), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(client.Send("hello"));
  EXPECT_THAT(client.ReadReply(), ::testing::EndsWith(R"({"size":5})"));
}

TEST(SlowClients, HeadersThatTricklePastTheDeadlineAreCutOff) {
  ServedOnLoopback served(HttpServerOptions{.keepAliveTimeout = 1s, .readTimeout = 1s});
  RawSocket client(served.port());
  ASSERT_TRUE(client.Send("GET /dovrel/v1/hello HTTP/1.1\r\nX-Pad: "));
  // One byte every 100 ms: each arrives well within any per-read time-out, but the request as
  // a whole never ends. Without a deadline for the whole request this runs into the give-up.
  bool closed = false;
  std::string received;
  for (int i = 0; i < 300 && !closed; ++i) {
    if (!client.Send("a")) {
      closed = true;
      break;
    }
    const auto more = client.ReadSome(100ms);
    if (!more)
      closed = true;
    else
      received += *more;
  }
  EXPECT_TRUE(closed);
  EXPECT_EQ(received, "");  // closed without an answer
}

TEST(SlowClients, HundredsOfIdleAndTricklingConnectionsDoNotDelayAPost) {
  // Two workers only: if a connection held one while its request arrives, the first two slow
  // clients would keep the post below waiting for as long as they trickle. The slow clients come
  // from the desktop's own address here, so its share is raised to let them all in.
  ServedOnLoopback served(HttpServerOptions{.workers = 2, .maxConnectionsPerClient = 1000});
  std::vector<RawSocket> idle;
  std::vector<RawSocket> trickling;
  for (int i = 0; i < 100; ++i) {
    idle.emplace_back(served.port());
    trickling.emplace_back(served.port());
    ASSERT_TRUE(idle.back().connected() && trickling.back().connected());
  }
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    const std::string header = "POST /probe/echo HTTP/1.1\r\nHost: x\r\nX-Pad: ";
    for (std::size_t sent = 0; !stop; ++sent) {
      for (RawSocket& socket : trickling) {
        (void)socket.Send(sent < header.size() ? header.substr(sent, 1) : "a");
      }
      std::this_thread::sleep_for(200ms);
    }
  });
  std::this_thread::sleep_for(500ms);  // every slow client has begun

  httplib::Client desktop("127.0.0.1", served.port());
  desktop.set_read_timeout(20s);  // fires only if the post is never served
  auto reply = desktop.Post("/probe/echo", "<event/>", "application/xml");
  stop = true;
  trickle.join();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, R"({"size":8})");

  // Stopping closes the connections still open, idle or halfway through a request.
  served.Stop();
  EXPECT_EQ(idle.front().ReadSome(20s), std::nullopt);
  EXPECT_EQ(trickling.front().ReadSome(20s), std::nullopt);
}

// 100 clients with a made-up key, each sending 8 MiB, once took the agent to 825 MiB: the key is
// now decided with the headers, and the body is never read.
TEST(SlowClients, AnUnknownKeyIsAnsweredBeforeItsBodyAndTheConnectionClosed) {
  ServedOnLoopback served(HttpServerOptions{});
  for (const std::string expect : {"", "Expect: 100-continue\r\n"}) {
    RawSocket client(served.port());
    ASSERT_TRUE(client.Send("POST /dovrel/v1/events HTTP/1.1\r\nHost: x\r\nX_ApiKey: nadie\r\n" +
                            expect + "Content-Length: 8388607\r\n\r\n<event>"));
    const std::string reply = client.ReadReply(false, 5s);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 400 ")) << expect << reply;
    EXPECT_THAT(reply, ::testing::HasSubstr("Connection: close")) << expect;
    EXPECT_THAT(reply, ::testing::EndsWith(R"({"msg":"Ubicacion no existe"})")) << expect;
    std::optional<std::string> more = "";
    for (int i = 0; i < 50 && more; ++i) more = client.ReadSome(200ms);
    EXPECT_EQ(more, std::nullopt) << expect;  // closed by the server
  }
}

TEST(SlowClients, BodiesPastWhatTheServerHoldsAreAnswered503BeforeTheyAreRead) {
  ServedOnLoopback served(HttpServerOptions{.maxBody = kTestMaxBody, .maxBuffered = 2000});
  const std::string echo = "POST /probe/echo HTTP/1.1\r\nHost: x\r\n";
  // Two bodies announced and not sent yet hold all of it.
  RawSocket first(served.port());
  RawSocket second(served.port());
  ASSERT_TRUE(first.Send(echo + "Content-Length: 1000\r\n\r\n"));
  ASSERT_TRUE(second.Send(echo + "Content-Length: 1000\r\n\r\n"));
  std::this_thread::sleep_for(300ms);
  for (const std::string& more :
       {echo + "Content-Length: 10\r\n\r\n",
        echo + "Transfer-Encoding: chunked\r\n\r\n" + Chunk(10) + "0\r\n\r\n"}) {
    RawSocket late(served.port());
    ASSERT_TRUE(late.Send(more));
    EXPECT_THAT(late.ReadReply(false, 5s), ::testing::StartsWith("HTTP/1.1 503 ")) << more;
  }
  // Once the first is answered, its share is free again.
  ASSERT_TRUE(first.Send(std::string(1000, 'x')));
  EXPECT_THAT(first.ReadReply(false, 5s), ::testing::EndsWith(R"({"size":1000})"));
  RawSocket after(served.port());
  ASSERT_TRUE(after.Send(echo + "Content-Length: 5\r\n\r\nhello"));
  EXPECT_THAT(after.ReadReply(false, 5s), ::testing::EndsWith(R"({"size":5})"));
}

// A connection that is let in answers; one that is turned away gets 503 as it is accepted.
bool Served(RawSocket& client) {
  (void)client.Send("GET /dovrel/v1/hello HTTP/1.1\r\nHost: x\r\n\r\n");
  return client.ReadReply(false, 5s).starts_with("HTTP/1.1 200 ");
}

TEST(SlowClients, ConnectionsOverAClientsShareOrTheTotalAreTurnedAwayAtAccept) {
  ServedOnLoopback served(HttpServerOptions{
      .keepAliveTimeout = 20s, .maxConnections = 6, .maxConnectionsPerClient = 3});
  std::vector<RawSocket> open;
  for (int i = 0; i < 3; ++i) {
    open.emplace_back(served.port(), "127.0.0.2");
    ASSERT_TRUE(Served(open.back())) << i;
  }
  RawSocket over(served.port(), "127.0.0.2");
  EXPECT_THAT(over.ReadReply(false, 5s), ::testing::StartsWith("HTTP/1.1 503 "));
  EXPECT_EQ(over.ReadSome(5s), std::nullopt);  // and closed

  // The desktop's address has its own share.
  httplib::Client desktop("127.0.0.1", served.port());
  auto reply = desktop.Post("/probe/echo", "<event/>", "application/xml");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);

  for (const char* source : {"127.0.0.3", "127.0.0.3", "127.0.0.4"}) {
    open.emplace_back(served.port(), source);
    ASSERT_TRUE(Served(open.back())) << source;
  }
  RawSocket full(served.port(), "127.0.0.5");  // six are open
  EXPECT_THAT(full.ReadReply(false, 5s), ::testing::StartsWith("HTTP/1.1 503 "));

  // A connection that ends gives its place back.
  open.erase(open.begin());
  std::this_thread::sleep_for(200ms);
  RawSocket again(served.port(), "127.0.0.2");
  EXPECT_TRUE(Served(again));
}

// 1,100 slow connections once kept posts unanswered for 45 s, and the posts whose clients had
// given up were stored when the server came to them: a desktop that retries doubled them.
TEST(SlowClients, APostWhoseClientHasGoneIsNotRun) {
  ServedOnLoopback served(HttpServerOptions{});
  countedPosts = 0;
  const std::string post = "POST /probe/count HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nhi";
  RawSocket stall(served.port());
  ASSERT_TRUE(stall.Send("POST /probe/stall HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::this_thread::sleep_for(100ms);  // the io thread is held now
  {
    RawSocket impatient(served.port());
    ASSERT_TRUE(impatient.Send(post));
  }  // gives up and closes before the server reads its post
  EXPECT_THAT(stall.ReadReply(false, 5s), ::testing::StartsWith("HTTP/1.1 200 "));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(countedPosts.load(), 0);

  RawSocket patient(served.port());
  ASSERT_TRUE(patient.Send(post));
  EXPECT_THAT(patient.ReadReply(false, 5s), ::testing::StartsWith("HTTP/1.1 201 "));
  EXPECT_EQ(countedPosts.load(), 1);
}

// With standard output into a pipe whose reader paused, posts and the hello check once got no
// answer until the reader went on: the access log was written on the io thread.
TEST(SlowClients, AConsoleThatDoesNotReadNeverStopsTheServer) {
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  (void)::fcntl(pipeEnds[1], F_SETPIPE_SZ, 4096);
  std::fflush(stdout);
  const int console = ::dup(1);
  ::dup2(pipeEnds[1], 1);  // nobody reads it for now

  int failed = 0;  // counted, not asserted: a failure printed now would wait on the pipe too
  constexpr int kRequests = 6000;  // more lines than the console queue holds
  {
    HttpServerOptions options;
    ServedOnLoopback served(options, /*accessLog=*/true);
    httplib::Client client("127.0.0.1", served.port());
    client.set_keep_alive(true);
    client.set_read_timeout(5s);
    for (int i = 0; i < kRequests && failed < 10; ++i) {
      auto reply = client.Get("/dovrel/v1/hello");
      if (!reply || reply->status != 200) ++failed;
    }
  }
  // The reader goes on: the writer catches up and says how many lines it dropped. No flush of
  // stdout before: the console's writer holds the stream while it waits on the pipe.
  std::string drained;
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
      drained.append(buffer, static_cast<std::size_t>(got));
    }
  });
  const bool flushed = utils::Console().Flush(20s);
  std::fflush(stdout);
  ::dup2(console, 1);
  ::close(console);
  ::close(pipeEnds[1]);
  reader.join();
  ::close(pipeEnds[0]);

  EXPECT_EQ(failed, 0);
  EXPECT_TRUE(flushed);
  EXPECT_THAT(drained, ::testing::HasSubstr("GET     \"/dovrel/v1/hello\""));
  EXPECT_GT(utils::Console().dropped(), 0u);
  EXPECT_THAT(drained,
              ::testing::HasSubstr(" lineas descartadas: la consola no las leia a tiempo"));
  ServedOnLoopback served(HttpServerOptions{});
  httplib::Client client("127.0.0.1", served.port());
  auto metrics = client.Get("/dovrel/v1/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_THAT(metrics->body,
              ::testing::ContainsRegex("qivosync_console_lines_dropped_total [1-9]"));
}

TEST(BodyLimitSetting, WholePositiveByteCountsOnly) {
  EXPECT_EQ(*ParseMaxBody("1048576"), 1048576u);
  for (const char* bad : {"", "0", "-1", "8MB", "1e6", " 5", "99999999999999999999999"}) {
    auto parsed = ParseMaxBody(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_THAT(parsed.error().message(), ::testing::HasSubstr(kMaxBodyVariable)) << bad;
  }
}

}  // namespace
}  // namespace qivo::server
