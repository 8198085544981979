#include "sql/mysql_quote.hpp"

#include <gtest/gtest.h>

namespace qivo::sql {
namespace {

TEST(MySqlQuote, IdentifiersDoubleTheirBackquotes) {
  EXPECT_EQ(QuoteMySqlIdentifier("arts"), "`arts`");
  EXPECT_EQ(QuoteMySqlIdentifier(""), "``");
  EXPECT_EQ(QuoteMySqlIdentifier("a`b"), "`a``b`");
  EXPECT_EQ(QuoteMySqlIdentifier("x`; DROP TABLE arts; -- "), "`x``; DROP TABLE arts; -- `");
}

TEST(MySqlQuote, LikeLiteralsMatchOnlyTheText) {
  EXPECT_EQ(QuoteMySqlLikeExact("arts"), "'arts'");
  EXPECT_EQ(QuoteMySqlLikeExact("multi_alm"), "'multi\\_alm'");
  EXPECT_EQ(QuoteMySqlLikeExact("100%"), "'100\\%'");
  EXPECT_EQ(QuoteMySqlLikeExact("o'brien"), "'o''brien'");
  EXPECT_EQ(QuoteMySqlLikeExact("a\\b"), "'a\\\\\\\\b'");
  EXPECT_EQ(QuoteMySqlLikeExact("x' OR '1'='1"), "'x'' OR ''1''=''1'");
}

}  // namespace
}  // namespace qivo::sql
