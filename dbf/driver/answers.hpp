#pragma once

#include <string_view>

#include "base/odbc_headers.hpp"
#include "dbf/driver/handles.hpp"

namespace qivo::dbf::driver {

// SQL_SUCCESS_WITH_INFO for a success that left warnings on the handle.
SQLRETURN WithWarnings(Handle& h, SQLRETURN code);

// A text answer into an application buffer, narrow or wide; `inBytes` says whether the buffer
// length and the reported length count bytes (else characters). A cut answer warns 01004 and
// gives false.
bool PutText(Handle& h, bool wide, std::string_view value, SQLPOINTER buffer, SQLLEN capacity,
             bool inBytes, SQLLEN* length);

// The same for arguments that report in SQLSMALLINT or SQLINTEGER.
template <class Length>
void PutTextAs(Handle& h, bool wide, std::string_view value, SQLPOINTER buffer, SQLLEN capacity,
               bool inBytes, Length* length) {
  SQLLEN full = 0;
  PutText(h, wide, value, buffer, capacity, inBytes, &full);
  if (length != nullptr) *length = static_cast<Length>(full);
}

}  // namespace qivo::dbf::driver
