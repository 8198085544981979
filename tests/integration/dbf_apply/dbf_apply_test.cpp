// Events of other sites written into FoxPro tables through the project's DBF driver (registered
// by the project's install script): the statement forms against real files, the stock
// recomputation, a second application of the same document, and the refusal of names that would
// change what a statement does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "dbf/table/file_observer.hpp"
#include "dbf/table/index_build.hpp"
#include "dbf/table/journal.hpp"
#include "location/dbf.hpp"
#include "sql/odbc/db_odbc.hpp"
#include "support/child_process.hpp"
#include "support/read_event.hpp"
#include "support/temp_folder.hpp"
#include "unit/dbf/dbf_testing.hpp"

namespace qivo::location {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qivo::testing::ReadFile;

std::string demoSchema(const std::string& name) {
  return ReadFile(fs::path(QIVO_SOURCE_DIR) / "tools/trelvos-sim/data" / name);
}

class DbfApply : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Before the first ODBC call of the process: the driver registered under the FoxPro driver's
    // name by the install step itself, into the odbcinst.ini of a folder of the suite's own.
    // Run twice, as an installer may be: one entry stays.
    static qivo::testing::TempFolder ini;
    ::setenv("ODBCSYSINI", ini.path().c_str(), 1);
    std::ofstream(ini.path() / "odbc.ini") << "";
    ::setenv("ODBCINI", (ini.path() / "odbc.ini").c_str(), 1);
    for (int run = 0; run < 2; ++run) {
      qivo::testing::ChildProcess script(
          "/bin/bash",
          {(fs::path(QIVO_SOURCE_DIR) / "dbf/install/register-driver.sh").string(),
           QIVO_DBF_DRIVER},
          ini.path(), ini.path() / "register.txt");
      ASSERT_EQ(script.WaitFor(30s), 0) << ReadFile(ini.path() / "register.txt");
    }
    const std::string registered = ReadFile(ini.path() / "odbcinst.ini");
    EXPECT_EQ(registered.find("[Microsoft Visual FoxPro Driver]"),
              registered.rfind("[Microsoft Visual FoxPro Driver]"))
        << registered;
  }

  void SetUp() override {
    makeTables(data_.path());
    auto map = std::make_shared<dbschema::MapTables>();
    ASSERT_TRUE(
        dbschema::LoadMap({demoSchema("esquemaqivo.json"), demoSchema("custom.json")}, *map));
    side_.DirDBF = data_.path().string();
    side_.MapTables = map;
    side_.Mends = mends_;
  }

  static void makeTables(const fs::path& folder) {
    const fs::path data = fs::path(QIVO_SOURCE_DIR) / "tools/trelvos-sim/data";
    qivo::testing::ChildProcess tool(
        QIVO_DBF_TABLES,
        {folder.string(), (data / "esquemaqivo.json").string(), (data / "custom.json").string()},
        folder, folder.parent_path() / (folder.filename().string() + "-tables.txt"));
    ASSERT_EQ(tool.WaitFor(30s), 0);
  }

  // Gives `arts` a structural index on NUMART alone, then changes record 1's NUMART to `numart`
  // behind its back, as a tool that ignores indexes would: its tag lists record 1 under the old
  // key.
  static void makeIndexStale(const fs::path& arts, const std::string& numart = "Z9") {
    fs::remove(arts.parent_path() / "arts.cdx");
    std::string bytes = ReadFile(arts);
    bytes[28] = static_cast<char>(bytes[28] & ~dbf::kTableHasCdx);
    qivo::testing::WriteFile(arts, bytes);
    ASSERT_TRUE(dbf::CreateStructuralIndex(arts, {{"NUMART", "numart"}}).has_value());
    auto table = dbf::Table::Open(arts, dbf::Table::Access::kRead, {});
    ASSERT_TRUE(table.has_value());
    const dbf::Field* field = table->header().FindField("NUMART");
    std::vector<std::uint8_t> record;
    ASSERT_EQ(table->ReadRecords(1, 1, record).value(), 1u);
    ASSERT_TRUE(table->codec().Encode(*field, dbf::Value(numart), record.data(), {}));
    auto file = dbf::File::Open(arts, dbf::File::Access::kReadWrite);
    ASSERT_TRUE(file->WriteAt(table->header().RecordOffset(1), record.data(), record.size()));
  }

  // Rows of a query on the folder, each as its values described and joined by "|".
  std::vector<std::string> rows(const std::string& query) {
    auto pool = ::qivo::odbc::OpenODBC(side_.DirDBF);
    EXPECT_TRUE(pool.has_value());
    if (!pool) return {};
    std::vector<std::string> out;
    auto result = (*pool)->Query(query);
    EXPECT_TRUE(result.has_value()) << result.error().message();
    while (result) {
      auto next = result->Next();
      if (!next || !*next) break;
      std::string line;
      for (const auto& value : result->Values()) {
        // Character columns come as the table's bytes, padded to the width; the cases here are
        // plain ASCII, compared without the padding on the right.
        const auto* bytes = std::get_if<sql::Bytes>(&value);
        std::string text;
        if (bytes != nullptr) {
          text = bytes->data.substr(0, bytes->data.find_last_not_of(' ') + 1);
        }
        line += (line.empty() ? "" : "|") +
                (bytes != nullptr ? "\"" + text + "\"" : sql::Describe(value));
      }
      out.push_back(line);
    }
    (void)(*pool)->Close();
    return out;
  }

  qivo::testing::TempFolder work_;  // the agent's folder: its logs go there
  qivo::testing::WorkingFolder inWork_{work_.path()};
  bool logs_ = fs::create_directory(work_.path() / "logs");
  qivo::testing::TempFolder data_;
  DbfSide side_;
  std::shared_ptr<observe::DbfMends> mends_ = std::make_shared<observe::DbfMends>();
};

location::Event event(const std::string& type, const std::string& actions) {
  return testing::ReadTestEvent(
      R"(<event dev="PC" usr="1" time="20240229120000" loc="1" ref="R" type=")" + type +
      R"(" src="S" version="1">)" + actions + "</event>");
}

const std::string kPad18 = std::string(18, ' ');

TEST_F(DbfApply, EventsReachTheTablesAndASecondRunChangesNothing) {
  // One article and its stock in two warehouses; the stock is summed into arts.
  const location::Event stock = event(
      "ACTEXIST",
      R"(<action cmd="write" tbl="arts"><dbf fld="NUMART" val="A1"></dbf><keys numart="A1"></keys>)"
      R"(<flds desart="Martillo" existencia="0" iva="1" activo="T" fecalta="20240229"></flds></action>)"
      R"(<action cmd="write" tbl="multialm"><dbf fld="NUMART+NUMALM" val=")" +
          kPad18 +
          R"(A1   1"></dbf><keys numart="A1" numalm="1"></keys><flds existencia="4.5"></flds></action>)"
          R"(<action cmd="write" tbl="multialm"><dbf fld="NUMART+NUMALM" val=")" +
          kPad18 +
          R"(A1   2"></dbf><keys numart="A1" numalm="2"></keys><flds existencia="3"></flds></action>)");
  const std::vector<std::string> expectedArts = {
      "\"" + kPad18 + "A1\"|\"Martillo\"|7.5|1|true|DateTime(2024-02-29)"};
  for (int run = 1; run <= 2; ++run) {
    ASSERT_TRUE(side_.ProcessEvent(stock, "remoto").has_value()) << "run " << run;
    // Upserts found through the expression: the second run updates the same records.
    const auto arts = rows("SELECT numart, desart, existencia, iva, activo, fecalta FROM arts");
    ASSERT_EQ(arts.size(), 1u) << "run " << run;
    EXPECT_EQ(arts[0].substr(0, arts[0].find("|DateTime")),
              expectedArts[0].substr(0, expectedArts[0].find("|DateTime")));
    EXPECT_NE(arts[0].find("DateTime(2024-02-29T00:00:00"), std::string::npos) << arts[0];
    EXPECT_EQ(rows("SELECT numalm, existencia FROM multialm"),
              (std::vector<std::string>{"\"   1\"|4.5", "\"   2\"|3"}));
  }

  // The stock of the kind "local" is not recomputed; an article without warehouses has 0.
  ASSERT_TRUE(
      side_
          .ProcessEvent(
              event("ACTEXIST",
                    R"(<action cmd="delete" tbl="multialm"><dbf fld="NUMART+NUMALM" val=")" +
                        kPad18 + R"(A1   2"></dbf></action>)"),
              "local")
          .has_value());
  EXPECT_EQ(rows("SELECT existencia FROM arts"), (std::vector<std::string>{"7.5"}));
  ASSERT_TRUE(
      side_
          .ProcessEvent(
              event("ACTEXIST",
                    R"(<action cmd="delete" tbl="multialm"><dbf fld="NUMART+NUMALM" val=")" +
                        kPad18 + R"(A1   1"></dbf><keys numart="A1"></keys></action>)"),
              "remoto")
          .has_value());
  EXPECT_EQ(rows("SELECT existencia FROM arts"), (std::vector<std::string>{"0"}));

  // An empty date is FoxPro's empty date; a delete removes the record the expression names.
  ASSERT_TRUE(
      side_
          .ProcessEvent(
              event("CAMBIO", R"(<action cmd="write" tbl="arts"><dbf fld="NUMART" val="A1"></dbf>)"
                              R"(<flds fecalta=""></flds></action>)"),
              "remoto")
          .has_value());
  EXPECT_NE(rows("SELECT fecalta FROM arts")[0].find("1899-12-30"), std::string::npos);
  ASSERT_TRUE(
      side_
          .ProcessEvent(
              event(
                  "BAJA",
                  R"(<action cmd="delete" tbl="arts"><dbf fld="NUMART" val="A1"></dbf></action>)"),
              "remoto")
          .has_value());
  EXPECT_EQ(rows("SELECT COUNT(1) FROM arts"), (std::vector<std::string>{"0"}));
  // The tables carry structural indexes, as the desktop software's do: every tag was kept.
  for (const char* table : {"arts.dbf", "multialm.dbf"}) {
    ASSERT_TRUE(fs::exists(fs::path(data_.path()) / (fs::path(table).stem().string() + ".cdx")));
    qivo::dbf::testing::ExpectTagsEqualRebuild(data_.path() / table, table);
  }
}

TEST_F(DbfApply, FailingActionKeepsTheEarlierOnesAndTheRetrySkipsThem) {
  // lineas.dbf is missing: the first action is written, the second fails, the third is not tried.
  // The actions are plain inserts, which a second run would write again.
  const fs::path lineas = data_.path() / "lineas.dbf";
  fs::rename(lineas, work_.path() / "lineas.dbf");
  const location::Event document =
      event("ALTA", R"(<action cmd="write" tbl="arts"><flds numart="B1"></flds></action>)"
                    R"(<action cmd="write" tbl="lineas"><flds numlin="L1"></flds></action>)"
                    R"(<action cmd="write" tbl="arts"><flds numart="B2"></flds></action>)");
  DbfProgress progress;
  auto applied = side_.ProcessEvent(document, "remoto", progress);
  ASSERT_FALSE(applied.has_value());
  EXPECT_NE(applied.error().message().find("lineas"), std::string::npos)
      << applied.error().message();
  EXPECT_EQ(progress.actionsDone, 1u);
  EXPECT_EQ(rows("SELECT numart FROM arts"), (std::vector<std::string>{"\"" + kPad18 + "B1\""}));

  fs::rename(work_.path() / "lineas.dbf", lineas);
  ASSERT_TRUE(side_.ProcessEvent(document, "remoto", progress));
  EXPECT_EQ(progress.actionsDone, 3u);
  EXPECT_EQ(rows("SELECT numart FROM arts"),
            (std::vector<std::string>{"\"" + kPad18 + "B1\"", "\"" + kPad18 + "B2\""}));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM lineas"), (std::vector<std::string>{"1"}));

  // A try cut short after its append reached the table left the progress naming that append and
  // the records before it: the next try takes it as written when the table grew, and writes it
  // when it did not. Each append is announced first, with its table's records at that moment.
  std::vector<std::pair<std::size_t, std::int64_t>> announced;
  const auto keep = [&](const DbfProgress& now) -> base::Status {
    announced.emplace_back(now.actionsDone, now.recordsBeforeAppend);
    return {};
  };
  DbfProgress landed{2, 1, keep};  // arts held 1 record before B2, which is there
  ASSERT_TRUE(side_.ProcessEvent(document, "remoto", landed));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM arts"), (std::vector<std::string>{"2"}));
  DbfProgress notLanded{2, 2, keep};  // arts held 2 records and did not grow: B2 is written
  ASSERT_TRUE(side_.ProcessEvent(document, "remoto", notLanded));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM arts"), (std::vector<std::string>{"3"}));
  EXPECT_EQ(announced,
            (std::vector<std::pair<std::size_t, std::int64_t>>{{3, -1}, {2, 2}, {3, -1}}));
}

// Everything the day's error logs of the agent's folder say.
std::string errorLogs(const fs::path& work) {
  std::string text;
  for (const auto& entry : fs::directory_iterator(work / "logs")) text += ReadFile(entry.path());
  return text;
}

// A table whose index a tool that ignores indexes left out of date (record 1's key changed
// behind it) is rebuilt by the location itself, logged, and the action goes through; with
// QIVOSYNC_DBF_AUTO_REINDEX=0 the action fails naming dbf-reindex and the table.
TEST_F(DbfApply, AStaleIndexIsRebuiltByTheLocationUnlessItsPolicySaysNo) {
  const location::Event first =
      event("ALTA", R"(<action cmd="write" tbl="arts"><flds numart="A1"></flds></action>)");
  ASSERT_TRUE(side_.ProcessEvent(first, "remoto").has_value());
  const fs::path arts = data_.path() / "arts.dbf";
  const auto staleIndex = [&] { makeIndexStale(arts); };
  const location::Event second =
      event("ALTA", R"(<action cmd="write" tbl="arts"><flds numart="B1"></flds></action>)");

  staleIndex();
  ::setenv("QIVOSYNC_DBF_AUTO_REINDEX", "0", 1);
  auto refused = side_.ProcessEvent(second, "remoto");
  ::unsetenv("QIVOSYNC_DBF_AUTO_REINDEX");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), utils::ErrorKind::kStaleIndex);
  EXPECT_NE(refused.error().message().find("dbf-reindex " + arts.string()), std::string::npos)
      << refused.error().message();
  EXPECT_EQ(mends_->IndexesRebuilt(), 0u);

  ASSERT_TRUE(side_.ProcessEvent(second, "remoto").has_value());
  dbf::testing::ExpectTagsEqualRebuild(arts, "after the location rebuilt the index");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM arts"), (std::vector<std::string>{"2"}));
  EXPECT_NE(errorLogs(work_.path()).find("Indice de la tabla arts.dbf reconstruido"),
            std::string::npos)
      << errorLogs(work_.path());
  // Counted for the metrics and the status page, with the table and its tags.
  EXPECT_EQ(mends_->IndexesRebuilt(), 1u);
  EXPECT_EQ(mends_->JournalsRecovered(), 0u);
  ASSERT_TRUE(mends_->Last().has_value());
  EXPECT_NE(mends_->Last()->what.find("arts.dbf"), std::string::npos) << mends_->Last()->what;
  EXPECT_NE(mends_->Last()->what.find("NUMART"), std::string::npos) << mends_->Last()->what;
}

// The location looks for an event's record before it writes it: when that search lands on a
// record whose data no longer give the key it sought (the index is out of step), the location
// mends the index by itself (or, when its policy says no, names dbf-reindex and the table), and
// the record is written once. A search through the driver meets the same refusal instead of
// answering fewer rows; dbf-reindex prints each tag it rebuilt and the records it read, and the
// search answers again. (The location stores article numbers right-aligned, as the desktop
// software does.)
TEST_F(DbfApply, ASearchOnAnIndexOutOfStepNamesDbfReindexAndTheLocationMendsIt) {
  const location::Event a1 =
      event("ALTA", R"(<action cmd="write" tbl="arts"><flds numart="A1"></flds></action>)");
  ASSERT_TRUE(side_.ProcessEvent(a1, "remoto").has_value());
  const fs::path arts = data_.path() / "arts.dbf";
  makeIndexStale(arts);
  ::setenv("QIVOSYNC_DBF_AUTO_REINDEX", "0", 1);
  auto held = side_.ProcessEvent(a1, "remoto");
  ::unsetenv("QIVOSYNC_DBF_AUTO_REINDEX");
  ASSERT_FALSE(held.has_value());
  EXPECT_EQ(held.error().kind(), utils::ErrorKind::kStaleIndex);
  EXPECT_NE(held.error().message().find("dbf-reindex " + arts.string()), std::string::npos)
      << held.error().message();
  ASSERT_TRUE(side_.ProcessEvent(a1, "remoto").has_value());
  EXPECT_EQ(mends_->IndexesRebuilt(), 1u);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM arts WHERE numart == '" + kPad18 + "A1'"),
            (std::vector<std::string>{"1"}));
  dbf::testing::ExpectTagsEqualRebuild(arts, "after the location rebuilt the index");

  // Through the driver: refused, never answered with fewer rows.
  makeIndexStale(arts, "Z8");
  {
    auto pool = ::qivo::odbc::OpenODBC(side_.DirDBF);
    ASSERT_TRUE(pool.has_value());
    // Refused when the statement runs or at its first fetch.
    utils::Status refused = utils::Status{};
    auto result = (*pool)->Query("SELECT COUNT(*) FROM arts WHERE numart == 'Z9'");
    if (!result) {
      refused = result.error();
    } else if (auto next = result->Next(); !next) {
      refused = next.error();
    }
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), utils::ErrorKind::kStaleIndex);
    const std::string message = refused.error().message();
    EXPECT_NE(message.find("tag NUMART lists record 1 under a key its data no longer give"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("dbf-reindex " + arts.string()), std::string::npos) << message;
    (void)(*pool)->Close();
  }
  const fs::path output = work_.path() / "dbf-reindex.txt";
  qivo::testing::ChildProcess tool(QIVO_DBF_REINDEX, {arts.string()}, work_.path(), output);
  ASSERT_EQ(tool.WaitFor(30s), 0) << ReadFile(output);
  EXPECT_EQ(ReadFile(output), arts.string() + ": 2 record(s) read\n" +
                                  "  tag NUMART rebuilt: numart, 2 key(s)\n" + arts.string() +
                                  " reindexed: 1 tag(s) rebuilt from 2 record(s)\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM arts WHERE numart == 'Z9'"),
            (std::vector<std::string>{"0"}));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM arts WHERE numart == 'Z8'"),
            (std::vector<std::string>{"1"}));
}

// A change the agent was killed in the middle of (its journal whole, the table not yet written)
// is completed when the location next starts writing, before anything else, and logged.
TEST_F(DbfApply, AChangeCutShortIsCompletedWhenTheLocationStarts) {
  const fs::path arts = data_.path() / "arts.dbf";
  ASSERT_TRUE(fs::exists(data_.path() / "arts.cdx"));
  {
    dbf::SetFileObserver([](const dbf::FileEvent& event) -> dbf::Status {
      if (event.kind != dbf::FileEvent::Kind::kWrite || event.path.extension() == ".qjl") return {};
      return dbf::Error(dbf::ErrorKind::kIo, "killed");
    });
    dbf::sql::Session session;
    session.folder = data_.path();
    dbf::testing::ExecFailing(session, "INSERT INTO arts (numart) VALUES ('K1')");
    dbf::SetFileObserver(nullptr);
  }
  ASSERT_TRUE(dbf::JournalPending(dbf::JournalPathFor(arts)));
  ASSERT_TRUE(side_
                  .ProcessEvent(event("ALTA", R"(<action cmd="write" tbl="arts"><flds )"
                                              R"(numart="K2"></flds></action>)"),
                                "remoto")
                  .has_value());
  EXPECT_FALSE(dbf::JournalPending(dbf::JournalPathFor(arts)));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM arts"), (std::vector<std::string>{"2"}));
  dbf::testing::ExpectTagsEqualRebuild(arts, "after the recovery");
  EXPECT_NE(errorLogs(work_.path()).find("Tabla arts.dbf recuperada"), std::string::npos)
      << errorLogs(work_.path());
  EXPECT_EQ(mends_->JournalsRecovered(), 1u);
  EXPECT_EQ(mends_->IndexesRebuilt(), 0u);
}

// Every file of a folder with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files[entry.path().string()] = ReadFile(entry.path());
  }
  return files;
}

TEST_F(DbfApply, HostileTableNamesAndExpressionsAreRefusedAndChangeNoFile) {
  ASSERT_TRUE(
      side_
          .ProcessEvent(
              event("ALTA", R"(<action cmd="write" tbl="arts"><dbf fld="NUMART" val="C1"></dbf>)"
                            R"(<keys numart="C1"></keys><flds desart="queda"></flds></action>)"),
              "remoto")
          .has_value());
  // A folder beside the DBF folder that a path in a table name could reach.
  const fs::path victim = data_.path() / "otra";
  fs::create_directories(victim);
  fs::copy_file(data_.path() / "arts.dbf", victim / "arts.dbf");
  const auto before = snapshot(data_.path());
  const std::vector<std::string> hostile = {
      R"(<action cmd="delete" tbl="arts"><dbf fld="NUMART OR .T. OR NUMART" val="x"></dbf></action>)",
      R"(<action cmd="delete" tbl="arts WHERE .T. OR numart"><dbf fld="NUMART" val="C1"></dbf></action>)",
      R"(<action cmd="delete" tbl="otra/arts"><dbf fld="NUMART" val="C1"></dbf></action>)",
      R"(<action cmd="write" tbl="../arts"><flds desart="x"></flds></action>)",
      R"(<action cmd="write" tbl="arts"><dbf fld="NUMART)+(NUMART" val="C1"></dbf><flds desart="x"></flds></action>)",
      R"(<action cmd="write" tbl="arts"><dbf fld="" val="C1"></dbf><flds desart="x"></flds></action>)",
  };
  for (const std::string& action : hostile) {
    auto applied = side_.ProcessEvent(event("X", action), "remoto");
    ASSERT_FALSE(applied.has_value()) << action;
    EXPECT_NE(applied.error().message().find("no es valid"), std::string::npos)
        << applied.error().message();
  }
  EXPECT_EQ(snapshot(data_.path()), before);
}

}  // namespace
}  // namespace qivo::location
