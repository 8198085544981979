/*
 * Runs an RPC client and server against each other over a multiplexed connection inside one
 * process: overlapping calls, handlers that fail or throw, a deadline that passes and a connection
 * that ends. The fixture registers the handlers, opens one stream on the client session and serves
 * its accepted counterpart on a thread. Tests share that single client, sometimes from several
 * threads at once, so replies must find their own callers. Teardown closes both sessions before it
 * joins the serving thread.
 */
#include "plugin/net_rpc.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/socket_pair.hpp"

namespace qivo::plugin::net_rpc {
namespace {

using namespace std::chrono_literals;

// A client and a server on one stream of an in-process yamux connection.
class NetRpcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [clientEnd, serverEnd] = testing::ConnectedPair();
    clientSession_ = std::make_unique<yamux::Session>(std::move(clientEnd), yamux::Role::kClient);
    serverSession_ = std::make_unique<yamux::Session>(std::move(serverEnd), yamux::Role::kServer);
    server_.Register("Svc.Eco", [](const gob::Value& v) -> base::Result<Reply> {
      if (auto ok = gob::ExpectKind(v, gob::Value::Kind::kString, "texto"); !ok) return ok.error();
      return Reply{BytesBody("eco:" + v.text), {}};
    });
    // Sleeps for as many milliseconds as the argument says and returns the same number, so a test
    // chooses the delay and can recognise the reply.
    server_.Register("Svc.Dormir", [](const gob::Value& v) -> base::Result<Reply> {
      std::this_thread::sleep_for(std::chrono::milliseconds(v.unsignedInteger));
      return Reply{UintBody(v.unsignedInteger), {}};
    });
    server_.Register("Svc.Falla", [](const gob::Value&) -> base::Result<Reply> {
      return base::Error("no se pudo");
    });
    server_.Register("Svc.Lanza", [](const gob::Value&) -> base::Result<Reply> {
      throw std::runtime_error("excepcion del plugin");
    });
    auto stream = clientSession_->Open();
    ASSERT_TRUE(stream);
    client_ = std::make_unique<Client>(*stream);
    serving_ = std::thread([this] {
      auto accepted = serverSession_->Accept();
      if (accepted) server_.ServeStream(*accepted);
    });
  }

  void TearDown() override {
    client_.reset();
    clientSession_->Close();
    // Must come before the join: the serving thread is inside Accept or ServeStream and needs the
    // connection to end before it can return.
    serverSession_->Close();
    serving_.join();
  }

  base::Result<gob::Value> Eco(const std::string& text) {
    return client_->Call("Svc.Eco", StringBody(text));
  }

  std::unique_ptr<yamux::Session> clientSession_;
  std::unique_ptr<yamux::Session> serverSession_;
  Server server_;
  std::unique_ptr<Client> client_;
  std::thread serving_;
};

TEST_F(NetRpcTest, MatchesRepliesToCallsBySequenceNumber) {
  std::atomic<bool> slowDone = false;
  // The 400 ms call goes out first and the 1 ms call about 30 ms later, so the second reply
  // overtakes the first on the same stream.
  std::thread slow([&] {
    auto reply = client_->Call("Svc.Dormir", UintBody(400));
    EXPECT_TRUE(reply && reply->unsignedInteger == 400);
    slowDone = true;
  });
  std::this_thread::sleep_for(30ms);
  auto quick = client_->Call("Svc.Dormir", UintBody(1));
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->unsignedInteger, 1u);
  EXPECT_FALSE(slowDone);
  slow.join();

  std::vector<std::thread> callers;
  std::atomic<int> wrong = 0;
  for (int t = 0; t < 6; ++t) {
    // Six threads make 50 calls each, 300 in all, and no two texts are equal: thread 3, call 17
    // sends "3-17" and accepts only "eco:3-17". A reply given to another caller is counted as
    // wrong.
    callers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        const std::string text = std::to_string(t) + "-" + std::to_string(i);
        auto reply = Eco(text);
        if (!reply || reply->text != "eco:" + text) ++wrong;
      }
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(wrong, 0);
}

TEST_F(NetRpcTest, ErrorsComeBackAsTextsAndTheConnectionGoesOn) {
  struct Case {
    std::string method;
    BodyWriter argument;
    std::string error;
  };
  const Case cases[] = {
      {"Svc.Falla", BoolBody(true), "no se pudo"},
      {"Svc.Lanza", BoolBody(true), "excepcion del plugin"},
      {"Svc.Nada", BoolBody(true), "rpc: can't find method Svc.Nada"},
      {"Otro.Eco", BoolBody(true), "rpc: can't find service Otro.Eco"},
      {"SinPunto", BoolBody(true), "rpc: service/method request ill-formed: SinPunto"},
      {"Svc.Eco", UintBody(3), "gob: decoding into string (texto): wire type is uint"},
  };
  for (const auto& c : cases) {
    auto reply = client_->Call(c.method, c.argument);
    ASSERT_FALSE(reply) << c.method;
    EXPECT_EQ(reply.error().message(), c.error);
    // A good call after each failure shows that the error left the stream usable.
    auto next = Eco("sigue");
    ASSERT_TRUE(next) << next.error().message();
    EXPECT_EQ(next->text, "eco:sigue");
  }
}

TEST_F(NetRpcTest, ACallWithADeadlineStopsWaiting) {
  const auto began = std::chrono::steady_clock::now();
  auto reply = client_->Call("Svc.Dormir", UintBody(1000), std::chrono::steady_clock::now() + 50ms);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message(), "timeout waiting for the reply to Svc.Dormir");
  // The bound lies under the handler's 1000 ms sleep, so the call must have returned before any
  // reply could exist.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 900ms);
  // The late reply finds no caller and is dropped; later calls still match.
  EXPECT_EQ(Eco("despues")->text, "eco:despues");
}

TEST_F(NetRpcTest, CallsEndWhenTheConnectionDoes) {
  std::thread pending([&] {
    auto reply = client_->Call("Svc.Dormir", UintBody(2000));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message(), "unexpected EOF");
  });
  // Lets the call get under way; its handler still has most of its 2000 ms to sleep when the
  // server side closes.
  std::this_thread::sleep_for(50ms);
  serverSession_->Close();
  pending.join();
  // A call begun after the loss gets the same error as the one that was pending.
  auto after = Eco("x");
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().message(), "unexpected EOF");
}

TEST_F(NetRpcTest, CallsAfterCloseAreShutDown) {
  client_->Close();
  auto reply = Eco("x");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message(), "connection is shut down");
}

}  // namespace
}  // namespace qivo::plugin::net_rpc
