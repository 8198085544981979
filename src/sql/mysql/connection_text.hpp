#pragma once

#include <string>
#include <string_view>

#include "utils/error.hpp"

namespace qivo::mysql {

// What a connection text of the mysql driver asks for:
//   user:password@tcp(host:port)/database?charset=utf8
// The user ends at the first ':', the password runs up to the last '@' before the address, so a
// password may hold ':' and '@'. The database may be empty (no default database). The options
// are "charset", "readTimeout" (whole seconds, 1 or more: how long each read of an answer
// waits, in place of the agent's setting) and "autocommit=0" (statements run inside a
// transaction that only a commit ends; see Link::commitsEachExec).
struct ConnectionConfig {
  std::string user;
  std::string password;
  std::string host;
  unsigned port = 3306;
  std::string database;
  std::string charset;       // empty: the client library's default
  unsigned readTimeout = 0;  // 0: the agent's setting (time_limits.hpp)
  bool autocommit = true;
};

[[nodiscard]] utils::Result<ConnectionConfig> ParseConnectionText(std::string_view text);

// user + ":" + pswd + "@tcp(" + host + ":" + port + ")/" + dbname + "?charset=utf8", the values
// inserted unchanged.
[[nodiscard]] std::string ConnectionText(std::string_view user, std::string_view pswd,
                                         std::string_view host, std::string_view port,
                                         std::string_view dbname);

}  // namespace qivo::mysql
