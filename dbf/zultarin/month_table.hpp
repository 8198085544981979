#pragma once

#include <filesystem>
#include <string>

#include "dbf/table/error.hpp"

namespace qivo::dbf {

enum class MonthTableOutcome { kCreated, kAlreadyThere };

// Makes sure the month table cfdi<aamm>.dbf exists in `folder`: when it is missing it is created
// empty with the structure of the folder's cfdi.dbf template or, without one, of its latest
// cfdi<yymm>.dbf. An existing table is never touched.
Result<MonthTableOutcome> EnsureMonthTable(const std::filesystem::path& folder,
                                           const std::string& yearMonth);

// "aamm": two digits of the year, two of the month (01 to 12).
bool IsYearMonth(const std::string& text);

}  // namespace qivo::dbf
