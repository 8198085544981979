/*
 * Checks how ODBC errors are turned into text and how a lost connection is recognized among their
 * records.
 */
#include "sql/odbc/error.hpp"

#include <gtest/gtest.h>

#include "sql/driver.hpp"

namespace qivo::odbc {
namespace {

TEST(ErrorText, NamesTheCallThenEachRecordOnItsOwnLine) {
  const Error two{"SQLExecute",
                  {{"42S02", 1146, "Table 'x.t' doesn't exist"}, {"01000", 0, "warning"}}};
  // The native error numbers, 1146 and 0 here, do not appear in the text.
  EXPECT_EQ(two.Text(), "SQLExecute: {42S02} Table 'x.t' doesn't exist\n{01000} warning");
  EXPECT_EQ((Error{"SQLDriverConnect", {}}).Text(), "SQLDriverConnect: ");
  EXPECT_EQ((DiagRecord{"HY000", 7, "general"}).Text(), "{HY000} general");
}

TEST(ErrorText, ANullHandleHasNoRecordsToRead) {
  EXPECT_EQ(NewError("SQLAllocHandle", EnvHandle(SQL_NULL_HANDLE)).message(), "SQLAllocHandle: ");
  // 08S01, ODBC's communication link failure, stands second here, behind a warning.
  const Diagnostics link{Error{"SQLExecute", {{"01000", 0, "a"}, {"08S01", 0, "b"}}}, true, ""};
  EXPECT_TRUE(sql::IsBadConn(toError(link)));
}

}  // namespace
}  // namespace qivo::odbc
