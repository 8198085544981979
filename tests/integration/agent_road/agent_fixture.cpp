/*
 * Sets up an agent for one location with a database name of its own and gives tests short ways to
 * its intake and database. The tables are placed before the configuration that points at them is
 * written.
 */
#include "agent_fixture.hpp"

#include <gtest/gtest.h>

namespace qivo::testing {

AgentRoad::AgentRoad(MariaDbServer server)
    : AgentHarness(std::move(server)), name_(UniqueDatabaseName("e2e")) {
  PlaceMonthTables(folder() / "dbf");
  Configure(nlohmann::json::array({CiaEntry(name_, folder() / "dbf", sim().Url(), kAgentApiKey)}));
}

httplib::Result AgentRoad::Post(const std::string& body) const {
  return PostEvent(kAgentApiKey, body);
}

std::int64_t AgentRoad::PostAccepted(const std::string& body) const {
  auto reply = Post(body);
  // A failed check here doesn't stop the test, so each failure also returns 0; callers check for
  // an id above 0.
  EXPECT_TRUE(reply);
  if (!reply) return 0;
  EXPECT_EQ(reply->status, 201) << reply->body;
  if (reply->status != 201) return 0;
  return nlohmann::json::parse(reply->body).at("id").get<std::int64_t>();
}

std::string AgentRoad::Scalar(const std::string& query) const { return ScalarIn(name_, query); }

void AgentRoad::Exec(const std::string& query) const {
  auto done = Database(name_).Exec(query);
  ASSERT_TRUE(done) << query << ": " << done.error().message();
}

}  // namespace qivo::testing
