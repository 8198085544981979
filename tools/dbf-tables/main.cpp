// dbf-tables <dbf folder> <schema.json>...: creates in the folder every table of the schema
// documents (merged in order, as the agent does) that is not there yet, as an empty Visual
// FoxPro table with a structural index (.cdx) holding a tag per index of its schema, as the
// desktop software keeps its tables. The agent's own queue table eventosv2 lives only in MySQL
// and is left out; the table cfdi becomes cfdi.dbf, the template of the month tables that
// zultarin.exe makes (which carry no index). An existing table is never touched; an index file
// left without its table is replaced. Exit status 0 when every table exists afterwards.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "dbf/table/table_create.hpp"
#include "index_tags.hpp"
#include "schema_tables.hpp"

namespace {

std::string Lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// An index file of `table` (any letter case) left in `folder` after its table was removed: it
// describes records that are gone, and the new table must not pick it up as its own.
void RemoveIndexWithoutTable(const std::filesystem::path& folder, const std::string& table) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (Lower(entry.path().filename().string()) != Lower(table + ".cdx")) continue;
    std::fprintf(stderr, "dbf-tables: %s has no table; removed\n", entry.path().string().c_str());
    std::filesystem::remove(entry.path(), ec);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: dbf-tables <dbf folder> <schema.json>...\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::vector<std::string> documents;
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "dbf-tables: cannot read %s\n", argv[i]);
      return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    documents.push_back(text.str());
  }
  auto tables = qivo::tools::MergeSchemas(documents);
  if (!tables) {
    std::fprintf(stderr, "dbf-tables: %s\n", tables.error().message().c_str());
    return 1;
  }
  int failures = 0;
  for (const auto& table : *tables) {
    if (table.Name == "eventosv2") continue;
    const std::filesystem::path path = folder / (table.Name + ".dbf");
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) continue;
    auto spec = qivo::tools::DbfSpecOf(table);
    if (!spec) {
      std::fprintf(stderr, "dbf-tables: %s\n", spec.error().message().c_str());
      ++failures;
      continue;
    }
    RemoveIndexWithoutTable(folder, table.Name);
    if (auto made = qivo::dbf::CreateTable(path, *spec); !made) {
      std::fprintf(stderr, "dbf-tables: %s: %s\n", path.string().c_str(),
                   made.error().message().c_str());
      ++failures;
      continue;
    }
    const auto tags = qivo::tools::TagsOf(table, *spec);
    if (table.Name != "cfdi" && !tags.empty()) {
      if (auto indexed = qivo::dbf::CreateStructuralIndex(path, tags); !indexed) {
        std::fprintf(stderr, "dbf-tables: %s: %s\n", path.string().c_str(),
                     indexed.error().message().c_str());
        ++failures;
        continue;
      }
    }
    std::printf("%s\n", path.filename().string().c_str());
  }
  return failures == 0 ? 0 : 1;
}
