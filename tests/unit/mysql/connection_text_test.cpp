/*
 * Checks the pair that writes and reads the MySQL connection text,
 * user:password@tcp(host:port)/database?options. The builder is compared with literal texts, then
 * its output is fed to the parser to show that the values survive the round trip. The remaining
 * tests give the parser handwritten texts for defaults, options and refusals.
 */
#include "sql/mysql/connection_text.hpp"

#include <gtest/gtest.h>

namespace qivo::mysql {
namespace {

TEST(ConnectionText, IsBuiltFromTheValuesUnchanged) {
  EXPECT_EQ(ConnectionText("sync", "", "localhost", "48803", "demo"),
            "sync:@tcp(localhost:48803)/demo?charset=utf8");
  // Nothing is escaped, so the password's own '@', ':' and '/' stand in the text and the parser
  // has to tell them from the separators.
  EXPECT_EQ(ConnectionText("u", "p@ss:w/rd", "10.0.0.5", "3306", ""),
            "u:p@ss:w/rd@tcp(10.0.0.5:3306)/?charset=utf8");
}

TEST(ConnectionText, ParsesWhatItBuilds) {
  struct Case {
    std::string user, password, host, port, database;
  };
  // The second password, "a:b@c", gives "sync:a:b@c@tcp(...": the user ends at the first colon,
  // but the password doesn't end at the first '@'. The last row gives "tcp(::1:3306)", where only
  // the final colon separates the port.
  const Case cases[] = {
      {"sync", "syncpass", "127.0.0.1", "3306", "demo"},
      {"sync", "", "localhost", "48803", "demo"},             // empty password keeps its colon
      {"sync", "a:b@c", "db.example", "3307", "sucursal_1"},  // ':' and '@' in the password
      {"sync", "p/w@x", "127.0.0.1", "3306", ""},             // '/' in it, no default database
      {"sync", "pw", "::1", "3306", "demo"},                  // a bare IPv6 address
  };
  for (const Case& c : cases) {
    const std::string text = ConnectionText(c.user, c.password, c.host, c.port, c.database);
    auto parsed = ParseConnectionText(text);
    // Stops at the first text that fails to parse, because the checks below dereference the
    // result.
    ASSERT_TRUE(parsed) << text << ": " << parsed.error().message();
    EXPECT_EQ(parsed->user, c.user) << text;
    EXPECT_EQ(parsed->password, c.password) << text;
    EXPECT_EQ(parsed->host, c.host) << text;
    // The builder takes the port as text but the parser gives a number, so it is turned back for
    // the comparison.
    EXPECT_EQ(std::to_string(parsed->port), c.port) << text;
    EXPECT_EQ(parsed->database, c.database) << text;
    EXPECT_EQ(parsed->charset, "utf8") << text;
  }
}

TEST(ConnectionText, AcceptsBracketedAddressesAndTheDefaultPort) {
  auto v6 = ParseConnectionText("u:p@tcp([::1]:3310)/db");
  ASSERT_TRUE(v6) << v6.error().message();
  // The brackets only mark where the address ends; they are not part of the host.
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(v6->port, 3310u);
  auto bare = ParseConnectionText("u:p@tcp(dbhost)/db");
  ASSERT_TRUE(bare) << bare.error().message();
  EXPECT_EQ(bare->host, "dbhost");
  EXPECT_EQ(bare->port, 3306u);
}

TEST(ConnectionText, ReadTimeoutAndAutocommitOptions) {
  auto intake = ParseConnectionText("u:p@tcp(h:3306)/db?charset=utf8&readTimeout=10&autocommit=0");
  ASSERT_TRUE(intake) << intake.error().message();
  EXPECT_EQ(intake->charset, "utf8");
  EXPECT_EQ(intake->readTimeout, 10u);
  EXPECT_FALSE(intake->autocommit);
  auto plain = ParseConnectionText("u:p@tcp(h:3306)/db?charset=utf8");
  ASSERT_TRUE(plain);
  // Zero stands for a text without the option, which is why an explicit readTimeout=0 is refused
  // in the next test.
  EXPECT_EQ(plain->readTimeout, 0u);
  EXPECT_TRUE(plain->autocommit);
}

// Each text has one thing wrong, so an unexpected success points at the rule that was lost.
TEST(ConnectionText, RefusesTextsThatCannotWork) {
  for (const char* text : {
           "u:p@tcp(h:3306)",                          // no database part
           "u:p@unix(/run/mysqld.sock)/db",            // only TCP
           "u:p@tcp(h:port)/db",                       // port not a number
           "u:p@tcp(h:70000)/db",                      // port out of range
           "u:p@tcp(:3306)/db",                        // no host
           "u:p@tcp(h:3306)/db?multiStatements=true",  // an option that would change statements
           "u:p@tcp(h:3306)/db?readTimeout=0",         // a read that could never wait
           "u:p@tcp(h:3306)/db?readTimeout=5s",        // whole seconds only
           "u:p@tcp(h:3306)/db?autocommit=no",         // 0 or 1
       }) {
    EXPECT_FALSE(ParseConnectionText(text)) << text;
  }
}

}  // namespace
}  // namespace qivo::mysql
