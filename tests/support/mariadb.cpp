#include "support/mariadb.hpp"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <stdexcept>

namespace qivo::testing {

MariaDbServer TestMariaDb() {
  std::ifstream env(std::string(QIVO_TEST_MARIADB_DIR) + "/env");
  if (!env) {
    throw std::runtime_error("the test MariaDB server is not running: run the tests through ctest");
  }
  MariaDbServer server;
  std::string line;
  while (std::getline(env, line)) {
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

std::string UniqueDatabaseName(const std::string& prefix) {
  static std::atomic<int> counter{0};
  return prefix + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

}  // namespace qivo::testing
