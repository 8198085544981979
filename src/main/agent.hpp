#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/config.hpp"
#include "app/location_start.hpp"
#include "app/locations.hpp"
#include "app/passes.hpp"
#include "app/registration.hpp"
#include "main/schedulers.hpp"
#include "main/startup.hpp"
#include "server/agent_port.hpp"
#include "server/http_server.hpp"
#include "utils/background.hpp"

namespace qivo::main {

// How one agent is put together. The defaults are the shipped agent's; tests shorten the times,
// point it at a configuration file of their own and let the system choose the port.
struct AgentOptions {
  std::filesystem::path configFile = "config.json";
  ScheduleTimes schedule;
  StartupTimes startup;
  server::HttpServerOptions http;
  // The port to serve on instead of the configuration's `portsrv` ("" lets the system choose).
  std::optional<std::string> port;
  // Starts one configured location into the registry; StartLocation when empty.
  std::function<utils::Status(const app::CIA&, app::LocationRegistry&)> startLocation;
};

// The HTTP options of the shipped agent: the body limits from the environment.
[[nodiscard]] server::HttpServerOptions HttpOptionsFromEnvironment();

// One agent: the one place where its parts are made and joined. It owns its configuration, the
// registry of its started locations, the tasks its passes run in, its schedulers and its HTTP
// server; the handlers reach it through server::AgentPort, and the schedulers and handlers hand
// the passes a location's record. Nothing of it is process-wide, so several agents can run in
// one process (the working folder, the logs and the console are the process's).
class Agent final : public server::AgentPort {
 public:
  explicit Agent(AgentOptions options = {});
  ~Agent() override;
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // Reads the configuration and starts its locations one after the other, retrying a failing
  // one after a countdown until its time limit runs out (see StartLocations).
  [[nodiscard]] utils::Status StartLocations();
  // The remote ticker, the local ticker and the daily housekeeping.
  void StartSchedulers();
  // Binds the HTTP API to the configured port (or the options' one); the port bound.
  [[nodiscard]] utils::Result<int> Bind();
  // Serves on the calling thread until Stop().
  [[nodiscard]] utils::Status Serve();
  // From any thread: ends the server and the schedulers, then waits for the passes in flight.
  void Stop();

  [[nodiscard]] app::Configuration& Configuration() { return config_; }
  [[nodiscard]] app::LocationRegistry& Locations() { return locations_; }
  [[nodiscard]] app::PassStarter& Passes() { return passes_; }
  [[nodiscard]] app::Registration& Registration() { return registration_; }
  // Returns once no pass of this agent runs.
  void WaitForPasses() { passTasks_.Wait(); }

  // server::AgentPort
  [[nodiscard]] Record FindLocation(const std::string& apiKey) const override;
  [[nodiscard]] std::vector<std::pair<std::string, Record>> RunningLocations() const override;
  void EventQueued(const Record& location) override;
  [[nodiscard]] utils::Result<bool> CreateLocation(const server::LocationEntry& entry) override;
  [[nodiscard]] utils::Status UpdateLocation(const server::LocationEntry& entry) override;
  [[nodiscard]] utils::Status RemoveLocation(const std::string& apiKey) override;
  [[nodiscard]] std::vector<observe::LocationSnapshot> Snapshots() const override;
  [[nodiscard]] std::vector<observe::LocationSnapshot> ConfiguredSnapshots() const override;
  [[nodiscard]] std::optional<server::HeldView> HeldEvent(
      const location::Location& location, observe::Direction direction) const override;
  [[nodiscard]] observe::HeldActionResult RetryHeld(const Record& location,
                                                    observe::Direction direction,
                                                    std::int64_t id) override;
  [[nodiscard]] observe::HeldActionResult SkipHeld(const Record& location,
                                                   observe::Direction direction,
                                                   std::int64_t id) override;

 private:
  [[nodiscard]] ScheduledWork scheduledWork();

  // Declared in the order they are made: each part is given only those before it, and the
  // passes' tasks end before the registry and the configuration go.
  AgentOptions options_;
  app::Configuration config_;
  app::LocationRegistry locations_;
  utils::TaskGroup passTasks_;
  app::PassStarter passes_{passTasks_};
  app::Registration registration_{config_, locations_, passes_};
  Schedulers schedulers_;
  server::HttpServer server_;
};

// The whole start-up sequence of the service: change to the data folder (made if missing), create
// logs/ and status/, start the agent's locations, its schedulers and its HTTP API. Serves until
// the process ends; returns only when start-up failed, with the process's exit status.
int StartService(Agent& agent);

}  // namespace qivo::main
