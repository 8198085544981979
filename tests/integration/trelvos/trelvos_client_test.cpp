// The central-service client against the simulator, over real HTTP on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "location/trelvos.hpp"
#include "support/read_event.hpp"
#include "support/temp_folder.hpp"
#include "trelvos_sim.hpp"
#include "utils/json.hpp"

namespace qivo::location {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using trelvossim::Route;

constexpr const char* kKeyCentro = "key-centro";
constexpr const char* kKeyNorte = "key-norte";

std::string Document(const std::string& time, const std::string& type = "VENTA") {
  return R"(<event dev="PC1" usr="7" time=")" + time + R"(" loc="3" ref="R1" type=")" + type +
         R"(" src="A100" version="1"><action cmd="write" tbl="arts"><keys numart="A100">)"
         R"(</keys><flds desart="Caja &lt;grande&gt; &amp; azul"></flds></action></event>)";
}

class TrelvosClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory("logs");
    sim_.AddSite({kKeyCentro, "demo", "DEM010101AB1", 1, "Sucursal Centro", ""});
    sim_.AddSite({kKeyNorte, "demo", "DEM010101AB1", 2, "Sucursal Norte", ""});
    sim_.AddSite({"key-otra", "otra", "OTR010101AB1", 1, "Otra", ""});
    auto port = sim_.Start();
    ASSERT_TRUE(port.has_value()) << port.error().message();
  }

  static std::string Logs() {
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator("logs")) {
      all += testing::ReadFile(entry.path());
    }
    return all;
  }

  static size_t Count(const std::string& text, const std::string& piece) {
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
      ++count;
    }
    return count;
  }

  testing::TempFolder folder_;
  testing::WorkingFolder cwd_{folder_.path()};
  trelvossim::TrelvosSim sim_;
};

TEST_F(TrelvosClientTest, GetEventsReadsOtherSitesEventsAfterTheGivenId) {
  for (int i = 1; i <= 3; ++i)
    sim_.AddEvent(kKeyNorte, Document("2019082621310" + std::to_string(i)));
  sim_.AddEvent(kKeyCentro, Document("20190826213104"));  // its own: not served back
  TrelvosClient client(kKeyCentro, sim_.Url());
  auto events = client.GetEvents(0);
  ASSERT_TRUE(events.has_value()) << events.error().message();
  EXPECT_EQ(events->Sucursal, "Sucursal Centro");
  ASSERT_EQ(events->Data.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(events->Data[i].Id, i + 1);
    EXPECT_EQ(events->Data[i].Info1, Document("2019082621310" + std::to_string(i + 1)));
  }
  auto later = client.GetEvents(2);
  ASSERT_TRUE(later.has_value());
  ASSERT_EQ(later->Data.size(), 1u);
  EXPECT_EQ(later->Data[0].Id, 3);

  const auto requests = sim_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/sync/api/v2/sync?limit=100&lastid=0");
  EXPECT_EQ(requests[1].target, "/sync/api/v2/sync?limit=100&lastid=2");
  for (const auto& request : requests) {  // GET requests carry the three headers too
    EXPECT_EQ(request.Header("x-ApiKey"), kKeyCentro);
    EXPECT_EQ(request.Header("Content-Type"), "application/json");
    EXPECT_EQ(request.Header("Access-Control-Allow-Origin"), "*");
  }
}

TEST_F(TrelvosClientTest, GetEventsTakesAtMostAHundredAndReusesTheConnection) {
  for (int i = 0; i < 150; ++i) sim_.AddEvent(kKeyNorte, "<event/>");
  TrelvosClient client(kKeyCentro, sim_.Url());
  std::vector<std::int64_t> ids;
  std::int64_t lastId = 0;
  for (int batch = 0; batch < 3; ++batch) {
    auto events = client.GetEvents(lastId);
    ASSERT_TRUE(events.has_value());
    EXPECT_LE(events->Data.size(), 100u);
    for (const RemoteEvent& event : events->Data) ids.push_back(event.Id);
    if (!events->Data.empty()) lastId = events->Data.back().Id;
  }
  ASSERT_EQ(ids.size(), 150u);
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], static_cast<std::int64_t>(i + 1));
  // The three requests of the pass came over one connection.
  std::set<std::string> clientPorts;
  for (const auto& request : sim_.Requests()) clientPorts.insert(request.Header("REMOTE_PORT"));
  EXPECT_EQ(clientPorts.size(), 1u);
}

TEST_F(TrelvosClientTest, ApiHostGivesOnlySchemeHostAndPort) {
  for (const std::string suffix : {"/base/", "/base/?x=1#f", ""}) {
    sim_.ClearRequests();
    const std::string host = "http://usuario:clave@127.0.0.1:" + std::to_string(sim_.port());
    TrelvosClient client(kKeyCentro, host + suffix);
    ASSERT_TRUE(client.PostStatus(nlohmann::json::object()).has_value()) << suffix;
    ASSERT_EQ(sim_.Requests().size(), 1u);
    EXPECT_EQ(sim_.Requests()[0].target, "/sync/api/v2/sync/status") << suffix;
    EXPECT_EQ(sim_.Requests()[0].Header("Authorization"), "") << suffix;
  }
}

TEST_F(TrelvosClientTest, AnUnparsableApiHostFailsEveryOperationWithoutARequest) {
  for (const std::string host : {"", "127.0.0.1:8080", "trelvos.example.com", "http://[::1",
                                 "http://127.0.0.1:99999", "http://exa mple.com"}) {
    TrelvosClient client(kKeyCentro, host);
    auto events = client.GetEvents(0);
    ASSERT_FALSE(events.has_value()) << host;
    EXPECT_THAT(events.error().message(),
                StartsWith("Meta: GetEvents\nError: url.Parse: parse \""));
    EXPECT_THAT(events.error().message(), HasSubstr("\nStatus: 0\nBody: "));
    EXPECT_TRUE(events.error().message().ends_with("\nBody: ")) << events.error().message();
    auto posted = client.PostEvent(testing::ReadTestEvent(Document("20190826213100")));
    ASSERT_FALSE(posted.has_value());
    EXPECT_THAT(posted.error().message(), StartsWith("Meta: PostEvent\nError: url.Parse: "));
    auto status = client.PostStatus(nlohmann::json::object());
    ASSERT_FALSE(status.has_value());
    EXPECT_THAT(status.error().message(), StartsWith("Meta: PostStatus\nError: url.Parse: "));
    auto schema = client.GetSchemaCustom();
    ASSERT_FALSE(schema.has_value());
    EXPECT_THAT(schema.error().message(), StartsWith("Meta: GetSchemaCustom\nError: url.Parse: "));
  }
  EXPECT_TRUE(sim_.Requests().empty());
  // The parse error reaches the log only inside the wrapped text.
  EXPECT_EQ(Count(Logs(), "ERROR: Meta: "), 24u);
  EXPECT_EQ(Count(Logs(), "ERROR: "), 24u);
}

TEST_F(TrelvosClientTest, PostEventSendsTheRecordBuiltFromTheDocument) {
  TrelvosClient client(kKeyCentro, sim_.Url());
  const std::string night = Document("20190826213100", "ACTEXIST");
  const std::string midnight = Document("20190826000500");
  ASSERT_TRUE(client.PostEvent(testing::ReadTestEvent(night)).has_value());
  ASSERT_TRUE(client.PostEvent(testing::ReadTestEvent(midnight)).has_value());

  const auto requests = sim_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/sync/api/v2/sync");
  EXPECT_EQ(requests[0].Header("x-ApiKey"), kKeyCentro);
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].Header("Access-Control-Allow-Origin"), "*");
  // The body byte for byte: members in order, id 0, the document with <, > and & escaped.
  EXPECT_EQ(requests[0].body,
            R"({"id":0,"tipo":"ACTEXIST","numuser":"7","numalm":"3","pc":"PC1","info":")" +
                utils::EncodeJson(night).substr(1, utils::EncodeJson(night).size() - 2) +
                R"(","pkinfo":"A100","fecha":"2019-08-26","hora":"9:31PM"})");
  EXPECT_THAT(requests[0].body, HasSubstr(R"(\u003cevent dev=)"));
  EXPECT_THAT(requests[0].body, HasSubstr(R"(Caja \u0026lt;grande\u0026gt; \u0026amp; azul)"));
  const auto stored = sim_.Events();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].info, night);  // arrives exactly as stored in the queue
  EXPECT_EQ(stored[1].hora, "12:05AM");
  EXPECT_EQ(stored[1].fecha, "2019-08-26");
  for (const auto& event : stored) EXPECT_EQ(event.posted.at("id"), 0);
}

TEST_F(TrelvosClientTest, PostEventSendsNothingForADocumentItCannotRead) {
  TrelvosClient client(kKeyCentro, sim_.Url());
  auto shortTime = client.PostEvent(testing::ReadTestEvent(Document("201908262131")));
  ASSERT_FALSE(shortTime.has_value());
  EXPECT_EQ(shortTime.error().message(),
            "la hora del evento \"201908262131\" no tiene la forma AAAAMMDDhhmmss (14 digitos)");
  EXPECT_TRUE(sim_.Requests().empty());
  EXPECT_THAT(Logs(), HasSubstr("ERROR: la hora del evento \"201908262131\""));
}

TEST_F(TrelvosClientTest, OnlyTheExpectedStatusCountsAsSuccess) {
  TrelvosClient client(kKeyCentro, sim_.Url());
  const std::string event = Document("20190826213100");
  sim_.SetFault(Route::PostEvent, trelvossim::AnswerStatus(200, R"({"msg":"ok"})", 1));
  auto ok200 = client.PostEvent(testing::ReadTestEvent(event));
  ASSERT_FALSE(ok200.has_value());
  EXPECT_EQ(ok200.error().message(),
            R"(No es posible enviar evento hacia TRELVOS: 200: {"msg":"ok"})");
  sim_.SetFault(Route::PostEvent, trelvossim::AnswerStatus(500, "caido", 1));
  auto failed = client.PostEvent(testing::ReadTestEvent(event));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "No es posible enviar evento hacia TRELVOS: 500: caido");
  EXPECT_TRUE(sim_.Events().empty());
  EXPECT_TRUE(client.PostEvent(testing::ReadTestEvent(event)).has_value());  // 201
  EXPECT_EQ(sim_.Events().size(), 1u);

  sim_.SetFault(Route::PostStatus, trelvossim::AnswerStatus(201, "", 1));
  auto status201 = client.PostStatus(nlohmann::json::object());
  ASSERT_FALSE(status201.has_value());
  EXPECT_EQ(status201.error().message(), "No es posible enviar status hacia TRELVOS: 201: ");

  TrelvosClient unknown("key-desconocida", sim_.Url());
  auto refused = unknown.GetEvents(0);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            R"(No es posible obtener eventos desde TRELVOS: 401: {"msg":"ApiKey no valida"})");
  auto noSchema = unknown.GetSchemaCustom();
  ASSERT_FALSE(noSchema.has_value());
  EXPECT_EQ(noSchema.error().message(), "No es posible obtener el esquema custom");
  EXPECT_THAT(Logs(), HasSubstr("ERROR: No es posible enviar evento hacia TRELVOS: 200: "));
}

TEST_F(TrelvosClientTest, GetEventsRefusesABodyThatIsNotJson) {
  sim_.AddEvent(kKeyNorte, "<event/>");
  sim_.SetFault(Route::GetEvents, trelvossim::AnswerBody("<html>oops</html>", "text/html"));
  TrelvosClient client(kKeyCentro, sim_.Url());
  auto events = client.GetEvents(0);
  ASSERT_FALSE(events.has_value());
  EXPECT_THAT(events.error().message(), StartsWith("json: parse error at line 1, column 1"));
  EXPECT_THAT(Logs(), HasSubstr("ERROR: json: parse error"));
}

TEST_F(TrelvosClientTest, PostStatusSendsTheDocumentCompactAndSorted) {
  TrelvosClient client(kKeyCentro, sim_.Url());
  const nlohmann::json status = {
      {"sent",
       {{"success", {{"id", 12}, {"datetime", "2019-08-26T21:31:36-05:00"}}},
        {"failure", {{"id", 0}, {"datetime", ""}, {"description", ""}}}}},
      {"received",
       {{"success", {{"id", 1523}, {"datetime", ""}}},
        {"failure", {{"id", 7}, {"datetime", "x"}, {"description", "<odbc> & y"}}}}},
      {"extra", "a mano"}};
  ASSERT_TRUE(client.PostStatus(status).has_value());
  ASSERT_EQ(sim_.Requests().size(), 1u);
  EXPECT_EQ(sim_.Requests()[0].body,
            R"({"extra":"a mano","received":{"failure":{"datetime":"x","description":)"
            R"("\u003codbc\u003e \u0026 y","id":7},"success":{"datetime":"","id":1523}},)"
            R"("sent":{"failure":{"datetime":"","description":"","id":0},"success":)"
            R"({"datetime":"2019-08-26T21:31:36-05:00","id":12}}})");
  ASSERT_EQ(sim_.Statuses(kKeyCentro).size(), 1u);
  EXPECT_EQ(sim_.Statuses(kKeyCentro)[0], status);
}

TEST_F(TrelvosClientTest, SchemasComeBackByteForByte) {
  const std::string custom = "{\"tables\":[{\"name\":\"promociones\"}]}\n";
  const std::string base = "{\"tables\":[{\"name\":\"cfdi\"}]}";
  sim_.SetSchemaCustom(custom);
  sim_.SetSchemaBase(base);
  TrelvosClient client(kKeyCentro, sim_.Url());
  auto gotCustom = client.GetSchemaCustom();
  ASSERT_TRUE(gotCustom.has_value());
  EXPECT_EQ(*gotCustom, custom);
  EXPECT_EQ(sim_.Requests().at(0).target, "/sync/api/v2/esquema/custom");

  ASSERT_EQ(::unsetenv("QIVOSYNC_SCHEMA_HOST"), 0);
  EXPECT_EQ(SchemaBaseHost(), "https://descargas.qivo.mx");
  ASSERT_EQ(::setenv("QIVOSYNC_SCHEMA_HOST", (sim_.Url() + "/ignorado/").c_str(), 1), 0);
  auto gotBase = client.GetSchemaBase();
  ASSERT_TRUE(gotBase.has_value()) << gotBase.error().message();
  EXPECT_EQ(*gotBase, base);
  const auto download = sim_.Requests().at(1);
  EXPECT_EQ(download.target, "/download/qivo-sync/esquemaqivo.json");
  EXPECT_EQ(download.Header("Content-Type"), "application/json");
  EXPECT_EQ(download.Header("x-ApiKey"), "");  // the download server gets no api key

  sim_.SetFault(Route::SchemaBase, trelvossim::AnswerStatus(404, std::nullopt, 1));
  auto missing = client.GetSchemaBase();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "No es posible obtener el esquema qivo base, Codigo: 404");

  ASSERT_EQ(::setenv("QIVOSYNC_SCHEMA_HOST", "descargas sin esquema", 1), 0);
  auto badHost = client.GetSchemaBase();
  ASSERT_FALSE(badHost.has_value());
  EXPECT_THAT(badHost.error().message(), StartsWith("url.Parse: "));
  ASSERT_EQ(::unsetenv("QIVOSYNC_SCHEMA_HOST"), 0);
}

TEST_F(TrelvosClientTest, ASilentServiceHoldsARequestOnlyUntilTheTimeOut) {
  sim_.SetFault(Route::GetEvents, trelvossim::Delay(std::chrono::seconds(20)));
  TrelvosClient client(kKeyCentro, sim_.Url());
  client.SetTimeout(std::chrono::milliseconds(300));
  const auto started = std::chrono::steady_clock::now();
  auto events = client.GetEvents(0);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(events.has_value());
  EXPECT_LT(took, std::chrono::seconds(10));
  const std::string url = sim_.Url() + "/sync/api/v2/sync?limit=100&lastid=0";
  EXPECT_THAT(events.error().message(),
              StartsWith("Meta: GetEvents\nError: GET \"" + url + "\": Operation timed out"));
  EXPECT_TRUE(events.error().message().ends_with("\nStatus: 0\nBody: "));
  // Logged where it arose and again wrapped.
  EXPECT_EQ(Count(Logs(), "ERROR: GET \"" + url + "\": Operation timed out"), 1u);
  EXPECT_EQ(Count(Logs(), "ERROR: Meta: GetEvents"), 1u);
  sim_.Stop();  // cuts the scripted delay short
}

TEST_F(TrelvosClientTest, RedirectsAreFollowedUpToTen) {
  TrelvosClient client(kKeyCentro, sim_.Url());
  sim_.SetSchemaCustom("{}");
  sim_.SetFault(Route::SchemaCustom, trelvossim::Redirect(307, "/sync/api/v2/esquema/custom", 10));
  auto followed = client.GetSchemaCustom();
  ASSERT_TRUE(followed.has_value()) << followed.error().message();
  EXPECT_EQ(*followed, "{}");
  EXPECT_EQ(sim_.Requests().size(), 11u);
  // The api key goes along on every hop (same service).
  for (const auto& request : sim_.Requests()) EXPECT_EQ(request.Header("x-ApiKey"), kKeyCentro);

  sim_.ClearRequests();
  sim_.SetFault(Route::SchemaCustom, trelvossim::Redirect(302, "/sync/api/v2/esquema/custom"));
  auto loop = client.GetSchemaCustom();
  ASSERT_FALSE(loop.has_value());
  EXPECT_THAT(loop.error().message(), HasSubstr("Maximum (10) redirects followed"));
  EXPECT_EQ(sim_.Requests().size(), 11u);
}

TEST_F(TrelvosClientTest, AServiceThatIsDownGivesTheWrappedErrorAndComesBack) {
  TrelvosClient client(kKeyCentro, sim_.Url());
  ASSERT_TRUE(client.PostStatus(nlohmann::json::object()).has_value());
  const int port = sim_.port();
  sim_.Stop();
  auto down = client.PostStatus(nlohmann::json::object());
  ASSERT_FALSE(down.has_value());
  EXPECT_THAT(down.error().message(),
              StartsWith("Meta: PostStatus\nError: POST \"http://127.0.0.1:" +
                         std::to_string(port) + "/sync/api/v2/sync/status\": "));
  EXPECT_THAT(down.error().message(), HasSubstr("\nStatus: 0\nBody: "));
  ASSERT_TRUE(sim_.Start("127.0.0.1", port).has_value());
  EXPECT_TRUE(client.PostStatus(nlohmann::json::object()).has_value());
  EXPECT_EQ(sim_.Statuses(kKeyCentro).size(), 2u);
}

TEST_F(TrelvosClientTest, OtherSchemesAndBrokenHeadersAreRefusedBeforeAnythingIsSent) {
  const std::string ftp = "ftp://127.0.0.1:" + std::to_string(sim_.port());
  TrelvosClient client(kKeyCentro, ftp);
  auto schema = client.GetSchemaCustom();
  ASSERT_FALSE(schema.has_value());
  EXPECT_THAT(schema.error().message(),
              StartsWith("Meta: GetSchemaCustom\nError: GET \"" + ftp +
                         "/sync/api/v2/esquema/custom\": Protocol \"ftp\" not supported"));
  TrelvosClient injected(std::string(kKeyCentro) + "\r\nX-Otro: 1", sim_.Url());
  auto refused = injected.PostStatus(nlohmann::json::object());
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().message(),
              HasSubstr("valor no valido en el encabezado \"x-ApiKey\""));
  EXPECT_TRUE(sim_.Requests().empty());
}

TEST_F(TrelvosClientTest, PassesOfOneLocationMayPostAtTheSameTime) {
  TrelvosClient client(kKeyCentro, sim_.Url());
  std::vector<std::thread> passes;
  std::atomic<int> failures{0};
  for (int pass = 0; pass < 4; ++pass) {
    passes.emplace_back([&, pass] {
      for (int i = 0; i < 10; ++i) {
        if (!client.PostStatus(nlohmann::json{{"pass", pass}, {"i", i}}).has_value()) ++failures;
      }
    });
  }
  for (auto& thread : passes) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(sim_.Statuses(kKeyCentro).size(), 40u);
}

}  // namespace
}  // namespace qivo::location
