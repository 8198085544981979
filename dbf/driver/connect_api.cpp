// Connecting (by connection text or DSN), disconnecting and ending transactions.
#include "base/odbc_headers.hpp"

// After the ODBC headers: Windows' <odbcinst.h> needs <windows.h> first.
#include <odbcinst.h>

#include <cctype>
#include <map>

#include "dbf/driver/answers.hpp"
#include "dbf/driver/api.hpp"
#include "dbf/driver/connection_string.hpp"

namespace qivo::dbf::driver {
namespace {

SQLRETURN connectWith(Connection& c, const std::map<std::string, std::string>& keywords,
                      const std::string& text) {
  if (c.connected) return c.Fail("08002", "Connection name in use");
  auto session = SessionFrom(keywords);
  if (!session) {
    const bool refused = session.error().kind() == ErrorKind::kNotSupported;
    return c.Fail(refused ? "HYC00" : "08001", session.error().message());
  }
  c.session = std::move(*session);
  c.connectionText = text;
  c.connected = true;
  return SQL_SUCCESS;
}

// Fills keywords a DSN defines in odbc.ini (those the connection string did not give itself).
void addDsnKeywords(std::map<std::string, std::string>& keywords, const std::string& dsn) {
  static constexpr const char* kKeys[] = {"SourceType", "SourceDB", "Exclusive",      "Collate",
                                          "NULL",       "DELETED",  "BACKGROUNDFETCH"};
  for (const char* key : kKeys) {
    std::string upper = key;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (keywords.count(upper) != 0) continue;
    char value[4096] = {};
    const int got =
        SQLGetPrivateProfileString(dsn.c_str(), key, "", value, sizeof value, "odbc.ini");
    if (got > 0 && value[0] != '\0') keywords[upper] = value;
  }
}

}  // namespace

SQLRETURN DriverConnect(Connection& c, const std::string& in, SQLPOINTER out, SQLLEN outCapacity,
                        SQLSMALLINT* outLength, bool wide) {
  auto keywords = ParseConnectionString(in);
  if (keywords.count("DSN") != 0 && !keywords["DSN"].empty())
    addDsnKeywords(keywords, keywords["DSN"]);
  const SQLRETURN code = connectWith(c, keywords, in);
  if (!SQL_SUCCEEDED(code)) return code;
  PutTextAs(c, wide, in, out, outCapacity, false, outLength);
  return WithWarnings(c, SQL_SUCCESS);
}

SQLRETURN ConnectDsn(Connection& c, const std::string& dsn) {
  std::map<std::string, std::string> keywords;
  if (dsn.empty()) return c.Fail("IM002", "Data source name not found");
  addDsnKeywords(keywords, dsn);
  return connectWith(c, keywords, "DSN=" + dsn);
}

SQLRETURN Disconnect(Connection& c) {
  if (!c.connected) return c.Fail("08003", "Connection not open");
  // Disconnecting frees the connection's statements (the driver manager forgets them too).
  for (Statement* statement : c.statements) delete statement;
  c.statements.clear();
  c.connected = false;
  return SQL_SUCCESS;
}

// Each change is written to its table at once, so COMMIT succeeds with nothing left to do, and a
// ROLLBACK is refused when there is something it would have to undo.
SQLRETURN EndTransaction(Connection& c, SQLSMALLINT completion) {
  if (completion == SQL_COMMIT) {
    c.changedSinceCommit = false;
    return SQL_SUCCESS;
  }
  if (completion != SQL_ROLLBACK) return c.Fail("HY012", "Invalid transaction operation code");
  if (!c.changedSinceCommit) return SQL_SUCCESS;
  c.changedSinceCommit = false;
  return c.Fail("25000",
                "ROLLBACK is not possible: this DBF driver writes every change to the table at "
                "once, and the changes since the last COMMIT are already stored");
}

SQLRETURN NativeSql(Connection& c, const std::string& in, SQLPOINTER out, SQLINTEGER capacity,
                    SQLINTEGER* length, bool wide) {
  PutTextAs(c, wide, in, out, capacity, false, length);
  return WithWarnings(c, SQL_SUCCESS);
}

}  // namespace qivo::dbf::driver
