#pragma once

#include <string>
#include <vector>

#include "dbschema/dbschema.hpp"
#include "utils/error.hpp"

namespace qivo::dbschema {

// The first and last month that monthly cfdi tables may have. The first month of the list is
// fixed; the last bounds the list when the clock is wrong or the two-digit year would wrap
// (from 2100 on), so the list always ends.
inline constexpr int kFirstCfdiYear = 2017;
inline constexpr int kLastCfdiYear = 2099;

struct CalendarDate {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
};

// The month suffixes "YYMM" of the monthly cfdi tables, from 1701 to the month after the
// current local date (two months ahead when adding a month rolls over, as on 31 January).
[[nodiscard]] std::vector<std::string> GenerateDates();
[[nodiscard]] std::vector<std::string> GenerateDates(CalendarDate today);

// Stores the columns of "cfdi" under every monthly name ("cfdi1908"), replacing any entry of
// that name. Fails with "La tabla de cfdi no se encuentra en el esquema" when there is no cfdi.
[[nodiscard]] utils::Status generateCFDISchemas(MapTables& mapTables);

}  // namespace qivo::dbschema
