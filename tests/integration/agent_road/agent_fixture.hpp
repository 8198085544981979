#pragma once

#include <string>

#include "support/agent_harness.hpp"

namespace qivo::testing {

inline constexpr const char* kAgentApiKey = "demo-sucursal-centro";

// The agent serving one location on `server`, whose DBF folder holds every monthly table.
class AgentRoad : public AgentHarness {
 public:
  explicit AgentRoad(MariaDbServer server);

  [[nodiscard]] httplib::Result Post(const std::string& body) const;
  // Posts and expects 201; returns the queue number.
  std::int64_t PostAccepted(const std::string& body) const;

  // A statement on the location's database.
  [[nodiscard]] std::string Scalar(const std::string& query) const;
  void Exec(const std::string& query) const;

  [[nodiscard]] const std::string& name() const { return name_; }

 private:
  std::string name_;
};

}  // namespace qivo::testing
