// Resident memory of the idle agent executable with one started location, beside the same agent
// with no location (measured in the same run), against the goal of 20 MB.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "bench_env.hpp"
#include "support/agent_config.hpp"
#include "support/child_process.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

long residentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Runs the agent from `bin` with `config`, waits until it serves and has been idle for a while,
// and reads its resident memory.
long idleResidentKb(const fs::path& bin, nlohmann::json config, const std::string& schemaHost) {
  const int port = qivo::testing::FreePort();
  config["portsrv"] = std::to_string(port);
  fs::create_directories(bin);
  fs::copy_file(QIVO_AGENT_EXECUTABLE, bin / "qivosync", fs::copy_options::overwrite_existing);
  qivo::testing::WriteFile(bin / "config.json", config.dump(2));
  qivo::testing::ChildProcess agent(bin / "qivosync", {}, bin, bin / "console.txt",
                                    {{"QIVOSYNC_SCHEMA_HOST", schemaHost}});
  if (!qivo::testing::AgentAnswers(port, 30s))
    qivo::bench::Fail("the agent did not start:\n" + qivo::testing::ReadFile(bin / "console.txt"));
  std::this_thread::sleep_for(12s);  // past a tick of each scheduler, nothing to do
  return residentKb(agent.pid());
}

}  // namespace

int main() {
  qivo::bench::BenchEnv env;
  auto config = nlohmann::json::parse(qivo::testing::ReadFile(env.folder() / "config.json"));
  const long withLocation = idleResidentKb(env.folder() / "one", config, env.sim().Url());
  config["cias"] = nlohmann::json::array();
  const long without = idleResidentKb(env.folder() / "none", config, env.sim().Url());
  std::printf("idle agent, no location:   %6.1f MB\n", without / 1024.0);
  std::printf("idle agent, one location:  %6.1f MB  ratio to the 20 MB goal %.2f (goal < 1)\n",
              withLocation / 1024.0, withLocation / 1024.0 / 20.0);
  return 0;
}
