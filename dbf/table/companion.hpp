#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace qivo::dbf {

// The entry of `folder` named `name` without regard to letter case (an exact match first):
// tables copied from Windows keep names like "ARTS.DBF" or "employees.FPT".
std::optional<std::filesystem::path> FindIgnoringCase(const std::filesystem::path& folder,
                                                      std::string_view name);

// The file beside a table with the table's name and another extension (".fpt", ".cdx", ".dbt").
std::optional<std::filesystem::path> FindCompanion(const std::filesystem::path& table,
                                                   std::string_view extension);

// Whether the file is a database container (.dbc): a table itself, with its memo in a .dct and
// its index in a .dcx.
bool IsDatabaseContainer(const std::filesystem::path& table);

}  // namespace qivo::dbf
