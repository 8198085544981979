#include <gtest/gtest.h>

#include "app/take_snapshots.hpp"

namespace qivo::app {
namespace {

// Two sites of one company share their keys' beginnings: the views tell them apart by the ends,
// and never show more than half of a key.
TEST(MaskApiKey, ShowsTheEndsOfLongKeysAndNeverHalfAKey) {
  struct Case {
    std::string key;
    std::string shown;
  };
  const Case cases[] = {
      {"demo-sucursal-centro", "demo\u2026ntro"},
      {"demo-sucursal-norte", "demo\u2026orte"},
      {"0123456789abcdefg", "0123\u2026defg"},  // 17 characters
      {"0123456789abcdef", "0123\u2026"},       // 16: the ends would be half of it
      {"012345678", "0123\u2026"},
      {"01234567", "\u2026"},
      {"", "\u2026"},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskApiKey(c.key), c.shown) << c.key;
}

}  // namespace
}  // namespace qivo::app
