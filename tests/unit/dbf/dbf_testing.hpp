#pragma once

// Helpers shared by the DBF tests: the Visual FoxPro fixtures copied into a temporary folder
// (they are read-only and must never be written in place) and small tables made for a test.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dbf/sql/executor.hpp"
#include "dbf/sql/parser.hpp"
#include "dbf/table/cdx_builder.hpp"
#include "dbf/table/cdx_file.hpp"
#include "dbf/table/database_names.hpp"
#include "dbf/table/table_create.hpp"
#include "dbf/table/tag_entries.hpp"
#include "support/temp_folder.hpp"

namespace qivo::dbf::testing {

inline std::filesystem::path VfpFixtures() {
  return std::filesystem::path(QIVO_SHARED_FIXTURES) / "vfp";
}

// Copies the fixture files into `folder`, writable.
inline void CopyFixtures(const std::filesystem::path& from, const std::filesystem::path& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(from)) {
    const auto target = folder / entry.path().filename();
    std::filesystem::copy_file(entry.path(), target,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(target, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
  }
}

// Sets the header flag that names a table's structural index (.cdx) beside it.
inline void FlagStructuralIndex(const std::filesystem::path& table) {
  std::string bytes = qivo::testing::ReadFile(table);
  bytes[28] = static_cast<char>(bytes[28] | kTableHasCdx);
  qivo::testing::WriteFile(table, bytes);
}

// Every tag of the table's structural index holds exactly what a rebuild from the records holds
// (REINDEX), entry for entry.
inline void ExpectTagsEqualRebuild(const std::filesystem::path& path, const std::string& when) {
  auto table = Table::Open(path, Table::Access::kRead, {});
  ASSERT_TRUE(table.has_value()) << when;
  auto names = LongFieldNames(path, table->header());
  ASSERT_TRUE(names.has_value()) << when;
  auto cdx = CdxFile::Open(*table->indexPath(), {});
  ASSERT_TRUE(cdx.has_value()) << when;
  for (const auto& tag : cdx->tags()) {
    auto key = TagKey::Compile(tag, table->header(), table->codec().codePage(), *names);
    ASSERT_TRUE(key.has_value()) << when;
    auto expected = TagEntries(*table, *key);
    auto stored = cdx->Entries(tag, key->pad());
    ASSERT_TRUE(expected.has_value() && stored.has_value()) << when;
    ASSERT_EQ(stored->size(), expected->size()) << tag.name << " " << when;
    for (std::size_t i = 0; i < stored->size(); ++i) {
      ASSERT_TRUE((*stored)[i].key == (*expected)[i].key &&
                  (*stored)[i].recno == (*expected)[i].recno)
          << tag.name << " entry " << i << " " << when;
    }
  }
}

// Writes an index at `cdx` beside an arts table (ArtsSpec) whose header does not name it, its
// NUMART tag holding the key "A" of record 1: a table that must not be written, since which
// index FoxPro keeps is unclear. True when written.
[[nodiscard]] inline bool WriteUnnamedArtsIndex(const std::filesystem::path& cdx) {
  return WriteCdx(cdx, {{"NUMART",
                         "numart",
                         20,
                         ' ',
                         kTagCompact | kTagCompound,
                         {{std::string("A") + std::string(19, ' '), 1}}}})
      .has_value();
}

// The table the agent writes most: an article with the field types of the desktop software.
inline TableSpec ArtsSpec() {
  TableSpec spec;
  spec.fields = {
      {"NUMART", 'C', 20, 0, 0, 1, 1},  {"ALMACEN", 'C', 4, 0, 0, 1, 1},
      {"DESCRIP", 'C', 30, 0, 0, 1, 1}, {"EXISTENCIA", 'N', 12, 2, 0, 1, 1},
      {"PIEZAS", 'I', 4, 0, 0, 1, 1},   {"PRECIO", 'Y', 8, 4, 0, 1, 1},
      {"ALTA", 'D', 8, 0, 0, 1, 1},     {"CAMBIO", 'T', 8, 0, 0, 1, 1},
      {"ACTIVO", 'L', 1, 0, 0, 1, 1},   {"NOTAS", 'M', 4, 0, 0, 1, 1},
  };
  return spec;
}

// A connection's settings for the tables of `folder`, trying a lock `retries` more times.
inline sql::Session SessionOn(const std::filesystem::path& folder, int retries = 3) {
  sql::Session session;
  session.folder = folder;
  session.locks.retries = retries;
  return session;
}

// Runs one statement; fails the test when it does not succeed.
inline sql::Outcome Exec(sql::Session& session, const std::string& text,
                         const std::vector<Value>& parameters = {}) {
  auto parsed = sql::Parse(text);
  EXPECT_TRUE(parsed.has_value()) << text << ": " << parsed.error().message();
  if (!parsed) return {};
  auto outcome = sql::Execute(session, parsed->statement, parameters);
  EXPECT_TRUE(outcome.has_value()) << text << ": " << outcome.error().message();
  return outcome ? std::move(*outcome) : sql::Outcome{};
}

// Runs one statement that must fail; gives its error.
inline Error ExecFailing(sql::Session& session, const std::string& text,
                         const std::vector<Value>& parameters = {}) {
  auto parsed = sql::Parse(text);
  if (!parsed) return parsed.error();
  auto outcome = sql::Execute(session, parsed->statement, parameters);
  EXPECT_FALSE(outcome.has_value()) << text << " succeeded";
  return outcome ? Error(ErrorKind::kIo, "no error") : outcome.error();
}

}  // namespace qivo::dbf::testing
