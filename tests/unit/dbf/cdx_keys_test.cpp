// Index keys computed from the records equal, entry for entry, the keys Visual FoxPro stored, for
// every tag of every fixture table (free tables, tables of a database container with long field
// names, and the containers themselves); and tags whose keys cannot be computed exactly are
// refused with their reason.
#include <gtest/gtest.h>

#include <set>

#include "dbf/table/cdx_file.hpp"
#include "dbf/table/database_names.hpp"
#include "dbf/table/tag_entries.hpp"
#include "dbf/table/tag_key.hpp"
#include "unit/dbf/dbf_testing.hpp"

namespace qivo::dbf {
namespace {

std::string lowerExtension(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  for (auto& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

TEST(CdxKeys, EveryFixtureTagHoldsTheKeysComputedFromItsRecords) {
  const auto fixtures = std::filesystem::path(QIVO_SHARED_FIXTURES);
  std::set<std::string> checked;
  for (const auto& folder : {fixtures / "vfp" / "database", fixtures / "vfp-northwind"}) {
    for (const auto& file : std::filesystem::directory_iterator(folder)) {
      const std::string extension = lowerExtension(file.path());
      if (extension != ".dbf" && extension != ".dbc") continue;
      auto table = Table::Open(file.path(), Table::Access::kRead, {});
      ASSERT_TRUE(table.has_value()) << file.path() << ": " << table.error().message();
      if (!table->indexPath()) continue;
      auto names = LongFieldNames(file.path(), table->header());
      ASSERT_TRUE(names.has_value()) << file.path() << ": " << names.error().message();
      auto cdx = CdxFile::Open(*table->indexPath(), {});
      ASSERT_TRUE(cdx.has_value()) << cdx.error().message();
      for (const auto& tag : cdx->tags()) {
        const std::string where = table->name() + " " + tag.name;
        auto key = TagKey::Compile(tag, table->header(), table->codec().codePage(), *names);
        ASSERT_TRUE(key.has_value()) << where << ": " << key.error().message();
        auto expected = TagEntries(*table, *key);
        ASSERT_TRUE(expected.has_value()) << where << ": " << expected.error().message();
        auto stored = cdx->Entries(tag, key->pad());
        ASSERT_TRUE(stored.has_value()) << where;
        ASSERT_EQ(stored->size(), expected->size()) << where;
        for (std::size_t i = 0; i < stored->size(); ++i) {
          ASSERT_EQ((*stored)[i].key, (*expected)[i].key) << where << " entry " << i;
          ASSERT_EQ((*stored)[i].recno, (*expected)[i].recno) << where << " entry " << i;
        }
        checked.insert(where);
      }
    }
  }
  // Long names (departmentname), nullable keys (orders), UPPER, ALLTRIM, STR joined with LOWER
  // under FOR .NOT.DELETED() (the containers): each kind was really compared.
  for (const char* tag :
       {"employees.dbf DEPARTMENT", "orders.dbf SHIPPEDDAT", "orders.dbf CUSTOMERID",
        "products.dbf PRODUCTNAM", "territories.dbf TERRITORYI", "EXPENSES.DBC OBJECTNAME",
        "northwind.dbc OBJECTNAME", "orderdetails.dbf PRIMARYKEY",
        "expense reports.dbf DATESUBMIT"}) {
    EXPECT_TRUE(checked.count(tag)) << tag;
  }
}

}  // namespace
}  // namespace qivo::dbf
