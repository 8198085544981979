// The event intake over real HTTP, with the agent's own server and route table.
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "road_fixture.hpp"
#include "server/http_server.hpp"
#include "server/routes.hpp"
#include "support/child_process.hpp"

namespace qivo::testing {
namespace {

using namespace std::chrono_literals;

class Intake : public ::testing::Test {
 protected:
  void SetUp() override {
    road_.CreateAllCfdiFiles();
    loc_ = road_.Start();
    ASSERT_NE(loc_, nullptr);
    auto port = road_.agent().Bind();
    ASSERT_TRUE(port);
    port_ = *port;
    serving_ = std::thread([this] { (void)road_.agent().Serve(); });
  }
  void TearDown() override {
    road_.agent().Stop();
    serving_.join();
  }

  // An empty header name sends no key at all. The result is false when no HTTP response arrived,
  // so callers check it before reading the status.
  httplib::Result post(const std::string& body, const std::string& header = "X_ApiKey",
                       const std::string& key = kApiKey) {
    httplib::Client client("127.0.0.1", port_);
    httplib::Headers headers;
    if (!header.empty()) headers.emplace(header, key);
    return client.Post("/dovrel/v1/events", headers, body, "text/xml");
  }

  RoadFixture road_;
  std::shared_ptr<location::Location> loc_;
  std::thread serving_;
  int port_ = 0;
};

TEST_F(Intake, AcceptedEventsAreQueuedAsPostedAndApplied) {
  // The escaped entities here, and the declaration, CRLF and non-ASCII letters in the second
  // event, would show up any rewriting of the XML, since the stored text is compared whole below.
  const std::string first = ArtEvent("A1", "uno &amp; &lt;dos&gt;", "ALTART");
  const std::string second =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n" + ArtEvent("A2", "ñandú");
  auto one = post(first);
  auto two = post(second, "x_apikey");  // header names match without regard to case
  ASSERT_TRUE(one && two);
  EXPECT_EQ(one->status, 201);
  EXPECT_EQ(one->get_header_value("Content-Type"), "application/json; charset=utf-8");
  const auto idOne = nlohmann::json::parse(one->body)["id"].get<std::int64_t>();
  const auto idTwo = nlohmann::json::parse(two->body)["id"].get<std::int64_t>();
  EXPECT_EQ(one->body, R"({"id":)" + std::to_string(idOne) + R"(,"msg":"Evento Insertado"})");
  EXPECT_GT(idTwo, idOne);
  EXPECT_EQ(road_.Scalar("SELECT xml FROM eventosv2 WHERE id = " + std::to_string(idOne)), first);
  EXPECT_EQ(road_.Scalar("SELECT xml FROM eventosv2 WHERE id = " + std::to_string(idTwo)), second);
  // The passes it started apply and send them.
  EXPECT_TRUE(WaitUntil([&] { return road_.Scalar("SELECT COUNT(*) FROM arts") == "2"; }, 10s));
  EXPECT_EQ(road_.Scalar("SELECT desart FROM arts WHERE numart = 'A2'"), "ñandú");
}

TEST_F(Intake, RefusalsSayWhy) {
  struct Case {
    std::string header, key, body;
    int status;
    // The exact body expected; when empty, the reply is parsed instead and its error text must
    // also be in the error log.
    std::string reply;
  };
  // The second case has both an unknown key and a bad body and expects the location refusal, so
  // the key is judged before the XML.
  const Case cases[] = {
      {"X_ApiKey", "otra", ArtEvent("A1", "x"), 400, R"({"msg":"Ubicacion no existe"})"},
      {"X_ApiKey", "otra", "no es xml", 400, R"({"msg":"Ubicacion no existe"})"},
      {"", "", ArtEvent("A1", "x"), 400, R"({"msg":"Ubicacion no existe"})"},
      {"X_ApiKey", kApiKey, "", 400, ""},
      {"X_ApiKey", kApiKey, "<evento/>", 400, ""},
      {"X_ApiKey", kApiKey, "<event><action>", 400, ""},
  };
  for (const Case& c : cases) {
    auto reply = post(c.body, c.header, c.key);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status) << c.body;
    if (!c.reply.empty()) {
      EXPECT_EQ(reply->body, c.reply) << c.body;
      continue;
    }
    const auto body = nlohmann::json::parse(reply->body);
    EXPECT_EQ(body["msg"], "Estructora de XML incorrecta") << c.body;
    EXPECT_FALSE(body["error"].get<std::string>().empty()) << c.body;
    EXPECT_NE(road_.ErrorLog().find(body["error"].get<std::string>()), std::string::npos);
  }
  EXPECT_EQ(road_.Scalar("SELECT COUNT(*) FROM eventosv2"), "0");
}

TEST_F(Intake, AQueueThatCannotTakeTheEventAnswers500) {
  road_.Exec("DROP TABLE eventosv2");
  auto reply = post(ArtEvent("A1", "x"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 500);
  const auto body = nlohmann::json::parse(reply->body);
  EXPECT_EQ(body["msg"], "Error al insertar evento");
  const std::string error = body["error"];
  EXPECT_EQ(error, "Error 1146 (42S02): Table '" + loc_->Name() + ".eventosv2' doesn't exist");
  const std::string log = road_.ErrorLog();
  std::size_t times = 0;
  for (auto at = log.find("ERROR: " + error); at != std::string::npos;
       at = log.find("ERROR: " + error, at + 1)) {
    ++times;
  }
  EXPECT_EQ(times, 2u);  // by the queue and by the intake
}

}  // namespace
}  // namespace qivo::testing
