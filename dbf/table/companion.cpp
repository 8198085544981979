/*
 * Finds files by name without regard to letter case, for file systems that do tell cases apart.
 * FindCompanion derives the wanted name from the table's path and leaves the search to
 * FindIgnoringCase.
 */
#include "dbf/table/companion.hpp"

#include <cctype>
#include <string>

namespace qivo::dbf {
namespace {

// Compares byte by byte; the casts matter because std::tolower is undefined for negative char
// values.
bool sameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::filesystem::path> FindIgnoringCase(const std::filesystem::path& where,
                                                      std::string_view name) {
  const std::filesystem::path folder = where.empty() ? std::filesystem::path(".") : where;
  std::error_code error;
  const auto exact = folder / std::string(name);
  if (std::filesystem::is_regular_file(exact, error)) return exact;
  // Opening the iterator resets `error`, so a failed exact check does not end the scan. An
  // unreadable folder gives no result instead of an exception.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const std::string entry = it->path().filename().string();
    if (sameIgnoringCase(entry, name) && it->is_regular_file(error)) return it->path();
  }
  return std::nullopt;
}

// `extension` includes its dot: "data/ARTS.DBF" with ".fpt" looks in "data" for "ARTS.fpt" and
// also accepts "arts.FPT".
std::optional<std::filesystem::path> FindCompanion(const std::filesystem::path& table,
                                                   std::string_view extension) {
  const std::string stem = table.stem().string();
  return FindIgnoringCase(table.parent_path(), stem + std::string(extension));
}

bool IsDatabaseContainer(const std::filesystem::path& table) {
  return sameIgnoringCase(table.extension().string(), ".dbc");
}

}  // namespace qivo::dbf
