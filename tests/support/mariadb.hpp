#pragma once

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

// Reads the server's address; fails the calling test (fatal) when the server was not started.
MariaDbServer TestMariaDb();

// A database name unique to this process and call, for one test's private database.
std::string UniqueDatabaseName(const std::string& prefix);

}  // namespace qivo::testing
