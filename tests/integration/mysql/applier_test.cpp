// Applying event documents to a location's MySQL database (tables of the shipped schema).
#include <gtest/gtest.h>

#include "location_db.hpp"
#include "support/read_event.hpp"

namespace qivo::testing {
namespace {

class Applier : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { loc_ = new LocationDb(); }
  static void TearDownTestSuite() {
    delete loc_;
    loc_ = nullptr;
  }
  void SetUp() override {
    // Tests check exact row counts, so a table missing from this list would carry rows from one
    // test into the next.
    for (const char* table : {"arts", "multialm", "cia", "cfdi", "ventas", "lineas"}) {
      loc_->database().Exec(std::string("TRUNCATE TABLE ") + table);
    }
    // Some tests switch the check off on the shared object, and the setting would otherwise stay
    // off for whichever test runs next.
    mysql().CheckDataInSchema = true;
  }

  static location::MySqlSide& mysql() { return loc_->mysql(); }
  static std::string scalar(const std::string& query) { return loc_->database().Scalar(query); }
  static utils::Status apply(const std::string& type, const std::string& actions) {
    return mysql().ProcessEvent(
        ReadTestEvent("<event dev=\"PC1\" usr=\"7\" time=\"20190831142501\" loc=\"1\" ref=\"\" "
                      "type=\"" +
                      type + "\" src=\"\" version=\"1\">" + actions + "</event>"));
  }

  // Set only between SetUpTestSuite and TearDownTestSuite; the static helpers dereference it
  // unchecked, so they can be called only while the suite runs.
  static LocationDb* loc_;
};
LocationDb* Applier::loc_ = nullptr;

// Builds one write action for arts. The article number goes into both the dbf element and the
// keys, while fields is pasted in as ready-made attributes. Results can be joined with + to make
// an event of several actions.
std::string artWrite(const std::string& numart, const std::string& fields) {
  return "<action cmd=\"write\" tbl=\"arts\"><dbf fld=\"NUMART\" val=\"" + numart +
         "\"></dbf><keys numart=\"" + numart + "\"></keys><flds " + fields + "></flds></action>";
}

TEST_F(Applier, UpsertInsertsThenUpdatesTheSameRow) {
  ASSERT_TRUE(
      apply("ALTART", artWrite("A1", R"(desart="Martillo" precio1="10.5" fecalta="2019-08-31")")));
  // This document leaves out fecalta, so the date still expected below shows that an update
  // touches only the columns it names.
  ASSERT_TRUE(apply("ALTART", artWrite("A1", R"(desart="Martillo grande" precio1="12")")));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM arts"), "1");
  EXPECT_EQ(scalar("SELECT CONCAT_WS('|', numart, desart, precio1, fecalta) FROM arts"),
            "A1|Martillo grande|12.00|2019-08-31");
  // Applying the same document again leaves the row as it was.
  ASSERT_TRUE(apply("ALTART", artWrite("A1", R"(desart="Martillo grande" precio1="12")")));
  EXPECT_EQ(scalar("SELECT CONCAT_WS('|', numart, desart, precio1) FROM arts"),
            "A1|Martillo grande|12.00");
}

TEST_F(Applier, DeleteMatchesTheKeysAndNeedsThem) {
  ASSERT_TRUE(apply("X", artWrite("A1", R"(desart="a")") + artWrite("A2", R"(desart="b")")));
  // The flds value does not match the row, whose desart is "a"; A1 still goes, so only the keys
  // choose what is deleted.
  ASSERT_TRUE(apply(
      "X",
      R"(<action cmd="delete" tbl="arts"><keys numart="A1"></keys><flds desart="ignored"></flds></action>)"));
  EXPECT_EQ(scalar("SELECT GROUP_CONCAT(numart) FROM arts"), "A2");
  // A delete without keys is refused by the server: nothing is deleted.
  auto refused = apply("X", R"(<action cmd="delete" tbl="arts"></action>)");
  ASSERT_FALSE(refused);
  // 1064 is the server's syntax error: the statement was sent and rejected there, not stopped by a
  // check beforehand.
  EXPECT_NE(refused.error().message().find("Error 1064"), std::string::npos);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM arts"), "1");
}

TEST_F(Applier, CiaIsInsertedOnceAndThenUpdatedWhole) {
  const std::string write =
      R"(<action cmd="write" tbl="cia"><flds rfc="AAA010101AAA" nombre="Uno"></flds></action>)";
  ASSERT_TRUE(apply("CIA", write));
  // Neither document has keys, yet the second must reach the row the first one made. It leaves out
  // rfc, which keeps its value.
  ASSERT_TRUE(apply(
      "CIA", R"(<action cmd="write" tbl="cia"><flds nombre="Dos" fecinicio=""></flds></action>)"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM cia"), "1");
  // CONCAT_WS skips NULL arguments, so without IFNULL a null date would just be absent from the
  // text.
  EXPECT_EQ(scalar("SELECT CONCAT_WS('|', rfc, nombre, IFNULL(fecinicio,'null')) FROM cia"),
            "AAA010101AAA|Dos|null");
}

TEST_F(Applier, MonthlyTablesGoToCfdiAndEmptyDatesToNull) {
  ASSERT_TRUE(apply(
      "CFDI",
      R"(<action cmd="write" tbl="cfdi1908"><dbf fld="UUID" val="u1"></dbf><keys uuid="u1"></keys><flds folio="9" fecha="" total="3.5"></flds></action>)"));
  // The event named cfdi1908 but the row is read from cfdi. The empty fecha arrives as NULL, and
  // 3.5 reads back with the column's two decimals.
  EXPECT_EQ(scalar("SELECT CONCAT_WS('|', uuid, folio, IFNULL(fecha,'null'), total) FROM cfdi"),
            "u1|9|null|3.50");

  // Without the schema check an empty date goes as text, which a strict server refuses.
  mysql().CheckDataInSchema = false;
  auto refused = apply(
      "CFDI",
      R"(<action cmd="write" tbl="cfdi1908"><dbf fld="UUID" val="u2"></dbf><keys uuid="u2"></keys><flds fecha=""></flds></action>)");
  ASSERT_FALSE(refused);
  // 1292 is the server's error for an incorrect date value.
  EXPECT_NE(refused.error().message().find("Error 1292"), std::string::npos)
      << refused.error().message();
  // ...and a column the schema does not know reaches the server instead of failing here.
  auto unknown = apply("X", artWrite("A1", R"(precio9="1")"));
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().message().find("Error 1054"), std::string::npos);
}

TEST_F(Applier, AFieldOutsideTheSchemaFailsTheEventWithNothingApplied) {
  // The bad column is in the middle action, so a count of 0 shows both that A1 did not stay and
  // that A3 was not applied after the failure.
  auto failed = apply("X", artWrite("A1", R"(desart="a")") + artWrite("A2", R"(precio9="1")") +
                               artWrite("A3", R"(desart="c")"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "La columna 'precio9' de la tabla 'arts' no esta en el esquema");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM arts"), "0");
  EXPECT_NE(loc_->ErrorLog().find(failed.error().message()), std::string::npos);
}

// An event is applied whole: when its third action fails, the plain inserts of the first two are
// undone, so the retry after the cause was fixed leaves each row once. The same holds when the
// stock recomputation at the end of an "ACTEXIST" event fails.
TEST_F(Applier, AFailingEventLeavesNothingAndItsRetryAppliesEachRowOnce) {
  // With the check off, the missing table is found only by the server, at the third action, when
  // two inserts have already run.
  mysql().CheckDataInSchema = false;
  // InnoDB is needed for the rollback. The table has no key, so a leftover row would show up as a
  // duplicate after the retry instead of being refused.
  loc_->database().Exec("CREATE TABLE movs (numart CHAR(10), cantidad INT) ENGINE=InnoDB");
  const auto mov = [](const std::string& table, const std::string& numart) {
    return "<action cmd=\"write\" tbl=\"" + table + "\"><flds numart=\"" + numart +
           "\" cantidad=\"1\"></flds></action>";
  };
  const std::string event = mov("movs", "A1") + mov("movs", "A2") + mov("faltante", "A3");
  auto failed = apply("MOVIMIENTO", event);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("Error 1146"), std::string::npos);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM movs"), "0");

  // Creating the table removes the cause of the failure, and the identical event text is then sent
  // again.
  loc_->database().Exec("CREATE TABLE faltante (numart CHAR(10), cantidad INT) ENGINE=InnoDB");
  ASSERT_TRUE(apply("MOVIMIENTO", event));
  // Had the first attempt left its rows behind, this would read A1,A1,A2,A2.
  EXPECT_EQ(scalar("SELECT GROUP_CONCAT(numart ORDER BY numart) FROM movs"), "A1,A2");
  EXPECT_EQ(scalar("SELECT GROUP_CONCAT(numart) FROM faltante"), "A3");

  // The stock step runs in the same transaction: without the table it reads, the event's rows go.
  loc_->database().Exec("RENAME TABLE multialm TO multialm_guardada");
  // The event itself writes only to movs and arts, so the missing multialm can only be hit by the
  // stock step.
  auto stockFailed = apply("ACTEXIST", mov("movs", "A4") + artWrite("A4", R"(desart="d")"));
  // The name is restored before the assertions: a failing ASSERT leaves the test at once, and the
  // shared database would stay without multialm.
  loc_->database().Exec("RENAME TABLE multialm_guardada TO multialm");
  ASSERT_FALSE(stockFailed);
  EXPECT_NE(stockFailed.error().message().find("Error 1146"), std::string::npos);
  // The two rows are A1 and A2 from the retry above; A4 is gone.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM movs"), "2");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM arts"), "0");
  loc_->database().Exec("DROP TABLE movs, faltante");
}

// Local events applied together: their rows and processed marks commit as one. A failing event
// leaves nothing of the group and says which one it was; a mark that finds another number of
// events unprocessed than the group holds fails the group after its events, leaving nothing.
TEST_F(Applier, AGroupOfLocalEventsCommitsWithItsMarksOrNotAtAll) {
  mysql().CheckDataInSchema = false;
  loc_->database().Exec("DELETE FROM eventosv2");
  const auto event = [](const std::string& table, const std::string& numart) {
    return ReadTestEvent(
        "<event dev=\"PC1\" usr=\"7\" time=\"20190831142501\" loc=\"1\" ref=\"\" "
        "type=\"ALTART\" src=\"\" version=\"1\"><action cmd=\"write\" tbl=\"" +
        table + "\"><flds numart=\"" + numart + "\"></flds></action></event>");
  };
  const auto queued = [&](const std::vector<location::Event>& events) {
    std::vector<location::QueuedEvent> group;
    for (const location::Event& e : events) {
      auto id = loc_->queue().InsertEvent(e.bytes);
      EXPECT_TRUE(id.has_value());
      group.push_back({&e, id ? *id : 0});
    }
    return group;
  };
  const auto processed = [] {
    return scalar("SELECT COUNT(*) FROM eventosv2 WHERE processed = 1");
  };

  std::vector<location::Event> events = {event("arts", "G1"), event("faltante", "G2"),
                                         event("arts", "G3")};
  std::vector<location::QueuedEvent> group = queued(events);
  auto failed = mysql().ProcessLocalEvents(group);
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->at, 1u);
  EXPECT_NE(failed->error.message().find("Error 1146"), std::string::npos);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM arts"), "0");
  EXPECT_EQ(processed(), "0");

  events[1] = event("arts", "G2");
  group[1].event = &events[1];
  EXPECT_FALSE(mysql().ProcessLocalEvents(group).has_value());
  EXPECT_EQ(scalar("SELECT GROUP_CONCAT(numart ORDER BY numart) FROM arts"), "G1,G2,G3");
  EXPECT_EQ(processed(), "3");

  // An event of the range processed meanwhile: the group does not hold every unprocessed event
  // of its range as it claims, and nothing of it stays.
  const std::vector<location::Event> more = {event("arts", "G4"), event("arts", "G5")};
  const std::vector<location::QueuedEvent> range = queued(more);
  loc_->database().Exec("UPDATE eventosv2 SET processed = 1 WHERE id = " +
                        std::to_string(range[1].queueId));
  auto miscounted = mysql().ProcessLocalEvents(range);
  ASSERT_TRUE(miscounted.has_value());
  EXPECT_EQ(miscounted->at, 2u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM arts"), "3");
  EXPECT_EQ(processed(), "4");
}

TEST_F(Applier, ActexistRecomputesTheStockOfNumartKeysOnly) {
  ASSERT_TRUE(apply("X", artWrite("A1", R"(desart="a")") + artWrite("A2", R"(desart="b")")));
  // The dbf value is the two keys run together: article A1 in store 1 gives "A11".
  const auto stock = [](const std::string& numart, const std::string& numalm,
                        const std::string& qty) {
    return "<action cmd=\"write\" tbl=\"multialm\"><dbf fld=\"NUMART+NUMALM\" val=\"" + numart +
           numalm + "\"></dbf><keys numart=\"" + numart + "\" numalm=\"" + numalm +
           "\"></keys><flds existencia=\"" + qty + "\"></flds></action>";
  };
  ASSERT_TRUE(apply("ACTEXIST", stock("A1", "1", "2.5") + stock("A1", "2", "4")));
  // 2.5 in store 1 plus 4 in store 2.
  EXPECT_EQ(scalar("SELECT existencia FROM arts WHERE numart='A1'"), "6.5000");
  // Another type does not recompute.
  ASSERT_TRUE(apply("MOVIMIENTO", stock("A1", "3", "10")));
  // A recomputation here would have given 2.5 + 4 + 10 = 16.5.
  EXPECT_EQ(scalar("SELECT existencia FROM arts WHERE numart='A1'"), "6.5000");
  // A NUMART key does not count (MySQL takes the column without regard to case, the stock rule
  // does not), nor does a numart field; an article without stock rows gets 0.
  ASSERT_TRUE(apply(
      "ACTEXIST", R"(<action cmd="write" tbl="multialm"><dbf fld="NUMART+NUMALM" val="A15"></dbf>)"
                  R"(<keys NUMART="A1" numalm="5"></keys><flds existencia="100"></flds></action>)"
                  R"(<action cmd="write" tbl="multialm"><dbf fld="NUMART+NUMALM" val="A16"></dbf>)"
                  R"(<keys numalm="6"></keys><flds numart="A1" existencia="1"></flds></action>)"));
  // Had either action triggered the recomputation, the sum would include the 10 stored earlier and
  // the new rows, far above 6.5.
  EXPECT_EQ(scalar("SELECT existencia FROM arts WHERE numart='A1'"), "6.5000");
  // No stock row matches this delete, but its lowercase numart key is enough to have A2
  // recomputed.
  ASSERT_TRUE(apply(
      "ACTEXIST",
      R"(<action cmd="delete" tbl="multialm"><keys numart="A2" numalm="1"></keys></action>)"));
  EXPECT_EQ(scalar("SELECT existencia FROM arts WHERE numart='A2'"), "0.0000");
  // An event with no actions does nothing and succeeds.
  EXPECT_TRUE(apply("ACTEXIST", ""));
}

TEST_F(Applier, OtherCommandsAreRefusedWithoutAReport) {
  for (const char* command : {"Write", "DELETE"}) {
    auto refused = apply("X", std::string("<action cmd=\"") + command +
                                  R"(" tbl="arts"><keys numart="A1"></keys></action>)");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              std::string("El tipo de comando '") + command + "' No esta comtemplado");
    EXPECT_EQ(loc_->ErrorLog().find(refused.error().message()), std::string::npos);
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM arts"), "0");
  // A document that is not an event never becomes one, so no applier meets it.
  EXPECT_FALSE(location::ReadEvent("<evento/>").has_value());
}

TEST_F(Applier, AWriteWithoutRowNameInsertsEveryTimeUnlessAKeyRefuses) {
  const std::string sale =
      R"(<action cmd="write" tbl="ventas"><keys folio="F1"></keys><flds total="5"></flds></action>)";
  ASSERT_TRUE(apply("VENTA", sale));
  EXPECT_EQ(scalar("SELECT CONCAT_WS('|', folio, total) FROM ventas"), "F1|5.00");
  auto again = apply("VENTA", sale);  // the primary key refuses a second row
  ASSERT_FALSE(again);
  // The server's error number and SQLSTATE come through the applier as the error's code.
  EXPECT_EQ(again.error().code(), (utils::StoreCode{"23000", 1062}));
}

TEST_F(Applier, GetIDByValueReadsOneValue) {
  ASSERT_TRUE(apply("X", artWrite("A1", R"(desart="Martillo")")));
  // The arguments are the column to read, the table, the column to compare and the value to look
  // for.
  auto found = mysql().GetIDByValue("numart", "arts", "desart", "Martillo");
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(*found, "A1");
  auto none = mysql().GetIDByValue("numart", "arts", "desart", "nada");
  ASSERT_TRUE(none);
  // No match is a success with an empty string, so callers cannot tell it from a row whose value
  // is empty.
  EXPECT_EQ(*none, "");
  auto bad = mysql().GetIDByValue("numart", "arts`; DROP TABLE arts; --", "desart", "x");
  ASSERT_FALSE(bad);
  // 1146 means no such table: the whole text, backtick included, was taken as one table name, and
  // the DROP inside it never ran.
  EXPECT_NE(bad.error().message().find("Error 1146"), std::string::npos);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM arts"), "1");
}

}  // namespace
}  // namespace qivo::testing
