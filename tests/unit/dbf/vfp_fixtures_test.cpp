// Tables written by Visual FoxPro 9 read field by field: every type, NULLs, variable-length
// values, memos, autoincrement counters, deleted records, and the structural indexes beside them.
#include <gtest/gtest.h>

#include "dbf/table/cdx_file.hpp"
#include "dbf/table/table.hpp"
#include "unit/dbf/dbf_testing.hpp"

namespace qivo::dbf {
namespace {

using testing::VfpFixtures;

std::vector<std::vector<Value>> readAll(const Table& table, std::vector<bool>* deleted = nullptr) {
  std::vector<std::vector<Value>> rows;
  auto count = table.RecordCount();
  EXPECT_TRUE(count.has_value());
  std::vector<std::uint8_t> record;
  for (std::uint32_t recno = 1; recno <= *count; ++recno) {
    auto got = table.ReadRecords(recno, 1, record);
    EXPECT_TRUE(got && *got == 1);
    if (deleted != nullptr) deleted->push_back(record[0] == '*');
    std::vector<Value> row;
    for (const auto& field : table.header().fields) {
      if (field.system()) continue;
      auto value = table.codec().Decode(field, record.data());
      EXPECT_TRUE(value.has_value()) << field.name << ": " << value.error().message();
      row.push_back(value ? *value : Value(Null{}));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

TEST(VfpFixtures, EveryFieldTypeOfTheFreeTable) {
  auto table = Table::Open(VfpFixtures() / "table" / "TEST.DBF", Table::Access::kRead, {});
  ASSERT_TRUE(table.has_value()) << table.error().message();
  const TableHeader& header = table->header();
  EXPECT_EQ(header.version, 0x32);
  EXPECT_FALSE(header.backlinkSet);
  ASSERT_TRUE(header.nullFlags.has_value());
  const Field* id = header.FindField("productid");
  ASSERT_NE(id, nullptr);
  EXPECT_TRUE(id->autoIncrement());
  EXPECT_EQ(id->nextAutoIncrement, 3u);
  EXPECT_EQ(id->autoIncrementStep, 1);

  std::vector<bool> deleted;
  const auto rows = readAll(*table, &deleted);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(deleted, (std::vector<bool>{false, false, true}));
  // PRODUCTID I, PRODNAME C(20), PRICE Y, DOUBLE B, DATE D, DATETIME T, INTEGER F(4,2),
  // FLOAT I, ACTIVE L, DESC M, TAX N(8,2), INSTOCK N(8), BLOB W, VARBIN_NIL Q(10), VAR_NIL V(254),
  // VAR V(10)
  const std::vector<Value> first = {
      std::int64_t{1},
      std::string("TEST PRODUCT        "),
      Currency{123456},
      78.9,
      Date{2022, 4, 10},
      Timestamp{{2022, 4, 10}, 0, 0, 0, 0},
      4.56,
      std::int64_t{123},
      true,
      std::string("PRODUCT DESCRIPTION"),
      19.99,
      1.0,
      Binary{},
      Binary{std::string("\x11\x22\x33\x44\x55\x66\x77\x88\x99\xAA")},
      std::string("Test value with variable length"),
      std::string(""),
  };
  EXPECT_EQ(rows[0], first);
  // The second record: a shorter Varbinary, a full-width Varchar, a date-time with a time of day.
  EXPECT_EQ(rows[1][1], Value(std::string("TEST                ")));
  EXPECT_EQ(rows[1][5], Value(Timestamp{{2022, 10, 10}, 21, 4, 25, 0}));
  EXPECT_EQ(rows[1][9], Value(std::string("PRODUCT_DESCRIPTION")));
  EXPECT_EQ(rows[1][13], Value(Binary{std::string("\xAA\xBB\xCC")}));
  EXPECT_EQ(std::get<std::string>(rows[1][14]).size(), 254u);
  EXPECT_EQ(std::get<std::string>(rows[1][14]).rfind("Lorem ipsum dolor sit amet", 0), 0u);
  // The deleted record is still readable, as FoxPro keeps it until PACK.
  EXPECT_EQ(rows[2][1], Value(std::string("Test_2              ")));
  EXPECT_EQ(rows[2][5], Value(Timestamp{{2022, 12, 10}, 1, 0, 0, 0}));
  EXPECT_EQ(rows[2][15], Value(std::string("Test")));
}

TEST(VfpFixtures, NullFlagsMarkNullValues) {
  // Bits of _NullFlags in field order: a length bit for each V or Q field, then the null bit of
  // each nullable one. Setting VAR_NIL's null bit in a copy must make exactly that field NULL.
  qivo::testing::TempFolder folder;
  testing::CopyFixtures(VfpFixtures() / "table", folder.path());
  const auto path = folder.path() / "TEST.DBF";
  auto table = Table::Open(path, Table::Access::kRead, {});
  ASSERT_TRUE(table.has_value());
  const Field* varNil = table->header().FindField("VAR_NIL");
  const Field* varbinNil = table->header().FindField("VARBIN_NIL");
  ASSERT_NE(varNil, nullptr);
  EXPECT_EQ(varbinNil->varLengthBit, 0);
  EXPECT_EQ(varbinNil->nullBit, 1);
  EXPECT_EQ(varNil->varLengthBit, 2);
  EXPECT_EQ(varNil->nullBit, 3);
  EXPECT_EQ(table->header().FindField("VAR")->varLengthBit, 4);

  std::vector<std::uint8_t> record;
  ASSERT_TRUE(table->ReadRecords(1, 1, record).has_value());
  const Field& flags = table->header().fields[*table->header().nullFlags];
  record[flags.offset] |= 1 << varNil->nullBit;
  for (const auto& field : table->header().fields) {
    if (field.system()) continue;
    auto value = table->codec().Decode(field, record.data());
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(IsNull(*value), &field == varNil) << field.name;
  }
}

TEST(VfpFixtures, DatabaseTablesWithUpperCaseMemoFiles) {
  // employees.dbf keeps its memos in employees.FPT.
  auto table = Table::Open(VfpFixtures() / "database" / "employees.dbf", Table::Access::kRead, {});
  ASSERT_TRUE(table.has_value()) << table.error().message();
  EXPECT_TRUE(table->header().backlinkSet);
  const auto rows = readAll(*table);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][0], Value(std::int64_t{1}));
  EXPECT_EQ(std::get<std::string>(rows[0][4]).substr(0, 6), "Nancy ");
  EXPECT_EQ(rows[0][9], Value(std::string("908 W. Capital Way")));
  EXPECT_EQ(rows[2][9], Value(std::string("4726 - 11th Ave. N.E.")));
  EXPECT_EQ(rows[1][15], Value(std::string("")));  // an empty memo points nowhere

  auto reports =
      Table::Open(VfpFixtures() / "database" / "expense reports.dbf", Table::Access::kRead, {});
  ASSERT_TRUE(reports.has_value());
  const auto report = readAll(*reports);
  ASSERT_EQ(report.size(), 3u);
  EXPECT_EQ(report[2][4], Value(std::string("Expenses associated with Press Tour '95.")));
  EXPECT_EQ(report[2][5], Value(Timestamp{{1995, 4, 5}, 0, 0, 0, 0}));
  EXPECT_EQ(report[2][6], Value(Currency{25000000}));
  EXPECT_EQ(report[2][8], Value(false));
}

TEST(VfpFixtures, StructuralIndexTags) {
  auto table = Table::Open(VfpFixtures() / "database" / "employees.dbf", Table::Access::kRead, {});
  ASSERT_TRUE(table.has_value());
  ASSERT_TRUE(table->indexPath().has_value());
  // The file as it is named on disk, whatever case the file system matches names in.
  EXPECT_TRUE(std::filesystem::equivalent(*table->indexPath(),
                                          VfpFixtures() / "database" / "employees.CDX"));
  auto cdx = CdxFile::Open(*table->indexPath(), {});
  ASSERT_TRUE(cdx.has_value()) << cdx.error().message();
  std::vector<std::string> names;
  for (const auto& tag : cdx->tags()) names.push_back(tag.name + "=" + tag.keyExpression);
  EXPECT_EQ(names, (std::vector<std::string>{"DEPARTMENT=departmentname", "EMAILNAME=emailname",
                                             "LASTNAME=lastname", "POSTALCODE=postalcode",
                                             "PRIMARYKEY=employeeid"}));
  const CdxTag& lastName = cdx->tags()[2];
  auto entries = cdx->Entries(lastName, ' ');
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].key, std::string("Buchanan") + std::string(42, ' '));
  EXPECT_EQ((*entries)[0].recno, 3u);
  auto found = cdx->Seek(lastName, std::string("Davolio") + std::string(43, ' '), ' ');
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, std::vector<std::uint32_t>{1});

  const CdxTag& primary = cdx->tags()[4];
  EXPECT_EQ(primary.options & kTagCandidate, kTagCandidate);
  auto keys = cdx->Entries(primary, '\0');
  ASSERT_TRUE(keys.has_value());
  for (std::size_t i = 0; i < keys->size(); ++i) {
    EXPECT_EQ(DecodeIntegerKey((*keys)[i].key), static_cast<std::int32_t>(i + 1));
  }
}

}  // namespace
}  // namespace qivo::dbf
