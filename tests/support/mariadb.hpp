#pragma once

#include <filesystem>
#include <string>

namespace qivo::testing {

// The throwaway MariaDB server that CTest starts for tests declared NEEDS_MARIADB.
struct MariaDbServer {
  std::string host;
  std::string port;
  std::string user;
  std::string password;
  std::string socket;
};

// The address and account of a server made by scripts/test-mariadb.sh, from the `env` file it
// leaves in its folder; empty members for what the file does not name.
MariaDbServer ReadMariaDbSettings(const std::filesystem::path& envFile);

// Runs scripts/test-mariadb.sh `action` ("start" or "stop") on the server of `folder`, quietly;
// true when the script succeeded. "start" installs the folder and the test account first.
bool RunMariaDbScript(const std::string& action, const std::filesystem::path& folder);

// The script that starts every MariaDB server of the project (scripts/test-mariadb.sh); its
// `exec DIR PORT options...` form becomes the server itself, for a test that runs it as a child.
std::filesystem::path MariaDbScript();

// Reads the server's address; fails the calling test (fatal) when the server was not started.
MariaDbServer TestMariaDb();

// A database name unique to this process and call, for one test's private database.
std::string UniqueDatabaseName(const std::string& prefix);

}  // namespace qivo::testing
