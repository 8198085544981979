// The check before the first write to an indexed table: a table is written only when every tag
// is one whose keys are computed exactly and the stored keys agree with the records; otherwise
// the write is refused naming the table, the tag and the reason, and no file changes.
#include <gtest/gtest.h>

#include "dbf/table/cdx_builder.hpp"
#include "dbf/table/cdx_page.hpp"
#include "dbf/table/index_build.hpp"
#include "dbf/table/tag_entries.hpp"
#include "unit/dbf/dbf_testing.hpp"

namespace qivo::dbf {
namespace {

using testing::Exec;
using testing::ExecFailing;

struct TagCase {
  std::string expression;
  std::uint16_t keyLength;
  char pad;
  std::string collation;  // written into the tag header
  std::string expected;   // in the refusal
};

// Writes arts.cdx with one tag holding the keys `expression` gives the records (or, for
// expressions this code does not evaluate, blank keys) and flags it in the table's header.
void indexArts(const std::filesystem::path& folder, const TagCase& c) {
  auto table = Table::Open(folder / "arts.dbf", Table::Access::kRead, {});
  ASSERT_TRUE(table.has_value());
  CdxTag tag;
  tag.name = "T";
  tag.keyLength = c.keyLength;
  tag.options = kTagCompact | kTagCompound;
  tag.keyExpression = c.expression;
  CdxTagSpec spec{"T", c.expression, c.keyLength, c.pad, tag.options, {}};
  auto key = TagKey::Compile(tag, table->header(), table->codec().codePage(), {});
  if (key) {
    auto entries = TagEntries(*table, *key);
    if (entries) spec.entries = *entries;
  }
  ASSERT_TRUE(WriteCdx(folder / "arts.cdx", {spec}).has_value());
  testing::FlagStructuralIndex(folder / "arts.dbf");
  if (!c.collation.empty()) {
    std::string cdx = qivo::testing::ReadFile(folder / "arts.cdx");
    // The only tag's header follows the directory's header (1024 bytes).
    cdx.replace(1024 + 0x1EE, c.collation.size(), c.collation);
    qivo::testing::WriteFile(folder / "arts.cdx", cdx);
  }
}

// arts.dbf in the session's folder holding A1 and A2, under a tag on numart that is in step.
void twoIndexedArts(sql::Session& session) {
  ASSERT_TRUE(CreateTable(session.folder / "arts.dbf", testing::ArtsSpec()).has_value());
  Exec(session, "INSERT INTO arts (numart) VALUES ('A1')");
  Exec(session, "INSERT INTO arts (numart) VALUES ('A2')");
  indexArts(session.folder, {"numart", 20, ' ', "", ""});
}

TEST(IndexGate, UnsupportedOrStaleTagsRefuseEveryWriteAndChangeNothing) {
  const TagCase cases[] = {
      {"SUBSTR(numart,1,3)", 3, ' ', "",
       "tag T: expression \"SUBSTR(numart,1,3)\" is not supported"},
      {"cambio", 8, '\0', "", "datetime (T)"},
      {"precio", 8, '\0', "", "field precio of type Y"},
      {"numart", 20, ' ', "GENERAL", "collation GENERAL"},
      {"ALLTRIM(numart)+almacen", 24, ' ', "", "trimmed value joined"},
      {"numart+almacen", 20, ' ', "", "gives 24-byte keys, the tag holds 20"},
      {"piezas+1", 4, '\0', "", "numeric arithmetic"},
  };
  for (const auto& c : cases) {
    qivo::testing::TempFolder folder;
    ASSERT_TRUE(CreateTable(folder.path() / "arts.dbf", testing::ArtsSpec()).has_value());
    sql::Session session;
    session.folder = folder.path();
    Exec(session, "INSERT INTO arts (numart, almacen) VALUES ('A1', 'X')");
    indexArts(folder.path(), c);
    const std::string dbf = qivo::testing::ReadFile(folder.path() / "arts.dbf");
    const std::string cdx = qivo::testing::ReadFile(folder.path() / "arts.cdx");
    for (const char* statement : {"INSERT INTO arts (numart) VALUES ('B')",
                                  "UPDATE arts SET existencia = 1 WHERE numart == 'A1'",
                                  "DELETE FROM arts WHERE numart == 'A1'"}) {
      const Error error = ExecFailing(session, statement);
      EXPECT_EQ(error.kind(), ErrorKind::kReadOnly) << statement;
      EXPECT_NE(error.message().find("Table arts.dbf is not written: its index arts.cdx"),
                std::string::npos)
          << error.message();
      EXPECT_NE(error.message().find(c.expected), std::string::npos) << error.message();
    }
    EXPECT_EQ(qivo::testing::ReadFile(folder.path() / "arts.dbf"), dbf) << c.expression;
    EXPECT_EQ(qivo::testing::ReadFile(folder.path() / "arts.cdx"), cdx) << c.expression;
  }
}

TEST(IndexGate, AnIndexThatMissesARecordIsStale) {
  qivo::testing::TempFolder folder;
  ASSERT_TRUE(CreateTable(folder.path() / "arts.dbf", testing::ArtsSpec()).has_value());
  sql::Session session;
  session.folder = folder.path();
  Exec(session, "INSERT INTO arts (numart) VALUES ('A1')");
  indexArts(folder.path(), {"UPPER(numart)", 20, ' ', "", ""});
  // A tool that ignores indexes appended record 2 behind the index's back.
  auto table = Table::Open(folder.path() / "arts.dbf", Table::Access::kReadWrite, {});
  std::string dbf = qivo::testing::ReadFile(folder.path() / "arts.dbf");
  const std::size_t headerLength = table->header().headerLength;
  const std::size_t recordLength = table->header().recordLength;
  std::string record = dbf.substr(headerLength, recordLength);
  record[1] = 'b';
  dbf.insert(headerLength + recordLength, record);
  dbf[4] = 2;
  qivo::testing::WriteFile(folder.path() / "arts.dbf", dbf);
  const Error error = ExecFailing(session, "DELETE FROM arts WHERE numart == 'A1'");
  EXPECT_EQ(error.kind(), ErrorKind::kStaleIndex);
  EXPECT_NE(error.message().find("tag T does not hold the key of record 2"), std::string::npos)
      << error.message();

  // REINDEX mends it: the tag is built again and the counter tells FoxPro users to re-read.
  const auto counter = [&] {
    const std::string cdx = qivo::testing::ReadFile(folder.path() / "arts.cdx");
    return ReadU32BE(reinterpret_cast<const std::uint8_t*>(cdx.data()) + 8);
  };
  const std::uint32_t before = counter();
  ASSERT_TRUE(Reindex(folder.path() / "arts.dbf", {}).has_value());
  EXPECT_EQ(counter(), before + 1);
  testing::ExpectTagsEqualRebuild(folder.path() / "arts.dbf", "after REINDEX");
  Exec(session, "DELETE FROM arts WHERE numart == 'A1'");
  testing::ExpectTagsEqualRebuild(folder.path() / "arts.dbf", "after the DELETE");
}

// Harbour writes a record before it takes the index lock: while another user holds the lock of a
// record whose keys disagree, that record is being written, and the write here is "in use"
// (tried again as REPROCESS says), not refused as a stale index; once the lock is free and the
// keys still disagree, the index is stale.
TEST(IndexGate, ARecordMidWriteByAnotherUserIsBusyNotStale) {
  qivo::testing::TempFolder folder;
  sql::Session session = testing::SessionOn(folder.path(), 1);
  twoIndexedArts(session);
  auto table = Table::Open(folder.path() / "arts.dbf", Table::Access::kRead, {});
  ASSERT_TRUE(table.has_value());
  // The other user has written record 2's new key field, and not yet its index entry.
  auto other = File::Open(folder.path() / "arts.dbf", File::Access::kReadWrite);
  ASSERT_TRUE(other.has_value());
  const LockLayout layout =
      LockLayoutFor(true, table->header().headerLength, table->header().recordLength);
  ASSERT_TRUE(other->TryLock(layout.RecordOffset(2), 1, LockMode::kExclusive).value());
  ASSERT_TRUE(other->WriteAt(table->header().RecordOffset(2) + 1, "B2", 2).has_value());

  const Error busy = ExecFailing(session, "UPDATE arts SET existencia = 1 WHERE numart == 'A1'");
  EXPECT_EQ(busy.kind(), ErrorKind::kRecordInUse) << busy.message();
  EXPECT_NE(busy.message().find("record 2"), std::string::npos) << busy.message();
  other->Unlock(layout.RecordOffset(2), 1);
  const Error stale = ExecFailing(session, "UPDATE arts SET existencia = 1 WHERE numart == 'A1'");
  EXPECT_EQ(stale.kind(), ErrorKind::kStaleIndex) << stale.message();
  EXPECT_NE(stale.message().find("does not hold the key of record 2"), std::string::npos)
      << stale.message();
}

// A seek that lands on a record whose data no longer give the key it sought (a tool that ignores
// indexes changed it) is refused as an index out of step, naming dbf-reindex and the table,
// rather than answering fewer rows than a scan would; while another user holds that record's
// lock it is being written, and its data decide. After a rebuild the search answers again.
TEST(IndexGate, ASeekOnARecordWhoseKeyMovedIsRefusedAsOutOfStep) {
  qivo::testing::TempFolder folder;
  sql::Session session = testing::SessionOn(folder.path(), 0);
  twoIndexedArts(session);
  auto table = Table::Open(folder.path() / "arts.dbf", Table::Access::kRead, {});
  ASSERT_TRUE(table.has_value());
  auto other = File::Open(folder.path() / "arts.dbf", File::Access::kReadWrite);
  ASSERT_TRUE(other.has_value());
  ASSERT_TRUE(other->WriteAt(table->header().RecordOffset(1) + 1, "Z9", 2).has_value());

  const Error stale = ExecFailing(session, "SELECT COUNT(*) FROM arts WHERE numart == 'A1'");
  EXPECT_EQ(stale.kind(), ErrorKind::kStaleIndex);
  EXPECT_EQ(stale.message(),
            "Index arts.cdx of table arts.dbf is out of step with its records: tag T lists record "
            "1 under a key its data no longer give, so a search through it would miss records; "
            "REINDEX it in FoxPro, or run dbf-reindex " +
                (folder.path() / "arts.dbf").string());
  // A writer's check before its first write finds the same, and names the same way out.
  const Error refused = ExecFailing(session, "UPDATE arts SET existencia = 1 WHERE numart == 'A2'");
  EXPECT_EQ(refused.kind(), ErrorKind::kStaleIndex);
  EXPECT_NE(refused.message().find("or run dbf-reindex " + (folder.path() / "arts.dbf").string()),
            std::string::npos)
      << refused.message();
  // Sought keys that the index holds in step are answered.
  EXPECT_EQ(Exec(session, "SELECT COUNT(*) FROM arts WHERE numart == 'A2'").resultSet->rows[0][0],
            Value(std::int64_t{1}));

  const LockLayout layout =
      LockLayoutFor(true, table->header().headerLength, table->header().recordLength);
  ASSERT_TRUE(other->TryLock(layout.RecordOffset(1), 1, LockMode::kExclusive).value());
  EXPECT_EQ(Exec(session, "SELECT COUNT(*) FROM arts WHERE numart == 'A1'").resultSet->rows[0][0],
            Value(std::int64_t{0}));
  other->Unlock(layout.RecordOffset(1), 1);

  ASSERT_TRUE(Reindex(folder.path() / "arts.dbf", {}).has_value());
  EXPECT_EQ(Exec(session, "SELECT COUNT(*) FROM arts WHERE numart == 'A1'").resultSet->rows[0][0],
            Value(std::int64_t{0}));
  EXPECT_EQ(Exec(session, "SELECT COUNT(*) FROM arts WHERE numart == 'Z9'").resultSet->rows[0][0],
            Value(std::int64_t{1}));
}

// A branch entry that is not the last entry of its child leaves the leaf chain (what the check
// before the first write compares) intact, but breaks seeks in FoxPro and Harbour: a change that
// passes through that page is refused as a stale index (a rebuild mends it), and nothing is
// written.
TEST(IndexGate, AChangeThroughABrokenBranchIsRefused) {
  qivo::testing::TempFolder folder;
  TableSpec spec;
  spec.fields = {{"NAME", 'C', 100, 0, 0, 1, 1}, {"ID", 'N', 8, 0, 0, 1, 1}};
  ASSERT_TRUE(CreateTable(folder.path() / "t.dbf", spec).has_value());
  sql::Session session = testing::SessionOn(folder.path());
  for (int n = 0; n < 30; ++n) {
    Exec(session, "INSERT INTO t (name, id) VALUES (?, ?)",
         {Value("N" + std::to_string(100 + n) + std::string(90, 'x')), Value(std::int64_t{n + 1})});
  }
  ASSERT_TRUE(CreateStructuralIndex(folder.path() / "t.dbf", {{"NAME", "name"}}).has_value());
  auto cdx = CdxFile::Open(folder.path() / "t.cdx", {});
  ASSERT_TRUE(cdx.has_value());
  const CdxTag tag = cdx->tags()[0];
  std::string bytes = qivo::testing::ReadFile(folder.path() / "t.cdx");
  auto* file = reinterpret_cast<std::uint8_t*>(bytes.data());
  auto root = DecodeNode(file + tag.root, tag.keyLength, ' ', "root");
  ASSERT_TRUE(root.has_value() && !root->leaf());
  // The root's first entry names a key above the one its child ends with (still below the next).
  root->entries[0].key.back() = 'y';
  EncodeNode(*root, tag.keyLength, ' ', file + tag.root);
  qivo::testing::WriteFile(folder.path() / "t.cdx", bytes);
  const std::string dbf = qivo::testing::ReadFile(folder.path() / "t.dbf");

  const Error error = ExecFailing(session, "UPDATE t SET name = 'A' WHERE id == 1");
  EXPECT_EQ(error.kind(), ErrorKind::kStaleIndex) << error.message();
  EXPECT_NE(error.message().find("branch entry"), std::string::npos) << error.message();
  EXPECT_EQ(qivo::testing::ReadFile(folder.path() / "t.cdx"), bytes);
  EXPECT_EQ(qivo::testing::ReadFile(folder.path() / "t.dbf"), dbf);
}

TEST(IndexGate, ReindexRefusesTagsItCannotBuildAndChangesNothing) {
  qivo::testing::TempFolder folder;
  ASSERT_TRUE(CreateTable(folder.path() / "arts.dbf", testing::ArtsSpec()).has_value());
  sql::Session session;
  session.folder = folder.path();
  Exec(session, "INSERT INTO arts (numart) VALUES ('A1')");
  indexArts(folder.path(), {"cambio", 8, '\0', "", ""});
  const std::string cdx = qivo::testing::ReadFile(folder.path() / "arts.cdx");
  const auto refused = Reindex(folder.path() / "arts.dbf", {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::kReadOnly);
  EXPECT_NE(refused.error().message().find("tag T: keys of datetime (T) values"), std::string::npos)
      << refused.error().message();
  EXPECT_EQ(qivo::testing::ReadFile(folder.path() / "arts.cdx"), cdx);
}

// Statements on an indexed table keep every tag equal to a rebuild; a candidate duplicate is
// refused with the table and its index unchanged.
TEST(IndexGate, StatementsOnASupportedTableKeepItsTags) {
  qivo::testing::TempFolder folder;
  ASSERT_TRUE(CreateTable(folder.path() / "arts.dbf", testing::ArtsSpec()).has_value());
  sql::Session session;
  session.folder = folder.path();
  session.locks.retries = 0;
  ASSERT_TRUE(CreateStructuralIndex(folder.path() / "arts.dbf",
                                    {{"NUMART", "numart", "", kTagCandidate},
                                     {"DESCRIP", "UPPER(descrip)", "!DELETED()"},
                                     {"PIEZAS", "piezas"}})
                  .has_value());

  for (int i = 0; i < 300; ++i) {
    Exec(session, "INSERT INTO arts (numart, descrip, piezas) VALUES (?, ?, ?)",
         {"N" + std::to_string(i), "Articulo " + std::to_string(i % 17), std::int64_t{i % 7}});
  }
  Exec(session, "UPDATE arts SET descrip = 'cambiado', piezas = 99 WHERE piezas = 3");
  Exec(session, "DELETE FROM arts WHERE piezas = 5");
  const std::string beforeDbf = qivo::testing::ReadFile(folder.path() / "arts.dbf");
  const std::string beforeCdx = qivo::testing::ReadFile(folder.path() / "arts.cdx");
  for (const char* statement : {"INSERT INTO arts (numart) VALUES ('N7')",
                                "UPDATE arts SET numart = 'N8' WHERE numart == 'N9'"}) {
    const Error error = ExecFailing(session, statement);
    EXPECT_EQ(error.kind(), ErrorKind::kDuplicateKey) << statement;
    EXPECT_NE(error.message().find("Uniqueness of index NUMART is violated"), std::string::npos)
        << error.message();
  }
  EXPECT_EQ(qivo::testing::ReadFile(folder.path() / "arts.dbf"), beforeDbf);
  EXPECT_EQ(qivo::testing::ReadFile(folder.path() / "arts.cdx"), beforeCdx);

  testing::ExpectTagsEqualRebuild(folder.path() / "arts.dbf", "after the statements");
  auto cdx = CdxFile::Open(folder.path() / "arts.cdx", {});
  ASSERT_TRUE(cdx.has_value());
  // 300 records less the deleted ones in the FOR tag; reading seeks through the new keys.
  EXPECT_EQ(cdx->Entries(cdx->tags()[0], ' ')->size(), 300u - 43u);
  EXPECT_EQ(Exec(session, "SELECT COUNT(1) FROM arts WHERE piezas = 99").resultSet->rows[0][0],
            Value(std::int64_t{43}));
}

}  // namespace
}  // namespace qivo::dbf
