/*
 * Locates the test MariaDB server, runs the script that controls servers, and names private
 * databases. TestMariaDb checks that the env file exists before ReadMariaDbSettings parses it,
 * because the parser returns empty members for a missing file instead of failing.
 */
#include "support/mariadb.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace qivo::testing {

MariaDbServer ReadMariaDbSettings(const std::filesystem::path& envFile) {
  std::ifstream env(envFile);
  MariaDbServer server;
  for (std::string line; std::getline(env, line);) {
    // Only the first '=' splits, so MARIADB_PSWD=a=b gives "a=b". Values are taken as they stand,
    // without trimming or unquoting.
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    if (key == "MARIADB_HOST") server.host = value;
    if (key == "MARIADB_PORT") server.port = value;
    if (key == "MARIADB_USER") server.user = value;
    if (key == "MARIADB_PSWD") server.password = value;
    if (key == "MARIADB_SOCKET") server.socket = value;
  }
  return server;
}

std::filesystem::path MariaDbScript() {
  return std::filesystem::path(QIVO_SOURCE_DIR) / "scripts" / "test-mariadb.sh";
}

bool RunMariaDbScript(const std::string& action, const std::filesystem::path& folder) {
  const std::string command =
      MariaDbScript().string() + " " + action + " '" + folder.string() + "' >/dev/null";
  // Only standard output is discarded; the script's errors still reach the test's log.
  return std::system(command.c_str()) == 0;
}

MariaDbServer TestMariaDb() {
  const std::filesystem::path envFile = std::filesystem::path(QIVO_TEST_MARIADB_DIR) / "env";
  if (!std::filesystem::exists(envFile)) {
    throw std::runtime_error("the test MariaDB server is not running: run the tests through ctest");
  }
  return ReadMariaDbSettings(envFile);
}

std::string UniqueDatabaseName(const std::string& prefix) {
  // The pid separates test processes running in parallel, the counter the calls within one:
  // "t_41_0", then "t_41_1".
  static std::atomic<int> counter{0};
  return prefix + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

}  // namespace qivo::testing
