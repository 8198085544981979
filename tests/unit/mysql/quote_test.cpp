/*
 * Checks how names and LIKE patterns are quoted when they contain the characters that would end or
 * widen them.
 */
#include "sql/mysql/quote.hpp"

#include <gtest/gtest.h>

namespace qivo::mysql {
namespace {

TEST(Quote, IdentifiersDoubleTheirBackquotes) {
  EXPECT_EQ(QuoteIdentifier("arts"), "`arts`");
  EXPECT_EQ(QuoteIdentifier(""), "``");
  EXPECT_EQ(QuoteIdentifier("a`b"), "`a``b`");
  EXPECT_EQ(QuoteIdentifier("x`; DROP TABLE arts; -- "), "`x``; DROP TABLE arts; -- `");
}

TEST(Quote, LikeLiteralsMatchOnlyTheText) {
  EXPECT_EQ(QuoteLikeExact("arts"), "'arts'");
  EXPECT_EQ(QuoteLikeExact("multi_alm"), "'multi\\_alm'");
  EXPECT_EQ(QuoteLikeExact("100%"), "'100\\%'");
  EXPECT_EQ(QuoteLikeExact("o'brien"), "'o''brien'");
  // One backslash becomes four: LIKE needs it doubled, and the string literal doubles each of
  // those again.
  EXPECT_EQ(QuoteLikeExact("a\\b"), "'a\\\\\\\\b'");
  EXPECT_EQ(QuoteLikeExact("x' OR '1'='1"), "'x'' OR ''1''=''1'");
}

}  // namespace
}  // namespace qivo::mysql
