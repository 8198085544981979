// A writer cut short anywhere leaves a table that is whole the next time it is opened. For each
// kind of statement on a table with three tags (one of them three levels deep), a memo and an
// autoincrement field: killed at each of its writes, and every state a power cut can leave
// after it (each prefix, and between two syncs any subset of the writes, long ones torn at sector
// boundaries). After the next opening the records are those before the statement or those after
// it, every tag equals a rebuild from the records, the index keeps its structural rules, no
// journal is left, and the next writes are taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <unordered_set>

#include "dbf/table/index_build.hpp"
#include "dbf/table/journal.hpp"
#include "dbf/table/tag_key.hpp"
#include "unit/dbf/cdx_invariants.hpp"
#include "unit/dbf/dbf_testing.hpp"
#include "unit/dbf/power_cut.hpp"

namespace qivo::dbf {
namespace {

using testing::FileSet;

// A name long enough (100 bytes) that a few dozen records make a tag of three levels.
std::string longName(int n) {
  std::string name = "N" + std::to_string(1000 + (n * 7919) % 9000);
  while (name.size() < 100) name += static_cast<char>('a' + (n * 31 + name.size()) % 26);
  return name;
}

std::string describe(const Value& value) {
  std::ostringstream out;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Null>) {
          out << "NULL";
        } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t> ||
                             std::is_same_v<T, double> || std::is_same_v<T, std::string>) {
          out << v;
        } else {
          out << "?";
        }
      },
      value);
  return out.str();
}

// The table as a user reads it: every record with its deletion mark and its values, memos
// included; or why it cannot be read.
struct Contents {
  std::vector<std::string> rows;
  std::string broken;
};

Contents readContents(const std::filesystem::path& path) {
  Contents contents;
  auto table = Table::Open(path, Table::Access::kRead, {});
  if (!table) return {{}, "open: " + table.error().message()};
  const std::string raw = qivo::testing::ReadFile(path);
  const std::uint32_t stated = ReadU32(reinterpret_cast<const std::uint8_t*>(raw.data()) + 4);
  const auto& header = table->header();
  if (header.headerLength + static_cast<std::uint64_t>(stated) * header.recordLength > raw.size()) {
    return {{}, "the header counts " + std::to_string(stated) + " records the file lacks"};
  }
  std::vector<std::uint8_t> record;
  for (std::uint32_t recno = 1; recno <= stated; ++recno) {
    if (table->ReadRecords(recno, 1, record).value() != 1) return {{}, "record cut short"};
    std::string row(1, static_cast<char>(record[0]));
    for (const auto& field : header.fields) {
      if (field.system()) continue;
      auto value = table->codec().Decode(field, record.data());
      if (!value) return {{}, "record " + std::to_string(recno) + ": " + value.error().message()};
      row += "|" + describe(*value);
    }
    contents.rows.push_back(std::move(row));
  }
  return contents;
}

// Why the index does not match the records, or breaks a structural rule; empty when it holds.
std::string indexFault(const std::filesystem::path& path) {
  auto table = Table::Open(path, Table::Access::kRead, {});
  if (!table) return table.error().message();
  auto names = LongFieldNames(path, table->header());
  auto cdx = CdxFile::Open(*table->indexPath(), {});
  if (!names || !cdx) return "index cannot be opened";
  std::vector<char> pads;
  for (const auto& tag : cdx->tags()) {
    auto key = TagKey::Compile(tag, table->header(), table->codec().codePage(), *names);
    if (!key) return key.error().message();
    pads.push_back(key->pad());
    auto expected = TagEntries(*table, *key);
    auto stored = cdx->Entries(tag, key->pad());
    if (!expected || !stored) return "tag " + tag.name + " cannot be read";
    if (expected->size() != stored->size()) {
      return "tag " + tag.name + " holds " + std::to_string(stored->size()) +
             " entries, a rebuild " + std::to_string(expected->size());
    }
    for (std::size_t i = 0; i < stored->size(); ++i) {
      if ((*stored)[i].key != (*expected)[i].key || (*stored)[i].recno != (*expected)[i].recno) {
        return "tag " + tag.name + " differs from a rebuild at entry " + std::to_string(i);
      }
    }
  }
  testing::CdxInvariants invariants(*table->indexPath(), pads, table->RecordCount().value());
  return invariants.Check(cdx->tags());
}

struct StatementKind {
  const char* name;
  const char* text;
  std::vector<Value> parameters;
  bool severalRecords = false;  // a statement over more than one record, committed as one
};

class Crash : public ::testing::Test {
 protected:
  void SetUp() override {
    TableSpec spec;
    spec.version = 0x31;
    spec.fields = {{"ID", 'I', 4, 0, kFieldAutoIncrement, 1, 1},
                   {"NAME", 'C', 100, 0, 0, 1, 1},
                   {"QTY", 'N', 8, 0, 0, 1, 1},
                   {"NOTES", 'M', 4, 0, 0, 1, 1}};
    for (const bool indexed : {true, false}) {
      const auto folder = base_.path() / (indexed ? "indexed" : "plain");
      std::filesystem::create_directories(folder);
      ASSERT_TRUE(CreateTable(folder / "t.dbf", spec).has_value());
      if (indexed) {
        ASSERT_TRUE(CreateStructuralIndex(folder / "t.dbf", {{"ID", "id", "", kTagCandidate},
                                                             {"NAME", "name"},
                                                             {"LIVE", "qty", ".NOT.DELETED()"}})
                        .has_value());
      }
      sql::Session session = sessionOn(folder);
      for (int n = 0; n < 40; ++n) {
        testing::Exec(session, "INSERT INTO t (name, qty, notes) VALUES (?, ?, ?)",
                      {Value(longName(n)), Value(std::int64_t{n % 7}),
                       Value(std::string(20 + n * 3, static_cast<char>('a' + n % 26)))});
      }
      (indexed ? before_ : plainBefore_) = testing::ReadFolder(folder);
    }
    testing::CdxInvariants invariants(base_.path() / "indexed" / "t.cdx", {'\0', '\0', ' '}, 40);
    auto cdx = CdxFile::Open(base_.path() / "indexed" / "t.cdx", {});
    ASSERT_TRUE(cdx.has_value());
    ASSERT_EQ(invariants.Check(cdx->tags()), "");
    ASSERT_GE(invariants.levels(), 3) << "the NAME tag should be three levels deep";
  }

  static sql::Session sessionOn(const std::filesystem::path& folder) {
    return testing::SessionOn(folder, 0);
  }

  static Result<sql::Outcome> run(const std::filesystem::path& folder, const StatementKind& kind) {
    sql::Session session = sessionOn(folder);
    auto parsed = sql::Parse(kind.text);
    if (!parsed) return parsed.error();
    return sql::Execute(session, parsed->statement, kind.parameters);
  }

  // Whether the table in `folder` is whole after its next opening: the records before or after
  // the statement, the index equal to a rebuild and structurally sound, no journal left, and
  // (for each distinct state recovery leads to) the next writes taken.
  std::string check(const std::filesystem::path& folder, const Contents& before,
                    const Contents& after) {
    const auto path = folder / "t.dbf";
    sql::Session session = sessionOn(folder);
    auto opened = sql::Parse("SELECT COUNT(1) FROM t");
    auto counted = sql::Execute(session, opened->statement, {});
    if (!counted) return "next opening: " + counted.error().message();
    if (JournalPending(JournalPathFor(path))) return "a journal is left pending after opening";
    const Contents now = readContents(path);
    if (!now.broken.empty()) return now.broken;
    if (now.rows != before.rows && now.rows != after.rows) {
      return "records are neither those before the statement nor those after it";
    }
    const bool indexed = std::filesystem::exists(folder / "t.cdx");
    if (auto fault = indexed ? indexFault(path) : ""; !fault.empty()) return fault;
    const FileSet recovered = testing::ReadFolder(folder);
    std::string flat;
    for (const auto& [name, bytes] : recovered) flat += name + '\0' + bytes;
    if (!nextWritesChecked_.insert(std::hash<std::string>{}(flat)).second) return {};
    const StatementKind next[] = {
        {"insert", "INSERT INTO t (name, qty, notes) VALUES ('after the crash', 3, 'memo')", {}},
        {"update",
         "UPDATE t SET name = 'renamed', notes = ? WHERE id == 2",
         {Value(std::string(300, 'z'))}},
    };
    for (const auto& kind : next) {
      auto outcome = run(folder, kind);
      if (!outcome) return std::string("next ") + kind.name + ": " + outcome.error().message();
    }
    if (auto fault = indexed ? indexFault(path) : ""; !fault.empty()) {
      return "after the next writes: " + fault;
    }
    return {};
  }

  // In memory where the system has it: every statement syncs its files, and what this test
  // checks is what was written, not the disk.
  qivo::testing::FastFolder base_;
  qivo::testing::FastFolder work_;
  // Runs the statement mix from `start`, each statement killed at each of its writes and cut by
  // the power in every way, and prints the states tried per kind of statement.
  void runMix(const FileSet& start, const char* table);

  FileSet before_;       // with its three tags
  FileSet plainBefore_;  // the same records, no index
  std::unordered_set<std::size_t> nextWritesChecked_;
};

void Crash::runMix(const FileSet& first, const char* table) {
  // Each statement starts from the table as the ones before it left it; the inserts split leaves
  // and branches of the NAME tag.
  std::vector<StatementKind> statements;
  for (int n = 0; n < 8; ++n) {
    statements.push_back({"INSERT",
                          "INSERT INTO t (name, qty, notes) VALUES (?, 5, ?)",
                          {Value(longName(100 + n)), Value(std::string(90 + n, 'n'))}});
  }
  statements.push_back({"UPDATE of indexed fields",
                        "UPDATE t SET name = ?, qty = 6 WHERE id == 7",
                        {Value(longName(88))}});
  statements.push_back({"UPDATE of indexed fields",
                        "UPDATE t SET name = ? WHERE id == 41",
                        {Value(std::string("A") + longName(1).substr(1))}});
  statements.push_back({"DELETE", "DELETE FROM t WHERE id == 9", {}});
  statements.push_back({"DELETE", "DELETE FROM t WHERE id == 44", {}});
  statements.push_back({"memo UPDATE that grows",
                        "UPDATE t SET notes = ? WHERE id == 3",
                        {Value(std::string(500, 'g'))}});
  statements.push_back({"memo UPDATE that fits",
                        "UPDATE t SET notes = ? WHERE id == 30",
                        {Value(std::string(20, 'f'))}});
  statements.push_back({"memo UPDATE that fits",
                        "UPDATE t SET notes = ? WHERE id == 3",
                        {Value(std::string(480, 'h'))}});
  // Statements over several records: all of them or none, whatever the moment of the crash.
  statements.push_back({"UPDATE of several records",
                        "UPDATE t SET name = ?, qty = 6 WHERE qty == 3",
                        {Value(longName(77))},
                        true});
  statements.push_back({"UPDATE of several records",
                        "UPDATE t SET notes = ?, qty = 2 WHERE qty == 1",
                        {Value(std::string(700, 'm'))},
                        true});
  statements.push_back({"DELETE of several records", "DELETE FROM t WHERE qty == 4", {}, true});

  struct Tally {
    int statements = 0;
    std::size_t killPoints = 0;
    std::size_t powerCuts = 0;
    int failures = 0;
  };
  std::map<std::string, Tally> tallies;
  const auto folder = work_.path() / "state";
  FileSet start = first;
  for (const auto& kind : statements) {
    Tally& tally = tallies[kind.name];
    ++tally.statements;
    // The statement run whole, recorded: what the table holds before and after it.
    testing::WriteFolder(folder, start);
    const Contents before = readContents(folder / "t.dbf");
    testing::PowerCut power(start);
    {
      testing::ObservedFiles observed(power.Recorder());
      auto outcome = run(folder, kind);
      ASSERT_TRUE(outcome.has_value()) << kind.text << ": " << outcome.error().message();
      if (kind.severalRecords) {
        ASSERT_GT(outcome->rowCount, 1) << kind.text;
      } else {
        ASSERT_EQ(outcome->rowCount, 1) << kind.text;
      }
    }
    const FileSet finished = testing::ReadFolder(folder);
    const Contents after = readContents(folder / "t.dbf");
    ASSERT_EQ(after.broken, "") << kind.text;
    ASSERT_NE(after.rows, before.rows) << kind.text;

    const auto writes = static_cast<int>(power.writes());
    for (int k = 1; k <= writes; ++k) {
      testing::WriteFolder(folder, start);
      bool reported = false;
      {
        testing::KillAtWrite kill(k);
        testing::ObservedFiles observed(std::ref(kill));
        reported = run(folder, kind).has_value();
      }
      // Killed at the clearing of its journal, the statement is durable already and reported
      // done: then it must be there, whole. Killed before, it is reported failed.
      if (reported) {
        EXPECT_EQ(k, writes) << kind.text << ": reported done though killed at write " << k;
      }
      const std::string fault = check(folder, reported ? after : before, after);
      if (!fault.empty()) {
        ADD_FAILURE() << kind.text << ", killed at write " << k << ": " << fault;
        ++tally.failures;
      }
    }
    const auto states = power.States();
    for (std::size_t s = 0; s < states.size(); ++s) {
      testing::WriteFolder(folder, states[s]);
      const std::string fault = check(folder, before, after);
      if (!fault.empty()) {
        ADD_FAILURE() << kind.text << ", power cut state " << s << ": " << fault;
        if (++tally.failures > 20) break;
      }
    }
    tally.killPoints += static_cast<std::size_t>(writes);
    tally.powerCuts += states.size();
    start = finished;
  }
  for (const auto& [name, tally] : tallies) {
    std::printf(
        "%s, %-26s %2d statement(s): %4zu kill points, %6zu power-cut states, %d failures\n", table,
        name.c_str(), tally.statements, tally.killPoints, tally.powerCuts, tally.failures);
  }
}

TEST_F(Crash, EveryKillPointAndEveryPowerCutLeavesAWholeTable) { runMix(before_, "three tags"); }

// Without an index an append needs no journal (the record is synced before the count that makes
// it part of the table); a memo rewritten in place still goes through it.
TEST_F(Crash, EveryKillPointAndEveryPowerCutLeavesAWholeTableWithoutAnIndex) {
  runMix(plainBefore_, "no index  ");
}

// A statement over several records commits once: one journal written, and the syncs of a
// statement over two records, however many records it changes. One of its records held by
// another user fails the whole statement before anything is written.
TEST_F(Crash, AStatementOverSeveralRecordsCommitsOnce) {
  const auto folder = work_.path() / "several";
  struct Cost {
    int syncs = 0;
    int journals = 0;
  };
  const auto costOf = [&](const StatementKind& kind, std::int64_t rows) {
    testing::WriteFolder(folder, before_);
    Cost cost;
    testing::ObservedFiles observed([&](const FileEvent& event) -> Status {
      cost.syncs +=
          event.kind == FileEvent::Kind::kSync || event.kind == FileEvent::Kind::kSyncFolder;
      cost.journals += event.kind == FileEvent::Kind::kWrite && event.path.extension() == ".qjl" &&
                       event.data.size() > 8;
      return {};
    });
    auto outcome = run(folder, kind);
    EXPECT_TRUE(outcome.has_value()) << kind.text;
    if (outcome) {
      EXPECT_EQ(outcome->rowCount, rows) << kind.text;
    }
    return cost;
  };
  // qty is n % 7 of the 40 records (n from 0): 6 of them have qty 3, and all 40 have an id.
  const Cost two =
      costOf({"", "UPDATE t SET qty = 6, name = 'x' WHERE id == 3 OR id == 10", {}}, 2);
  const Cost six = costOf({"", "UPDATE t SET qty = 6, name = 'x' WHERE qty == 3", {}}, 6);
  const Cost all = costOf({"", "DELETE FROM t WHERE id > 0", {}}, 40);
  EXPECT_EQ(two.journals, 1);
  EXPECT_EQ(six.journals, 1);
  EXPECT_EQ(all.journals, 1);
  EXPECT_EQ(six.syncs, two.syncs);
  EXPECT_EQ(all.syncs, two.syncs);
  // New memos (each longer than the one it replaces) are synced once for the statement.
  const Value longer(std::string(700, 'm'));
  const Cost twoMemos =
      costOf({"", "UPDATE t SET notes = ? WHERE id == 3 OR id == 10", {longer}}, 2);
  const Cost sixMemos = costOf({"", "UPDATE t SET notes = ? WHERE qty == 3", {longer}}, 6);
  EXPECT_EQ(sixMemos.syncs, twoMemos.syncs);
  EXPECT_EQ(indexFault(folder / "t.dbf"), "");

  testing::WriteFolder(folder, before_);
  const Contents before = readContents(folder / "t.dbf");
  auto table = Table::Open(folder / "t.dbf", Table::Access::kRead, {});
  ASSERT_TRUE(table.has_value());
  auto other = File::Open(folder / "t.dbf", File::Access::kReadWrite);
  ASSERT_TRUE(other.has_value());
  const LockLayout layout =
      LockLayoutFor(true, table->header().headerLength, table->header().recordLength);
  // Record 39 (n = 38, qty 3) is the last of the six the statement changes.
  ASSERT_TRUE(other->TryLock(layout.RecordOffset(39), 1, LockMode::kExclusive).value());
  auto refused = run(folder, {"", "UPDATE t SET qty = 6, name = 'x' WHERE qty == 3", {}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::kRecordInUse);
  other->Unlock(layout.RecordOffset(39), 1);
  EXPECT_EQ(readContents(folder / "t.dbf").rows, before.rows);
  EXPECT_EQ(indexFault(folder / "t.dbf"), "");
}

// A journal is cleared after its statement without a sync of its own. Should that clearing be
// lost in a power cut, the journal would be replayed; a later statement that writes without the
// journal and puts back bytes the journal replaces would then be undone. So such a statement
// syncs the cleared journal before it writes anything, and no power cut can bring the journal
// back once it has.
TEST_F(Crash, AClearedJournalIsOnDiskBeforeAWriteWithoutTheJournal) {
  const auto folder = work_.path() / "cleared";
  testing::WriteFolder(folder, plainBefore_);
  // Two records in one statement go through the journal, even without an index.
  ASSERT_TRUE(run(folder, {"", "UPDATE t SET qty = 6 WHERE id == 5 OR id == 6", {}}).has_value());
  std::vector<std::string> events;
  {
    testing::ObservedFiles observed([&](const FileEvent& event) -> Status {
      const std::string file = event.path.filename().string();
      if (event.kind == FileEvent::Kind::kWrite) events.push_back("write " + file);
      if (event.kind == FileEvent::Kind::kSync) events.push_back("sync " + file);
      return {};
    });
    // Record 5 back to what the journal replaces (n = 4: qty 4).
    ASSERT_TRUE(run(folder, {"", "UPDATE t SET qty = 4 WHERE id == 5", {}}).has_value());
  }
  const std::vector<std::string> expected = {"sync t.dbf.qjl", "write t.dbf", "sync t.dbf"};
  EXPECT_EQ(std::vector<std::string>(events.begin(),
                                     events.begin() + std::min<std::size_t>(3, events.size())),
            expected);
}

// A journal cut short (any length short of whole, or with a byte changed) is never replayed:
// the table stays as it was before the statement.
TEST_F(Crash, ATornJournalIsDroppedAndTheTableKeptAsItWas) {
  const auto folder = work_.path() / "torn";
  testing::WriteFolder(folder, before_);
  const Contents before = readContents(folder / "t.dbf");
  std::string journal;
  {
    testing::ObservedFiles observed([&](const FileEvent& event) -> Status {
      // The journal's first write is the statement; the one after the table was written clears
      // it.
      if (event.kind == FileEvent::Kind::kWrite && event.path.extension() == ".qjl" &&
          journal.empty()) {
        journal = std::string(event.data);
      }
      return {};
    });
    ASSERT_TRUE(run(folder, {"", "UPDATE t SET name = 'x' WHERE id == 5", {}}).has_value());
  }
  ASSERT_FALSE(journal.empty());
  std::vector<std::string> torn;
  for (std::size_t length :
       {std::size_t{0}, std::size_t{7}, journal.size() / 2, journal.size() - 1}) {
    torn.push_back(journal.substr(0, length));
  }
  torn.push_back(journal);
  torn.back()[journal.size() / 3] ^= 0x01;
  for (std::size_t i = 0; i < torn.size(); ++i) {
    FileSet state = before_;
    state["t.dbf.qjl"] = torn[i];
    testing::WriteFolder(folder, state);
    auto table = Table::Open(folder / "t.dbf", Table::Access::kReadWrite, {});
    ASSERT_TRUE(table.has_value()) << i;
    EXPECT_EQ(table->recovery(), JournalOutcome::kTorn) << i;
    EXPECT_EQ(readContents(folder / "t.dbf").rows, before.rows) << i;
    EXPECT_FALSE(JournalPending(JournalPathFor(folder / "t.dbf"))) << i;
  }
}

// The tag names in the order of their headers in the file (FoxPro's tag numbers).
std::vector<std::string> tagOrder(const std::filesystem::path& cdx) {
  auto file = CdxFile::Open(cdx, {});
  if (!file) return {};
  std::vector<CdxTag> tags = file->tags();
  std::sort(tags.begin(), tags.end(),
            [](const CdxTag& a, const CdxTag& b) { return a.headerOffset < b.headerOffset; });
  std::vector<std::string> names;
  for (const auto& tag : tags) names.push_back(tag.name);
  return names;
}

// REINDEX of a table whose index is out of date (a tool that ignores indexes changed a record):
// killed at each of its writes, or cut by the power anywhere, the next opening finds the index it
// started from or the rebuilt one, never a mix; once through, it reports its tags in the file's
// order (not by name) and the records it read, and the tags keep that order.
TEST_F(Crash, ReindexKilledOrCutAnywhereLeavesTheOldIndexOrTheNewOne) {
  const auto folder = work_.path() / "reindex";
  FileSet stale = before_;
  {
    testing::WriteFolder(folder, stale);
    // Record 5's name changed behind the index's back.
    std::string& dbf = stale["t.dbf"];
    auto table = Table::Open(folder / "t.dbf", Table::Access::kRead, {});
    ASSERT_TRUE(table.has_value());
    const std::size_t at = table->header().RecordOffset(5) + 1 + 4;
    dbf.replace(at, 3, "ZZZ");
  }
  testing::WriteFolder(folder, stale);
  ASSERT_NE(indexFault(folder / "t.dbf"), "");
  const std::string staleIndex = stale["t.cdx"];
  const std::vector<std::string> order = {"ID", "NAME", "LIVE"};
  ASSERT_EQ(tagOrder(folder / "t.cdx"), order);

  testing::PowerCut power(stale);
  {
    testing::ObservedFiles observed(power.Recorder());
    auto rebuilt = Reindex(folder / "t.dbf", {});
    ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().message();
    EXPECT_EQ(rebuilt->tags, order);
    EXPECT_EQ(rebuilt->records, 40u);
  }
  ASSERT_EQ(indexFault(folder / "t.dbf"), "");
  EXPECT_EQ(tagOrder(folder / "t.cdx"), order);
  const std::string rebuiltIndex = qivo::testing::ReadFile(folder / "t.cdx");

  // Whole after its next opening: the index as it was (still out of date) or the rebuilt one.
  const auto whole = [&](const std::string& when) {
    auto table = Table::Open(folder / "t.dbf", Table::Access::kReadWrite, {});
    ASSERT_TRUE(table.has_value()) << when << ": " << table.error().message();
    EXPECT_FALSE(JournalPending(JournalPathFor(folder / "t.dbf"))) << when;
    const std::string now = qivo::testing::ReadFile(folder / "t.cdx");
    if (now.compare(0, staleIndex.size(), staleIndex) == 0 && now.size() == staleIndex.size()) {
      return;
    }
    EXPECT_EQ(indexFault(folder / "t.dbf"), "") << when;
    EXPECT_EQ(now.substr(0, rebuiltIndex.size()), rebuiltIndex) << when;
  };
  const auto writes = static_cast<int>(power.writes());
  for (int k = 1; k <= writes; ++k) {
    testing::WriteFolder(folder, stale);
    {
      testing::KillAtWrite kill(k);
      testing::ObservedFiles observed(std::ref(kill));
      // Only a kill at the clearing of the journal comes after the new index is durable.
      if (Reindex(folder / "t.dbf", {}).has_value()) {
        EXPECT_EQ(k, writes) << "reported done though killed at write " << k;
        EXPECT_EQ(indexFault(folder / "t.dbf"), "") << "killed at write " << k;
      }
    }
    whole("killed at write " + std::to_string(k));
  }
  const auto states = power.States();
  for (std::size_t s = 0; s < states.size(); ++s) {
    testing::WriteFolder(folder, states[s]);
    whole("power cut state " + std::to_string(s));
  }
  std::printf("REINDEX: %d kill points, %zu power-cut states\n", writes, states.size());
}

}  // namespace
}  // namespace qivo::dbf
