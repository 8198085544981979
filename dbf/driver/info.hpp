#pragma once

#include <optional>
#include <string>

#include "base/odbc_headers.hpp"

namespace qivo::dbf::driver {

// One answer of SQLGetInfo: text, 16-bit or 32-bit.
struct InfoValue {
  enum class Kind { kText, kSmall, kInteger } kind = Kind::kText;
  std::string text;
  SQLUSMALLINT small = 0;
  SQLUINTEGER integer = 0;
};

// What this driver answers for `type`; nothing for types it does not know (HY096).
std::optional<InfoValue> InfoFor(SQLUSMALLINT type, const std::string& folder);

// The ODBC functions this driver implements (SQLGetFunctions).
bool Implements(SQLUSMALLINT function);
extern const SQLUSMALLINT kImplementedFunctions[];
extern const std::size_t kImplementedFunctionCount;

}  // namespace qivo::dbf::driver
