// A held event as support staff meet it: the health check that says so before the threshold,
// the routes that retry or skip it, and the status page that shows it.
#include <gtest/gtest.h>

#include "integration/agent_road/agent_fixture.hpp"

namespace qivo::testing {
namespace {

using namespace std::chrono_literals;

// An event that MySQL refuses while the table "lineas" is missing.
const std::string kLineEvent =
    "<event dev=\"PC\" usr=\"1\" time=\"20240101120000\" loc=\"1\" ref=\"L\" type=\"ALTLIN\" "
    "src=\"L1\" version=\"1\"><action cmd=\"write\" tbl=\"lineas\"><dbf fld=\"NUMLIN\" "
    "val=\"L1\"></dbf><keys numlin=\"L1\"></keys><flds deslin=\"Herramienta\"></flds></action>"
    "</event>";

nlohmann::json health(const AgentHarness& agent, int* status) {
  auto reply = agent.Call("GET", "/dovrel/v1/health");
  *status = reply ? reply->status : 0;
  return reply ? nlohmann::json::parse(reply->body, nullptr, false) : nlohmann::json();
}

TEST(HeldE2E, HealthSaysAStreamIsHeldBeforeTheThresholdPasses) {
  AgentRoad road(TestMariaDb());
  road.Start();
  road.Exec("DROP TABLE IF EXISTS lineas");
  const std::int64_t bad = road.PostAccepted(kLineEvent);
  int status = 0;
  nlohmann::json body;
  ASSERT_TRUE(WaitUntil(
      [&] {
        body = health(road, &status);
        return !body.value("warnings", nlohmann::json::array()).empty();
      },
      30s))
      << body << road.Console();
  EXPECT_EQ(status, 200) << body;
  EXPECT_EQ(body["msg"], "Hay eventos detenidos");
  EXPECT_TRUE(body["reasons"].empty()) << body;
  ASSERT_EQ(body["warnings"].size(), 1u) << body;
  const nlohmann::json& warning = body["warnings"][0];
  EXPECT_EQ(warning["location"], road.name());
  EXPECT_EQ(warning["reason"], "held");
  EXPECT_EQ(warning["direction"], "local");
  EXPECT_EQ(warning["id"], bad);
  EXPECT_EQ(body["locations"][0]["state"], "held");
}

}  // namespace
}  // namespace qivo::testing
