// Two agents in one process: each serves its own configuration, locations and passes, and
// neither sees the other's.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "main/agent.hpp"
#include "road_fixture.hpp"
#include "sql/mysql/db_mysql.hpp"
#include "support/agent_config.hpp"
#include "support/child_process.hpp"

namespace qivo::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kOtherApiKey = "demo-sucursal-norte";

// An agent serving on a port of its own, on a thread of its own, until the end of the scope.
class Served {
 public:
  explicit Served(main::Agent& agent) : agent_(agent) {
    auto port = agent_.Bind();
    EXPECT_TRUE(port);
    port_ = port ? *port : 0;
    serving_ = std::thread([this] { (void)agent_.Serve(); });
  }
  ~Served() {
    agent_.Stop();
    serving_.join();
  }

  httplib::Result Post(const std::string& apiKey, const std::string& body) const {
    httplib::Client client("127.0.0.1", port_);
    return client.Post("/dovrel/v1/events", {{"X_ApiKey", apiKey}}, body, "text/xml");
  }
  [[nodiscard]] nlohmann::json Locations() const {
    httplib::Client client("127.0.0.1", port_);
    auto reply = client.Get("/dovrel/v1/locations");
    return reply ? nlohmann::json::parse(reply->body) : nlohmann::json();
  }

 private:
  main::Agent& agent_;
  int port_ = 0;
  std::thread serving_;
};

std::string ScalarOf(const location::Location& loc, const std::string& query) {
  auto row = loc.MySql().DB->QueryRow(query);
  if (!row || row->empty() || sql::IsNull(row->front())) return "";
  auto text = sql::AsString(row->front());
  return text ? *text : "";
}

TEST(TwoAgents, EachServesItsOwnLocationsAndPassesInOneProcess) {
  // The first agent, its config.json, the simulator and MariaDB; both agents' tickers run often.
  const main::ScheduleTimes often{200ms};
  RoadFixture road(often);
  road.CreateAllCfdiFiles();
  ASSERT_NE(road.Start(), nullptr);

  // The second agent: a configuration file of its own naming another site of the company.
  const std::string otherName = UniqueDatabaseName("norte");
  const auto otherDbf = road.root() / "dbf-norte";
  std::filesystem::create_directory(otherDbf);
  PlaceMonthTables(otherDbf);
  WriteFile("config-norte.json",
            AgentConfig("0", road.server(),
                        nlohmann::json::array(
                            {CiaEntry(otherName, otherDbf, road.sim().Url(), kOtherApiKey)}))
                .dump());
  main::AgentOptions options;
  options.configFile = "config-norte.json";
  options.port = "0";
  options.http.accessLog = false;
  options.schedule = often;
  main::Agent other(std::move(options));
  ASSERT_TRUE(other.StartLocations());
  const auto otherLoc = other.Locations().Find(kOtherApiKey);
  ASSERT_NE(otherLoc, nullptr);

  {
    const Served first(road.agent());
    const Served second(other);
    road.agent().StartSchedulers();
    other.StartSchedulers();
    // Each intake knows its own api key only.
    auto here = first.Post(kApiKey, ArtEvent("C1", "centro"));
    auto wrongHere = first.Post(kOtherApiKey, ArtEvent("X1", "ajeno"));
    auto there = second.Post(kOtherApiKey, ArtEvent("N1", "norte"));
    auto wrongThere = second.Post(kApiKey, ArtEvent("X2", "ajeno"));
    ASSERT_TRUE(here && wrongHere && there && wrongThere);
    EXPECT_EQ(here->status, 201) << here->body;
    EXPECT_EQ(there->status, 201) << there->body;
    EXPECT_EQ(wrongHere->status, 400);
    EXPECT_EQ(wrongThere->status, 400);

    // Each agent's own passes apply its event to its own database, and its tickers send it.
    EXPECT_TRUE(WaitUntil(
        [&] {
          return road.Scalar("SELECT GROUP_CONCAT(numart) FROM arts") == "C1" &&
                 ScalarOf(*otherLoc, "SELECT GROUP_CONCAT(numart) FROM arts") == "N1";
        },
        20s))
        << road.Scalar("SELECT GROUP_CONCAT(numart) FROM arts") << " / "
        << ScalarOf(*otherLoc, "SELECT GROUP_CONCAT(numart) FROM arts");
    EXPECT_TRUE(WaitUntil([&] { return road.sim().Events().size() == 2; }, 20s))
        << road.sim().Events().size() << road.ErrorLog();

    const nlohmann::json firstList = first.Locations();
    const nlohmann::json secondList = second.Locations();
    EXPECT_EQ(firstList.value("total", 0), 1) << firstList.dump();
    EXPECT_EQ(secondList.value("total", 0), 1) << secondList.dump();
    EXPECT_EQ(firstList["rows"][0]["name"], road.cia().Name);
    EXPECT_EQ(secondList["rows"][0]["name"], otherName);
  }
  other.Locations().Clear();
  auto admin = mysql::OpenMYSQL(road.server().user, road.server().password, road.server().host,
                                road.server().port, "");
  if (admin) (void)(*admin)->Exec("DROP DATABASE IF EXISTS `" + otherName + "`");
}

}  // namespace
}  // namespace qivo::testing
