// Searches through the structural index: for every WHERE shape a tag can serve, a table with an
// index and the same table without one give the same rows, counts, sums and changes; the index
// is used exactly where it finds every matching record; and what a connection keeps of an index
// between its statements follows the changes other users make to it.
#include <gtest/gtest.h>

#include <fstream>

#include "dbf/table/cdx_file.hpp"
#include "dbf/table/index_build.hpp"
#include "unit/dbf/dbf_testing.hpp"

namespace qivo::dbf::sql {
namespace {

using testing::Exec;

enum class Path { kSeek, kScan };

struct Shape {
  const char* where;
  std::vector<Value> parameters;
  Path hidingDeleted;   // SET DELETED ON
  Path showingDeleted;  // SET DELETED OFF
};

Session sessionIn(const std::filesystem::path& folder) {
  Session session;
  session.folder = folder;
  session.locks.retries = 0;
  return session;
}

// The same small table in two folders, the second with a structural index: records with
// leading and trailing blanks, letters in three cases, an empty date and a deleted record.
void makeTables(const std::filesystem::path& plain, const std::filesystem::path& indexed) {
  for (const auto& folder : {plain, indexed}) {
    ASSERT_TRUE(CreateTable(folder / "arts.dbf", testing::ArtsSpec()).has_value());
    Session session = sessionIn(folder);
    struct Row {
      const char* numart;
      const char* almacen;
      const char* descrip;
      double existencia;
      double piezas;
      Date alta;
    };
    const Date day{2019, 8, 31};
    for (const Row& row :
         {Row{"A001", "01", "Martillo", 5, 3, day}, Row{"A001", "02", "MARTILLO", 7, 3, day},
          Row{"A0011", "01", "martillo", 1, 4, Date{2020, 1, 2}},
          Row{"  A001", "01", "Clavo", 2, 3, kEmptyDate}, Row{"B002", "03", "Clavo", 3, 5, day},
          Row{"B002", "03", "Pija", 7, 6, day}}) {
      Exec(session,
           "INSERT INTO arts (numart, almacen, descrip, existencia, piezas, alta) "
           "VALUES (?,?,?,?,?,?)",
           {std::string(row.numart), std::string(row.almacen), std::string(row.descrip),
            row.existencia, row.piezas, row.alta});
    }
    // A deleted record in the warehouse a tag FOR !DELETED() holds.
    Exec(session, "DELETE FROM arts WHERE numart == 'B002' AND descrip == 'Clavo'");
  }
  ASSERT_TRUE(CreateStructuralIndex(indexed / "arts.dbf", {{"NUMART", "numart"},
                                                           {"NUMALM", "numart+almacen"},
                                                           {"DESCRIP", "UPPER(descrip)"},
                                                           {"PIEZAS", "piezas"},
                                                           {"EXIST", "existencia"},
                                                           {"ALTA", "DTOS(alta)"},
                                                           {"PZALM", "STR(piezas,6)+almacen"},
                                                           {"VIVOS", "almacen", "!DELETED()"}})
                  .has_value());
}

class IndexSeek : public ::testing::Test {
 protected:
  void SetUp() override { makeTables(plain_.path(), indexed_.path()); }

  qivo::testing::TempFolder plain_;
  qivo::testing::TempFolder indexed_;
};

std::vector<std::vector<Value>> rowsOf(Session& session, const std::string& text,
                                       const std::vector<Value>& parameters) {
  auto outcome = Exec(session, text, parameters);
  return outcome.resultSet ? outcome.resultSet->rows.values() : std::vector<std::vector<Value>>{};
}

TEST_F(IndexSeek, SeekAndScanGiveTheSameRows) {
  const Value a001 = std::string("A001");
  const std::vector<Shape> shapes = {
      {"numart == ?", {a001}, Path::kSeek, Path::kSeek},
      {"numart == ?", {std::string("A001     ")}, Path::kSeek, Path::kSeek},  // trailing blanks
      {"numart == ?", {std::string("  A001")}, Path::kSeek, Path::kSeek},
      {"numart = ?", {std::string("A00")}, Path::kSeek, Path::kSeek},  // = walks the prefix
      {"numart == ?", {std::string("B002")}, Path::kSeek, Path::kSeek},
      {"numart+almacen == ?",
       {std::string("A001") + std::string(16, ' ') + "02"},
       Path::kSeek,
       Path::kSeek},
      {"almacen == '01' AND numart == ?", {a001}, Path::kSeek, Path::kSeek},
      {"descrip == ?", {std::string("Martillo")}, Path::kSeek, Path::kSeek},  // UPPER() tag
      {"piezas == ?", {3.0}, Path::kSeek, Path::kSeek},
      {"piezas == ?", {3.5}, Path::kSeek, Path::kSeek},  // no whole number: an empty walk
      {"existencia == ?", {std::int64_t{7}}, Path::kSeek, Path::kSeek},
      {"alta == ?", {std::string("{d '2019-08-31'}")}, Path::kSeek, Path::kSeek},  // DTOS()
      {"alta == ?", {Date{1899, 12, 30}}, Path::kScan, Path::kScan},               // the empty date
      {"piezas == ? AND almacen == ?", {3.0, std::string("01")}, Path::kSeek, Path::kSeek},
      // Only a tag FOR !DELETED() holds the warehouse: usable while deleted records are hidden.
      {"almacen == ?", {std::string("03")}, Path::kSeek, Path::kScan},
      {"activo == ?", {false}, Path::kScan, Path::kScan},
      {"numart == ?", {Value(Null{})}, Path::kScan, Path::kScan},
      // Ranges and prefixes walk a tag between their bounds.
      {"numart > ?", {a001}, Path::kSeek, Path::kSeek},
      {"numart >= 'A001' AND numart < 'B'", {}, Path::kSeek, Path::kSeek},
      {"numart BETWEEN 'A0' AND ?", {a001}, Path::kSeek, Path::kSeek},
      {"numart <= ?", {std::string("  A001")}, Path::kSeek, Path::kSeek},
      {"numart < 'A001x'", {}, Path::kSeek, Path::kSeek},  // longer than nothing the field holds
      {"numart LIKE 'A00%'", {}, Path::kSeek, Path::kSeek},
      {"numart LIKE ?", {std::string("A0_1%")}, Path::kSeek, Path::kSeek},
      {"numart = ?", {a001}, Path::kSeek, Path::kSeek},  // A001 and A0011
      {"piezas > ? AND piezas <= ?", {3.0, 5.0}, Path::kSeek, Path::kSeek},
      {"piezas BETWEEN 3.5 AND 5", {}, Path::kSeek, Path::kSeek},
      {"existencia < ?", {5.0}, Path::kSeek, Path::kSeek},
      {"existencia >= -1 AND descrip LIKE 'C%'", {}, Path::kSeek, Path::kSeek},
      // The leading field fixed, the next one bounded: numart+almacen walked from A001+02.
      {"numart == ? AND almacen > '01'", {a001}, Path::kSeek, Path::kSeek},
      {"almacen >= '02'", {}, Path::kSeek, Path::kScan},  // the FOR !DELETED() tag
      // What no walk of a tag bounds is read whole.
      {"numart = ''", {}, Path::kScan, Path::kScan},
      {"numart LIKE '%1'", {}, Path::kScan, Path::kScan},
      {"numart > 'A' OR piezas = 3", {}, Path::kScan, Path::kScan},
      {"NOT numart > 'A'", {}, Path::kScan, Path::kScan},
      {"numart NOT BETWEEN 'A' AND 'B'", {}, Path::kScan, Path::kScan},
      {"alta > {d '2019-01-01'}", {}, Path::kScan, Path::kScan},  // a DTOS() tag
      {"descrip > 'M'", {}, Path::kScan, Path::kScan},            // an UPPER() tag
  };
  const std::string statements[] = {
      "SELECT * FROM arts WHERE ", "SELECT COUNT(1), SUM(existencia) FROM arts WHERE ",
      "UPDATE arts SET existencia = existencia + 1 WHERE ", "DELETE FROM arts WHERE "};
  for (const bool hide : {true, false}) {
    for (const auto& shape : shapes) {
      // Fresh tables for every shape: its DELETE must not take away the next shape's records.
      qivo::testing::TempFolder plainFolder;
      qivo::testing::TempFolder indexedFolder;
      makeTables(plainFolder.path(), indexedFolder.path());
      Session plain = sessionIn(plainFolder.path());
      Session indexed = sessionIn(indexedFolder.path());
      plain.hideDeleted = indexed.hideDeleted = hide;
      const Path expected = hide ? shape.hidingDeleted : shape.showingDeleted;
      for (const auto& statement : statements) {
        const std::string text = statement + shape.where;
        const std::string what = text + (hide ? " (DELETED ON)" : " (DELETED OFF)");
        const auto before = IndexReads().seeks;
        auto fromIndex = Exec(indexed, text, shape.parameters);
        EXPECT_EQ(IndexReads().seeks > before, expected == Path::kSeek) << what;
        auto fromScan = Exec(plain, text, shape.parameters);
        EXPECT_EQ(fromIndex.rowCount, fromScan.rowCount) << what;
        ASSERT_EQ(fromIndex.resultSet.has_value(), fromScan.resultSet.has_value()) << what;
        if (fromIndex.resultSet) {
          EXPECT_EQ(fromIndex.resultSet->rows, fromScan.resultSet->rows) << what;
        }
      }
      // Both tables went through the same changes: the same records, deleted ones included.
      Session everyIndexed = sessionIn(indexedFolder.path());
      Session everyPlain = sessionIn(plainFolder.path());
      everyIndexed.hideDeleted = everyPlain.hideDeleted = false;
      EXPECT_EQ(rowsOf(everyIndexed, "SELECT * FROM arts", {}),
                rowsOf(everyPlain, "SELECT * FROM arts", {}))
          << shape.where;
      testing::ExpectTagsEqualRebuild(indexedFolder.path() / "arts.dbf", shape.where);
    }
  }
}

// ORDER BY on a tag's fields walks the tag instead of sorting, WHERE bounds or not; the rows
// are those of the table without an index, ties in record order, NULL-free keys only.
TEST_F(IndexSeek, OrderByATagGivesTheSortedRows) {
  struct Order {
    const char* statement;
    Path path;
  };
  const Order orders[] = {
      {"SELECT * FROM arts ORDER BY numart", Path::kSeek},
      {"SELECT numart, almacen FROM arts ORDER BY numart DESC", Path::kSeek},
      {"SELECT * FROM arts ORDER BY numart, almacen", Path::kSeek},
      {"SELECT * FROM arts ORDER BY numart DESC, almacen DESC", Path::kSeek},
      {"SELECT TOP 2 numart FROM arts ORDER BY piezas", Path::kSeek},
      {"SELECT DISTINCT almacen FROM arts ORDER BY almacen", Path::kSeek},  // FOR !DELETED()
      {"SELECT * FROM arts WHERE numart >= 'A' ORDER BY numart DESC", Path::kSeek},
      {"SELECT * FROM arts WHERE piezas > 3 ORDER BY existencia", Path::kSeek},
      {"SELECT * FROM arts ORDER BY numart, almacen DESC", Path::kScan},  // mixed directions
      {"SELECT * FROM arts ORDER BY almacen, numart", Path::kScan},       // no such tag
      {"SELECT * FROM arts ORDER BY descrip", Path::kScan},               // an UPPER() tag
  };
  Session plain = sessionIn(plain_.path());
  Session indexed = sessionIn(indexed_.path());
  for (const auto& order : orders) {
    const auto before = IndexReads().seeks;
    const auto fromIndex = rowsOf(indexed, order.statement, {});
    EXPECT_EQ(IndexReads().seeks > before, order.path == Path::kSeek) << order.statement;
    EXPECT_EQ(fromIndex, rowsOf(plain, order.statement, {})) << order.statement;
    EXPECT_FALSE(fromIndex.empty()) << order.statement;
  }
}

// A result's rows decode their values when they are read, but from the records as the SELECT
// found them: a change made before they are read (another statement, another user) does not
// show in them, whether the rows came from a scan or from the table read whole in a tag's order.
TEST_F(IndexSeek, AResultKeepsTheRecordsAsItFoundThem) {
  for (const auto& folder : {plain_.path(), indexed_.path()}) {
    Session session = sessionIn(folder);
    const std::string select = "SELECT numart, existencia FROM arts ORDER BY numart";
    const Outcome kept = Exec(session, select);
    const auto before = rowsOf(session, select, {});
    Exec(session, "UPDATE arts SET existencia = existencia + 1");
    ASSERT_NE(rowsOf(session, select, {}), before) << folder;
    EXPECT_EQ(kept.resultSet->rows, before) << folder;
  }
}

// Text is ordered by the bytes of the table's code page (MACHINE collation), as its tags order
// it: in Windows-1252 the euro sign (0x80) comes before Ñ (0xD1) and á (0xE1), where Unicode puts
// it after them. Sorts, ranges (also inside OR), MIN and MAX agree with and without a tag.
TEST(MachineCollation, TextIsOrderedByTheCodePagesBytes) {
  qivo::testing::TempFolder plainFolder;
  qivo::testing::TempFolder indexedFolder;
  for (const auto& folder : {plainFolder.path(), indexedFolder.path()}) {
    ASSERT_TRUE(CreateTable(folder / "arts.dbf", testing::ArtsSpec()).has_value());
    Session session = sessionIn(folder);
    for (const char* name : {"ábaco", "Zeta", "€uro", "zeta", "Ñu"}) {
      Exec(session, "INSERT INTO arts (numart, descrip) VALUES ('A', ?)", {std::string(name)});
    }
  }
  ASSERT_TRUE(CreateStructuralIndex(indexedFolder.path() / "arts.dbf", {{"DESCRIP", "descrip"}})
                  .has_value());
  const auto names = [](const std::vector<std::vector<Value>>& rows) {
    std::string joined;
    for (const auto& row : rows) {
      std::string name = std::get<std::string>(row.at(0));
      name.erase(name.find_last_not_of(' ') + 1);
      joined += name + ",";
    }
    return joined;
  };
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT descrip FROM arts ORDER BY descrip", "Zeta,zeta,€uro,Ñu,ábaco,"},
      {"SELECT descrip FROM arts ORDER BY descrip DESC", "ábaco,Ñu,€uro,zeta,Zeta,"},
      {"SELECT descrip FROM arts WHERE descrip < 'Ñ'", "Zeta,€uro,zeta,"},
      {"SELECT descrip FROM arts WHERE descrip < 'Ñ' OR piezas = 99", "Zeta,€uro,zeta,"},
      {"SELECT descrip FROM arts WHERE descrip BETWEEN '€' AND 'Ñz'", "€uro,Ñu,"},
      {"SELECT descrip FROM arts WHERE NOT descrip >= '€'", "Zeta,zeta,"},
      {"SELECT MAX(descrip) FROM arts", "ábaco,"},
      {"SELECT MIN(descrip) FROM arts WHERE descrip > 'zz'", "€uro,"},
  };
  Session plain = sessionIn(plainFolder.path());
  Session indexed = sessionIn(indexedFolder.path());
  for (const auto& [statement, expected] : cases) {
    EXPECT_EQ(names(rowsOf(plain, statement, {})), expected) << statement;
    EXPECT_EQ(names(rowsOf(indexed, statement, {})), expected) << statement;
  }
}

// The empty date comes before every date, also those before the day it reads as (1899-12-30),
// with a tag on the date field or without one.
TEST(EmptyDate, ComesBeforeEveryDate) {
  qivo::testing::TempFolder plainFolder;
  qivo::testing::TempFolder indexedFolder;
  for (const auto& folder : {plainFolder.path(), indexedFolder.path()}) {
    ASSERT_TRUE(CreateTable(folder / "arts.dbf", testing::ArtsSpec()).has_value());
    Session session = sessionIn(folder);
    Exec(session, "INSERT INTO arts (numart, alta) VALUES ('A', ?)", {Date{2020, 5, 1}});
    Exec(session, "INSERT INTO arts (numart) VALUES ('B')");  // the date left blank
    Exec(session, "INSERT INTO arts (numart, alta) VALUES ('C', ?)", {Date{1850, 1, 1}});
  }
  ASSERT_TRUE(
      CreateStructuralIndex(indexedFolder.path() / "arts.dbf", {{"ALTA", "alta"}}).has_value());
  const std::pair<const char*, std::int64_t> cases[] = {
      {"SELECT COUNT(*) FROM arts WHERE alta > {d '1800-01-01'}", 2},
      {"SELECT COUNT(*) FROM arts WHERE alta < {d '1900-01-01'}", 2},
      {"SELECT COUNT(*) FROM arts WHERE alta BETWEEN {d '1849-01-01'} AND {d '2021-01-01'}", 2},
      {"SELECT COUNT(*) FROM arts WHERE NOT EMPTY(alta) AND alta <= {d '1850-01-01'}", 1},
  };
  Session plain = sessionIn(plainFolder.path());
  Session indexed = sessionIn(indexedFolder.path());
  for (const auto& [statement, expected] : cases) {
    for (Session* session : {&plain, &indexed}) {
      const auto rows = rowsOf(*session, statement, {});
      ASSERT_EQ(rows.size(), 1u) << statement;
      EXPECT_EQ(rows[0][0], Value(expected)) << statement;
    }
  }
  const auto ordered = rowsOf(indexed, "SELECT alta FROM arts ORDER BY alta", {});
  EXPECT_EQ(ordered, rowsOf(plain, "SELECT alta FROM arts ORDER BY alta", {}));
  ASSERT_EQ(ordered.size(), 3u);
  EXPECT_EQ(ordered[0][0], Value(kEmptyDate));
}

// An empty date written as a value (the 1899-12-30 the driver reads an empty date as, or FoxPro's
// literal {}) is stored as FoxPro stores an empty date: blanks in a D field, day 0 in a T field.
// The tag kept while writing then gives it the empty key, first in order as a sorted scan puts it.
TEST(EmptyDate, WrittenExplicitlyIsStoredEmpty) {
  qivo::testing::TempFolder plainFolder;
  qivo::testing::TempFolder indexedFolder;
  ASSERT_TRUE(CreateTable(indexedFolder.path() / "arts.dbf", testing::ArtsSpec()).has_value());
  ASSERT_TRUE(
      CreateStructuralIndex(indexedFolder.path() / "arts.dbf", {{"ALTA", "alta"}}).has_value());
  ASSERT_TRUE(CreateTable(plainFolder.path() / "arts.dbf", testing::ArtsSpec()).has_value());
  const Timestamp emptyStamp{kEmptyDate, 0, 0, 0, 0};
  for (const auto& folder : {plainFolder.path(), indexedFolder.path()}) {
    Session session = sessionIn(folder);
    Exec(session, "INSERT INTO arts (numart, alta, cambio) VALUES ('A', ?, ?)",
         {Date{1850, 1, 1}, Timestamp{{1850, 1, 1}, 0, 0, 0, 0}});
    Exec(session, "INSERT INTO arts (numart, alta, cambio) VALUES ('B', ?, ?)",
         {kEmptyDate, emptyStamp});
    Exec(session, "INSERT INTO arts (numart, alta, cambio) VALUES ('C', {}, {//})");
    Exec(session, "INSERT INTO arts (numart, alta, cambio) VALUES ('D', ?, ?)",
         {Date{2020, 5, 1}, Timestamp{kEmptyDate, 10, 0, 0, 0}});
    Exec(session, "UPDATE arts SET alta = ?, cambio = ? WHERE numart == 'D'",
         {kEmptyDate, emptyStamp});
  }
  auto table = Table::Open(indexedFolder.path() / "arts.dbf", Table::Access::kRead, {});
  ASSERT_TRUE(table.has_value());
  const TableHeader& header = table->header();
  const std::string bytes = qivo::testing::ReadFile(indexedFolder.path() / "arts.dbf");
  auto stored = [&](std::uint32_t recno, const char* name) {
    for (const auto& field : header.fields) {
      if (field.name != name) continue;
      return bytes.substr(header.headerLength + (recno - 1) * header.recordLength + field.offset,
                          field.length);
    }
    return std::string();
  };
  for (std::uint32_t recno : {2u, 3u, 4u}) {
    EXPECT_EQ(stored(recno, "ALTA"), std::string(8, ' ')) << recno;
    EXPECT_EQ(stored(recno, "CAMBIO"), std::string(8, '\0')) << recno;
  }
  EXPECT_EQ(stored(1, "ALTA"), "18500101");

  Session plain = sessionIn(plainFolder.path());
  Session indexed = sessionIn(indexedFolder.path());
  const std::string ordering = "SELECT numart, alta, cambio FROM arts ORDER BY alta, numart";
  const auto ordered = rowsOf(indexed, ordering, {});
  EXPECT_EQ(ordered, rowsOf(plain, ordering, {}));
  ASSERT_EQ(ordered.size(), 4u);
  for (std::size_t row = 0; row < 3; ++row) {
    EXPECT_EQ(ordered[row][1], Value(kEmptyDate)) << row;
    EXPECT_EQ(ordered[row][2], Value(emptyStamp)) << row;
  }
  EXPECT_EQ(ordered[3][1], Value(Date{1850, 1, 1}));
  for (Session* session : {&plain, &indexed}) {
    const auto rows = rowsOf(*session, "SELECT COUNT(*) FROM arts WHERE EMPTY(alta)", {});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], Value(std::int64_t{3}));
  }
}

// Another user changes the index between two seeks of one connection: the second seek sees it,
// whether the pages moved under the same tags or the index was rebuilt whole.
// A walk of a tag (range, prefix, ORDER BY) that reads a record whose data no longer give the
// key the tag lists it under refuses the index as out of step, naming the tag, the record and
// the way to rebuild it, instead of answering without the record (or out of order).
TEST_F(IndexSeek, AWalkThatMeetsAStaleRecordIsRefused) {
  // Record 3 (A0011, existencia 1, piezas 4) changed behind the index's back.
  {
    auto table = Table::Open(indexed_.path() / "arts.dbf", Table::Access::kRead, {});
    ASSERT_TRUE(table.has_value());
    const TableHeader& header = table->header();
    std::fstream file(indexed_.path() / "arts.dbf",
                      std::ios::in | std::ios::out | std::ios::binary);
    const auto put = [&](const char* name, const std::string& bytes) {
      file.seekp(
          static_cast<std::streamoff>(header.RecordOffset(3) + header.FindField(name)->offset));
      file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    put("NUMART", "Z0011");
    put("EXISTENCIA", "        9.00");
    put("PIEZAS", std::string("\x09\0\0\0", 4));
  }
  const struct {
    const char* statement;
    const char* tag;  // the tag walked: numart+almacen serves numart's bounds as well as numart
  } walks[] = {
      {"SELECT * FROM arts WHERE numart LIKE 'A00%'", "NUMALM"},
      {"SELECT * FROM arts WHERE numart BETWEEN 'A0' AND 'A1'", "NUMALM"},
      {"SELECT numart FROM arts WHERE numart > 'A001' AND numart < 'B'", "NUMALM"},
      {"SELECT COUNT(1) FROM arts WHERE existencia < 1.5", "EXIST"},
      {"SELECT * FROM arts WHERE piezas BETWEEN 3.5 AND 5", "PIEZAS"},
      {"SELECT numart FROM arts ORDER BY numart", "NUMART"},
      {"SELECT numart FROM arts ORDER BY existencia DESC", "EXIST"},
  };
  for (const auto& walk : walks) {
    Session session = sessionIn(indexed_.path());
    const Error error = testing::ExecFailing(session, walk.statement);
    EXPECT_EQ(error.kind(), ErrorKind::kStaleIndex) << walk.statement << ": " << error.message();
    for (const std::string& named : {std::string("tag ") + walk.tag, std::string("record 3"),
                                     "dbf-reindex " + (indexed_.path() / "arts.dbf").string()}) {
      EXPECT_NE(error.message().find(named), std::string::npos) << walk.statement << ": " << named;
    }
  }
  // Walks that do not reach the record answer as before.
  Session session = sessionIn(indexed_.path());
  EXPECT_EQ(rowsOf(session, "SELECT numart FROM arts WHERE numart >= 'B'", {}).size(), 1u);
}

TEST_F(IndexSeek, ASecondSeekSeesWhatAnotherUserChanged) {
  Session mine = sessionIn(indexed_.path());
  Session other = sessionIn(indexed_.path());
  const auto count = [&](const char* numart) {
    auto rows = rowsOf(mine, "SELECT COUNT(1) FROM arts WHERE numart == ?", {std::string(numart)});
    return rows.empty() ? -1 : std::get<std::int64_t>(rows[0][0]);
  };
  EXPECT_EQ(count("A001"), 2);
  EXPECT_EQ(count("C003"), 0);
  // Enough records to split pages: every kept page of the first connection is out of date.
  for (int i = 0; i < 60; ++i) {
    Exec(other, "INSERT INTO arts (numart, almacen) VALUES (?, ?)",
         {std::string("C003"), std::string(i % 2 == 0 ? "01" : "02")});
  }
  EXPECT_EQ(count("C003"), 60);
  EXPECT_EQ(count("A001"), 2);
  Exec(other, "DELETE FROM arts WHERE numart == 'A001' AND almacen == '02'");
  ASSERT_TRUE(Reindex(indexed_.path() / "arts.dbf", {}).has_value());
  EXPECT_EQ(count("A001"), 1);
  EXPECT_EQ(count("C003"), 60);
  // The first connection writes after the other's changes: its index is kept exact.
  Exec(mine, "UPDATE arts SET numart = 'C004' WHERE numart == 'C003' AND almacen == '02'");
  EXPECT_EQ(count("C003"), 30);
  EXPECT_EQ(count("C004"), 30);
  testing::ExpectTagsEqualRebuild(indexed_.path() / "arts.dbf", "after both users");
}

// A connection opens a table's index once and reads a page once while nobody changes the index;
// the check before the first write is not made again for its later writes either.
TEST_F(IndexSeek, AConnectionKeepsTheIndexBetweenItsStatements) {
  Session mine = sessionIn(indexed_.path());
  Exec(mine, "UPDATE arts SET existencia = 1 WHERE numart == 'A001'");
  Exec(mine, "SELECT COUNT(1) FROM arts WHERE numart == 'A001'");
  const IndexReadCounts first = IndexReads();
  for (int i = 0; i < 20; ++i) {
    Exec(mine, "SELECT COUNT(1) FROM arts WHERE numart == ?", {std::string("A001")});
  }
  const IndexReadCounts reading = IndexReads();
  EXPECT_EQ(reading.opens, first.opens);
  EXPECT_EQ(reading.pages, first.pages);
  EXPECT_EQ(reading.seeks, first.seeks + 20);
  for (int i = 0; i < 20; ++i) {
    Exec(mine, "UPDATE arts SET existencia = ? WHERE numart == ?",
         {static_cast<double>(i), std::string("A001")});
  }
  const IndexReadCounts writing = IndexReads();
  EXPECT_EQ(writing.opens, reading.opens);
  // A seek after each own change reads the pages the change touched again, a few per statement.
  EXPECT_LE(writing.pages - reading.pages, 20u * 4u);
  // Another user's change: the next statement opens the index again and checks it anew.
  Session other = sessionIn(indexed_.path());
  Exec(other, "INSERT INTO arts (numart) VALUES ('D005')");
  Exec(mine, "UPDATE arts SET existencia = 2 WHERE numart == 'D005'");
  EXPECT_GT(IndexReads().opens, writing.opens + 1);
}

}  // namespace
}  // namespace qivo::dbf::sql
