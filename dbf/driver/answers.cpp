/*
 * Hands text answers to the application and turns a plain success into SQL_SUCCESS_WITH_INFO once
 * warnings, such as PutText's own, sit on the handle.
 */
#include "dbf/driver/answers.hpp"

#include "dbf/driver/text.hpp"

namespace qivo::dbf::driver {

SQLRETURN WithWarnings(Handle& h, SQLRETURN code) {
  if (code == SQL_SUCCESS && !h.diagnostics.empty()) return SQL_SUCCESS_WITH_INFO;
  return code;
}

bool PutText(Handle& h, bool wide, std::string_view value, SQLPOINTER buffer, SQLLEN capacity,
             bool inBytes, SQLLEN* length) {
  bool whole = true;
  SQLLEN full = 0;
  if (wide) {
    // PutWide counts characters. With a 2-byte SQLWCHAR, 10 bytes hold 5, and a full length of 7
    // is reported as 14.
    whole = PutWide(value, static_cast<SQLWCHAR*>(buffer),
                    inBytes ? capacity / static_cast<SQLLEN>(sizeof(SQLWCHAR)) : capacity, &full);
    if (inBytes) full *= static_cast<SQLLEN>(sizeof(SQLWCHAR));
  } else {
    whole = PutNarrow(value, static_cast<SQLCHAR*>(buffer), capacity, &full);
  }
  if (length != nullptr) *length = full;
  if (!whole) h.Warn("01004", "String data, right truncated");
  return whole;
}

}  // namespace qivo::dbf::driver
