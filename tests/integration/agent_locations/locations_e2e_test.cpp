// Installers' road: registering, inspecting, changing and removing locations over the local API
// of the agent executable, with the test MariaDB server and the simulator of the central service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <thread>

#include "dbschema/cfditable.hpp"
#include "sql/mysql/db_mysql.hpp"
#include "support/agent_harness.hpp"
#include "support/temp_folder.hpp"

namespace qivo::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

constexpr const char* kRouteCheck = "/sync/api/v2/sync/apikeyvalid";

// Everything the tests share: the harness (the agent executable with the example plugin, the
// simulator, which knows the sites below under an RFC of this run, and the test MariaDB server)
// and two DBF folders. Each test runs the agent with the config.json it needs.
class LocationsApi : public ::testing::Test {
 protected:
  struct Shared {
    AgentHarness harness{TestMariaDb()};
    std::string rfc;       // of every site; mixed case, as an installer might type it
    bool plugins = false;  // the agent runs plugin processes
  };

  // Ends the agent. Plugin processes are stopped by the agent on a termination signal (after
  // its five-second pause); a killed agent would leave them running.
  static void EndAgent() {
    Shared& s = *shared_;
    if (s.plugins) {
      s.harness.Terminate();
    } else {
      s.harness.Kill();
    }
    s.plugins = false;
  }

  static void SetUpTestSuite() {
    shared_ = new Shared();
    Shared& s = *shared_;
    // An RFC of this run: three letters, six digits and a homoclave made from the process id.
    const char* base36 = "0123456789abcdefghijklmnopqrstuvwxyz";
    const auto n = static_cast<unsigned>(::getpid()) % (36 * 36 * 36);
    s.rfc = std::string("AdM010101") + base36[n / 1296] + base36[n / 36 % 36] + base36[n % 36];
    fs::create_directories(Bin() / "plugins");
    PlaceMonthTables(Dbf(1));
    PlaceMonthTables(Dbf(2));
    for (const auto& [key, id] : Sites()) {
      s.harness.sim().AddSite({key, "admin", s.rfc, id, "Sucursal " + key, ""});
    }
  }

  static void TearDownTestSuite() {
    EndAgent();
    const MariaDbServer& server = shared_->harness.server();
    auto admin = mysql::OpenMYSQL(server.user, server.password, server.host, server.port, "");
    if (admin) {
      for (const auto& site : Sites()) {
        (void)(*admin)->Exec("DROP DATABASE IF EXISTS `" + Name(site.second) + "`");
      }
      (void)(*admin)->Close();
    }
    delete shared_;
    shared_ = nullptr;
  }

  static const std::map<std::string, std::int64_t>& Sites() {
    static const std::map<std::string, std::int64_t> sites = {
        {"adm-centro", 1}, {"adm-norte", 2}, {"adm-a", 3}, {"adm-b", 4}, {"adm-dup", 5}};
    return sites;
  }

  static fs::path Bin() { return shared_->harness.bin(); }
  static fs::path Dbf(int n) { return shared_->harness.folder() / ("dbf" + std::to_string(n)); }
  static trelvossim::TrelvosSim& Sim() { return shared_->harness.sim(); }
  static std::string Name(std::int64_t id) {
    std::string name = shared_->rfc + "_" + std::to_string(id);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name;
  }

  // Runs the agent (ending a previous run) with `cias` in config.json; returns when it serves.
  static void Run(const json& cias) {
    Shared& s = *shared_;
    EndAgent();
    s.plugins = cias.dump().find("plugins") != std::string::npos;
    s.harness.Configure(cias);
    s.harness.Start();
  }

  static std::string Console() { return shared_->harness.Console(); }
  static std::string Logs() { return shared_->harness.Logs(); }

  struct Reply {
    int status = 0;  // 0: no answer
    std::string body;
    [[nodiscard]] json Json() const { return json::parse(body, nullptr, false); }
  };

  static Reply Call(const std::string& method, const std::string& path,
                    const std::string& body = "", const httplib::Headers& headers = {}) {
    httplib::Result result = shared_->harness.Call(method, path, body, headers);
    if (!result) return {};
    return {result->status, result->body};
  }

  static std::string Body(const std::string& apiKey, const fs::path& dbf,
                          const std::string& apiHost = "") {
    return json{{"rfc", shared_->rfc},
                {"dirdbf", dbf.string()},
                {"apikey", apiKey},
                {"apihost", apiHost.empty() ? Sim().Url() : apiHost}}
        .dump();
  }

  static json FileCias() { return json::parse(ReadFile(Bin() / "config.json")).at("cias"); }

  static json Entry(const std::string& apiKey, const fs::path& dbf, const std::string& plugin) {
    return {{"apihost", Sim().Url()},
            {"apikey", apiKey},
            {"dirdbf", dbf.string()},
            {"name", Name(Sites().at(apiKey))},
            {"plugin", plugin}};
  }

  static bool DatabaseAnswers(const std::string& name) {
    const MariaDbServer& server = shared_->harness.server();
    auto db = mysql::OpenMYSQL(server.user, server.password, server.host, server.port, name);
    if (!db) return false;
    const bool answers = (*db)->QueryRow("SELECT COUNT(*) FROM eventosv2").has_value();
    (void)(*db)->Close();
    return answers;
  }

  // Posts an event for the location of `apiKey` and expects it queued.
  static void ExpectServesEvents(const std::string& apiKey, const std::string& numart) {
    const Reply reply =
        Call("POST", "/dovrel/v1/events", ArticleEvent(numart), {{"X_ApiKey", apiKey}});
    EXPECT_EQ(reply.status, 201) << apiKey << ": " << reply.body;
  }

  // Neither the console nor any log shows an api key of these tests in clear.
  static void ExpectNoApiKeyInClear() {
    const std::string console = Console();
    const std::string logs = Logs();
    for (const auto& site : Sites()) {
      EXPECT_THAT(console, Not(HasSubstr(site.first))) << console;
      EXPECT_THAT(logs, Not(HasSubstr(site.first)));
    }
  }

  static Shared* shared_;
};

LocationsApi::Shared* LocationsApi::shared_ = nullptr;

TEST_F(LocationsApi, RegisterInspectMoveAndRemoveALocation) {
  Run(json::array());
  Reply list = Call("GET", "/dovrel/v1/locations");
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(list.body, R"({"rows":null,"total":0})");

  const std::string name = Name(1);
  Reply created = Call("POST", "/dovrel/v1/locations", Body("adm-centro", Dbf(1)));
  ASSERT_EQ(created.status, 201) << created.body << Console();
  EXPECT_EQ(
      created.body,
      R"({"X_ApiKey":"adm-centro","msg":"La ubicacion ha sido creada","name":")" + name + "\"}");
  EXPECT_TRUE(DatabaseAnswers(name));
  EXPECT_EQ(FileCias(), json::array({Entry("adm-centro", Dbf(1), "")}));
  // The location serves events at once: the first one is queued in its new database.
  const Reply queued =
      Call("POST", "/dovrel/v1/events", ArticleEvent("E2E-1"), {{"X_ApiKey", "adm-centro"}});
  EXPECT_EQ(queued.status, 201) << queued.body;
  EXPECT_EQ(queued.body, R"({"id":1,"msg":"Evento Insertado"})");
  EXPECT_THAT(Console(), HasSubstr("Qivo's request:\n{\"apihost\":\"" + Sim().Url() +
                                   "\",\"apikey\":\"**********\",\"dirdbf\":\""));

  // The passes that event started (its status post, its sending) are over before the requests
  // of the next step are counted.
  const auto reached = [](trelvossim::Route route) {
    const auto requests = Sim().Requests();
    return std::any_of(requests.begin(), requests.end(),
                       [route](const auto& request) { return request.route == route; });
  };
  ASSERT_TRUE(WaitUntil(
      [&] {
        return reached(trelvossim::Route::PostStatus) && reached(trelvossim::Route::PostEvent);
      },
      10s));

  // The same key again: the central service is asked, nothing changes.
  Sim().ClearRequests();
  const std::string file = ReadFile(Bin() / "config.json");
  Reply again = Call("POST", "/dovrel/v1/locations", Body("adm-centro", Dbf(2)));
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, R"({"X_ApiKey":"adm-centro","msg":"La ubicacion ya esta registrada"})");
  EXPECT_EQ(ReadFile(Bin() / "config.json"), file);
  const auto requests = Sim().Requests();
  ASSERT_EQ(requests.size(), 1u) << requests.front().target;
  EXPECT_EQ(requests[0].target, kRouteCheck);
  EXPECT_EQ(requests[0].body, R"({"rfc":")" + shared_->rfc + R"(","apikey":"adm-centro"})");

  // The status documents.
  Reply status = Call("GET", "/dovrel/v1/locations/adm-centro");
  ASSERT_EQ(status.status, 200);
  for (const char* half : {"sent", "received"}) {
    EXPECT_TRUE(status.Json().at(half).at("success").contains("id")) << status.body;
    EXPECT_TRUE(status.Json().at(half).at("failure").contains("description")) << status.body;
  }
  EXPECT_FALSE(status.Json().contains("msg"));
  list = Call("GET", "/dovrel/v1/locations");
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(list.Json().at("total"), 1);
  ASSERT_EQ(list.Json().at("rows").size(), 1u);
  EXPECT_EQ(list.Json().at("rows")[0].at("name"), name);
  EXPECT_EQ(list.Json().at("rows")[0].at("status").at("sent").at("failure").at("id"), 0);

  // Moved to another DBF folder.
  Reply moved = Call("PUT", "/dovrel/v1/locations/adm-centro", Body("adm-centro", Dbf(2)));
  EXPECT_EQ(moved.status, 200) << moved.body;
  EXPECT_EQ(moved.body,
            R"({"X_ApiKey":"adm-centro","msg":"La ubicacion ha sido Modificada","name":")" + name +
                "\"}");
  EXPECT_EQ(FileCias(), json::array({Entry("adm-centro", Dbf(2), "")}));
  ExpectServesEvents("adm-centro", "E2E-2");

  // Removed from the file and the registry; its database, status file and folder stay.
  Reply removed = Call("DELETE", "/dovrel/v1/locations/adm-centro");
  EXPECT_EQ(removed.status, 200);
  EXPECT_EQ(removed.body, R"({"msg":"Ubicacion eliminada"})");
  EXPECT_EQ(FileCias(), json::array());
  for (const char* method : {"GET", "PUT", "DELETE"}) {
    Reply gone = Call(method, "/dovrel/v1/locations/adm-centro", Body("adm-centro", Dbf(2)));
    EXPECT_EQ(gone.status, 404) << method;
    EXPECT_EQ(gone.body, R"({"msg":"Ubicacion no existe"})") << method;
  }
  EXPECT_EQ(
      Call("POST", "/dovrel/v1/events", ArticleEvent("E2E-3"), {{"X_ApiKey", "adm-centro"}}).status,
      400);
  EXPECT_EQ(Call("GET", "/dovrel/v1/locations").body, R"({"rows":null,"total":0})");
  EXPECT_TRUE(DatabaseAnswers(name));
  EXPECT_TRUE(fs::exists(Bin() / "status" / (name + ".json")));
  EXPECT_TRUE(fs::exists(Dbf(2)));

  // The console shows every request of this test with the api key hidden.
  EXPECT_THAT(Console(), HasSubstr("\"/dovrel/v1/locations/**********\""));
  ExpectNoApiKeyInClear();
}

TEST_F(LocationsApi, TheApiKeyCheckExplainsEveryRefusalAndChangesNothing) {
  Run(json::array());
  const std::string check = Sim().Url() + kRouteCheck;
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(FreePort());
  const json noConnection = {{"msg", "No hay conectividad con TRELVOS"}};
  struct Case {
    std::string what;
    std::string body;
    int status;
    json reply;  // an "error" member, when expected, is only checked to be there
    bool reachesTheService;
    bool reasonGiven = false;  // an "error" member is expected
  };
  const std::string outside = "../../../../" + shared_->rfc + "x";
  const std::vector<Case> cases = {
      {"unreachable", Body("adm-centro", Dbf(1), unreachable), 400, noConnection, false},
      {"unknown key",
       Body("adm-desconocida", Dbf(1)),
       400,
       {{"msg", "RFC, ApiKey o URL Incorrectos"}, {"ruta", check}, {"code", 401}},
       true},
      {"trailing slashes",
       Body("adm-desconocida", Dbf(1), Sim().Url() + "///"),
       400,
       {{"msg", "RFC, ApiKey o URL Incorrectos"}, {"ruta", check}, {"code", 401}},
       true},
      {"no scheme", Body("adm-centro", Dbf(1), "127.0.0.1:" + std::to_string(Sim().port())), 400,
       noConnection, false},
      {"other scheme", Body("adm-centro", Dbf(1), "ftp://127.0.0.1"), 400, noConnection, false},
      {"no apihost", Body("adm-centro", Dbf(1), "/"), 400, noConnection, false},
      {"not a request",
       R"({"rfc":"X","apikey":12345})",
       400,
       {{"msg", "Estructura de JSON incorrecta"}},
       false},
      {"not JSON", "apikey=adm-centro", 400, {{"msg", "Estructura de JSON incorrecta"}}, false},
      // The RFC names the database and the status file: a path or a quote never reaches them.
      {"rfc as a path",
       json{
           {"rfc", outside}, {"apikey", "adm-centro"}, {"dirdbf", Dbf(1)}, {"apihost", Sim().Url()}}
           .dump(),
       400,
       {{"msg", "Estructura de JSON incorrecta"}},
       false,
       true},
      {"rfc with a quote",
       json{{"rfc", "ADM010101`A1"},
            {"apikey", "adm-centro"},
            {"dirdbf", Dbf(1)},
            {"apihost", Sim().Url()}}
           .dump(),
       400,
       {{"msg", "Estructura de JSON incorrecta"}},
       false,
       true},
  };
  for (const Case& c : cases) {
    Sim().ClearRequests();
    const Reply reply = Call("POST", "/dovrel/v1/locations", c.body);
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
    json got = reply.Json();
    if (c.reasonGiven || (c.reply == noConnection && c.what != "unreachable")) {
      // Nothing could be sent: the reason is given.
      EXPECT_TRUE(got.contains("error")) << c.what << ": " << reply.body;
      got.erase("error");
    }
    EXPECT_EQ(got, c.reply) << c.what << ": " << reply.body;
    const auto requests = Sim().Requests();
    if (c.reachesTheService) {
      ASSERT_EQ(requests.size(), 1u) << c.what;
      EXPECT_EQ(requests[0].target, kRouteCheck) << c.what;
      EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
      EXPECT_EQ(requests[0].Header("x-ApiKey"), "");
    } else {
      EXPECT_TRUE(requests.empty()) << c.what;
    }
  }

  // A 200 that is not an answer of the check.
  Sim().SetFault(trelvossim::Route::ApiKeyValid,
                 trelvossim::AnswerBody("<html>hola</html>", "text/html"));
  const Reply odd = Call("POST", "/dovrel/v1/locations", Body("adm-centro", Dbf(1)));
  Sim().ClearFaults();
  EXPECT_EQ(odd.status, 500);
  EXPECT_EQ(odd.body, R"({"msg":"Error al recibir respuesta de TRELVOS"})");

  // A folder that does not exist: the creation fails with its reason.
  const Reply nowhere =
      Call("POST", "/dovrel/v1/locations", Body("adm-centro", Dbf(1) / "no-existe"));
  EXPECT_EQ(nowhere.status, 500);
  EXPECT_EQ(nowhere.body,
            R"({"error":"El directorio de la ubicacion no existe o no es accesible: )" +
                (Dbf(1) / "no-existe").string() + "\"," +
                R"("msg":"Error al crear Ubicacion, por favor comprobar directorio y esquemas"})");

  EXPECT_EQ(FileCias(), json::array());
  EXPECT_EQ(Call("GET", "/dovrel/v1/locations").body, R"({"rows":null,"total":0})");
  EXPECT_THAT(Logs(), HasSubstr("RFC, ApiKey o URL Incorrectos"));
  ExpectNoApiKeyInClear();
}

// A folder whose monthly tables cannot be made (no cfdi.dbf template): the answer carries what
// zultarin.exe printed, and the database the attempt made is dropped again.
TEST_F(LocationsApi, ARegistrationThatFailsSaysWhyAndLeavesNoDatabaseBehind) {
  Run(json::array());
  const fs::path bare = shared_->harness.folder() / "dbf-sin-plantilla";
  fs::create_directories(bare);
  const std::string firstMonth = dbschema::GenerateDates().front();
  const Reply reply = Call("POST", "/dovrel/v1/locations", Body("adm-a", bare));
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.Json(),
            json({{"error", "Falla al crear table cfdiaamm: exit status 1: zultarin.exe: cfdi" +
                                firstMonth + ".dbf was not created: The folder " + bare.string() +
                                " has no cfdi.dbf template and no cfdi<aamm>.dbf table to take "
                                "the structure from"},
                  {"msg", "Error al crear Ubicacion, por favor comprobar directorio y esquemas"}}))
      << reply.body;
  const MariaDbServer& server = shared_->harness.server();
  auto admin = mysql::OpenMYSQL(server.user, server.password, server.host, server.port, "");
  ASSERT_TRUE(admin);
  auto count =
      (*admin)->QueryRow("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = ?",
                         {sql::Value(Name(Sites().at("adm-a")))});
  (void)(*admin)->Close();
  ASSERT_TRUE(count);
  EXPECT_EQ(sql::AsInt64(count->front()).value(), 0) << "the failed registration's database";
  EXPECT_EQ(FileCias(), json::array());

  // A database that was there before a failed attempt is left alone.
  ASSERT_EQ(Call("POST", "/dovrel/v1/locations", Body("adm-a", Dbf(1))).status, 201);
  ASSERT_EQ(Call("DELETE", "/dovrel/v1/locations/adm-a").status, 200);
  EXPECT_EQ(Call("POST", "/dovrel/v1/locations", Body("adm-a", bare)).status, 500);
  EXPECT_TRUE(DatabaseAnswers(Name(Sites().at("adm-a"))));
}

TEST_F(LocationsApi, TwoRegistrationsAtTheSameMomentAreCarriedOutOneAfterTheOther) {
  Run(json::array());
  // Each start waits on the base schema, so that starts running together would overlap.
  Sim().SetFault(trelvossim::Route::SchemaBase, trelvossim::Delay(300ms));
  Sim().ClearRequests();
  Reply replies[2];
  std::thread first(
      [&] { replies[0] = Call("POST", "/dovrel/v1/locations", Body("adm-a", Dbf(1))); });
  std::thread second(
      [&] { replies[1] = Call("POST", "/dovrel/v1/locations", Body("adm-b", Dbf(2))); });
  first.join();
  second.join();
  Sim().ClearFaults();
  EXPECT_EQ(replies[0].status, 201) << replies[0].body;
  EXPECT_EQ(replies[1].status, 201) << replies[1].body;

  // One start's schema requests all come before the other's.
  std::vector<trelvossim::Route> schemaRequests;
  for (const auto& request : Sim().Requests()) {
    if (request.route == trelvossim::Route::SchemaBase ||
        request.route == trelvossim::Route::SchemaCustom) {
      schemaRequests.push_back(request.route);
    }
  }
  using trelvossim::Route;
  EXPECT_EQ(schemaRequests, (std::vector<Route>{Route::SchemaBase, Route::SchemaCustom,
                                                Route::SchemaBase, Route::SchemaCustom}));

  const json cias = FileCias();  // parses: the file is whole
  ASSERT_EQ(cias.size(), 2u);
  const json a = Entry("adm-a", Dbf(1), "");
  const json b = Entry("adm-b", Dbf(2), "");
  EXPECT_TRUE((cias == json::array({a, b})) || (cias == json::array({b, a}))) << cias.dump();
  EXPECT_EQ(Call("GET", "/dovrel/v1/locations").Json().at("total"), 2);
}

TEST_F(LocationsApi, HandWrittenEntriesAndChangesThatFail) {
  // A plugin of its own, so that it can be broken later.
  const fs::path plugin = Bin() / "plugins" / "ejemplo";
  fs::copy_file(QIVO_EXAMPLE_PLUGIN, plugin, fs::copy_options::overwrite_existing);
  const json handWritten = {{"ApiKey", "adm-norte"},     {"Name", Name(2)},
                            {"DirDBF", Dbf(1).string()}, {"ApiHost", Sim().Url()},
                            {"Plugin", plugin.string()}, {"Nota", "escrita a mano"}};
  const json dup = Entry("adm-dup", Dbf(2), "");
  Run(json::array({dup, handWritten, dup}));
  ASSERT_EQ(Call("GET", "/dovrel/v1/locations").Json().at("total"), 2) << Console();

  // An addition keeps the hand-written entry as it was.
  ASSERT_EQ(Call("POST", "/dovrel/v1/locations", Body("adm-centro", Dbf(1))).status, 201);
  const json centro = Entry("adm-centro", Dbf(1), "");
  EXPECT_EQ(FileCias(), json::array({dup, handWritten, dup, centro}));

  // Removing a key that stands twice removes both entries.
  EXPECT_EQ(Call("DELETE", "/dovrel/v1/locations/adm-dup").status, 200);
  EXPECT_EQ(FileCias(), json::array({handWritten, centro}));
  EXPECT_EQ(Call("GET", "/dovrel/v1/locations/adm-dup").status, 404);

  // A change whose start fails leaves the previous entry working.
  const std::string before = ReadFile(Bin() / "config.json");
  const Reply typo =
      Call("PUT", "/dovrel/v1/locations/adm-norte", Body("adm-norte", Dbf(2) / "no-existe"));
  EXPECT_EQ(typo.status, 500);
  EXPECT_EQ(typo.body, R"({"error":"El directorio de la ubicacion no existe o no es accesible: )" +
                           (Dbf(2) / "no-existe").string() + "\"," +
                           R"("msg":"Error al actualizar una ubicacion"})");
  EXPECT_EQ(ReadFile(Bin() / "config.json"), before);
  EXPECT_EQ(Call("GET", "/dovrel/v1/locations/adm-norte").status, 200);
  ExpectServesEvents("adm-norte", "E2E-4");

  // Moved to another folder: the entry is rewritten in the usual form and keeps its plugin.
  const Reply moved = Call("PUT", "/dovrel/v1/locations/adm-norte", Body("adm-norte", Dbf(2)));
  EXPECT_EQ(moved.status, 200) << moved.body;
  const json norte = Entry("adm-norte", Dbf(2), plugin.string());
  EXPECT_EQ(FileCias(), json::array({centro, norte}));
  ExpectServesEvents("adm-norte", "E2E-5");

  // A plugin that can no longer start is fatal to the change: the server's recovery answers,
  // the previous entry is back and the location still works with its running plugin.
  const std::string moved_file = ReadFile(Bin() / "config.json");
  fs::remove(plugin);
  WriteFile(plugin, "#!/bin/sh\nexit 3\n");
  fs::permissions(plugin, fs::perms::owner_all);
  const Reply fatal = Call("PUT", "/dovrel/v1/locations/adm-norte", Body("adm-norte", Dbf(1)));
  EXPECT_EQ(fatal.status, 500);
  EXPECT_EQ(fatal.body, "");
  EXPECT_EQ(ReadFile(Bin() / "config.json"), moved_file);
  EXPECT_EQ(Call("GET", "/dovrel/v1/locations/adm-norte").status, 200);
  ExpectServesEvents("adm-norte", "E2E-6");

  // The path's key only has to be registered: the body's key is the one changed, here a new
  // location appended to the file, with its apihost as given.
  const Reply other =
      Call("PUT", "/dovrel/v1/locations/adm-centro", Body("adm-a", Dbf(1), Sim().Url() + "//"));
  EXPECT_EQ(other.status, 200) << other.body;
  json added = Entry("adm-a", Dbf(1), "");
  added["apihost"] = Sim().Url() + "//";
  EXPECT_EQ(FileCias(), json::array({centro, norte, added}));
  EXPECT_EQ(Call("GET", "/dovrel/v1/locations").Json().at("total"), 3);

  EXPECT_THAT(Console(), HasSubstr("[Recovery]"));
  EXPECT_THAT(Logs(), HasSubstr("plugin exited before we could connect"));
  ExpectNoApiKeyInClear();
}

}  // namespace
}  // namespace qivo::testing
