// A connection's attributes, SQLGetInfo and SQLGetFunctions.
#include <cstdint>
#include <cstring>

#include "dbf/driver/answers.hpp"
#include "dbf/driver/api.hpp"
#include "dbf/driver/info.hpp"

namespace qivo::dbf::driver {

// Only autocommit and the login timeout are stored; the attributes in the long list are accepted
// without effect.
SQLRETURN SetConnectAttribute(Connection& c, SQLINTEGER attribute, SQLPOINTER value) {
  // ODBC passes an integer attribute in the pointer itself, so the pointer's bits are the number
  // and it is not dereferenced.
  const auto number = static_cast<SQLULEN>(reinterpret_cast<std::uintptr_t>(value));
  switch (attribute) {
    case SQL_ATTR_AUTOCOMMIT:
      // Turning autocommit on commits, as ODBC says; here that is only forgetting the changes.
      c.autocommit = number != SQL_AUTOCOMMIT_OFF;
      if (c.autocommit) c.changedSinceCommit = false;
      return SQL_SUCCESS;
    case SQL_ATTR_LOGIN_TIMEOUT:
      c.loginTimeout = number;
      return SQL_SUCCESS;
    // Setting these succeeds but nothing is kept: after a change of access mode,
    // GetConnectAttribute still answers read and write.
    case SQL_ATTR_CONNECTION_TIMEOUT:
    case SQL_ATTR_ACCESS_MODE:
    case SQL_ATTR_QUIET_MODE:
    case SQL_ATTR_PACKET_SIZE:
    case SQL_ATTR_ODBC_CURSORS:
    case SQL_ATTR_TRACE:
    case SQL_ATTR_TRACEFILE:
    case SQL_ATTR_METADATA_ID:
    case SQL_ATTR_ANSI_APP:
    case SQL_ATTR_QUERY_TIMEOUT:
    case SQL_ATTR_MAX_ROWS:
    case SQL_ATTR_NOSCAN:
    case SQL_ATTR_MAX_LENGTH:
    case SQL_ATTR_RETRIEVE_DATA:
      return SQL_SUCCESS;
    case SQL_ATTR_TXN_ISOLATION:
      return c.Fail("HYC00", "Transaction isolation levels are not supported");
    default:
      return c.Fail("HY092", "Invalid attribute/option identifier " + std::to_string(attribute));
  }
}

// Integer attributes go through put, which writes a SQLUINTEGER whatever capacity says; the
// catalog is text and goes through PutTextAs, where capacity counts.
SQLRETURN GetConnectAttribute(Connection& c, SQLINTEGER attribute, SQLPOINTER value,
                              SQLINTEGER capacity, SQLINTEGER* length, bool wide) {
  const auto put = [&](SQLUINTEGER number) {
    if (value != nullptr) *static_cast<SQLUINTEGER*>(value) = number;
    if (length != nullptr) *length = sizeof(SQLUINTEGER);
    return SQL_SUCCESS;
  };
  switch (attribute) {
    case SQL_ATTR_AUTOCOMMIT:
      return put(c.autocommit ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF);
    case SQL_ATTR_CONNECTION_DEAD:
      return put(SQL_CD_FALSE);
    case SQL_ATTR_LOGIN_TIMEOUT:
      return put(static_cast<SQLUINTEGER>(c.loginTimeout));
    case SQL_ATTR_CONNECTION_TIMEOUT:
      return put(0);
    case SQL_ATTR_ACCESS_MODE:
      return put(SQL_MODE_READ_WRITE);
    case SQL_ATTR_TXN_ISOLATION:
      return put(0);
    case SQL_ATTR_CURRENT_CATALOG: {
      // The catalog is the session's folder, and connecting is what fills the session, so the open
      // connection is checked first.
      if (!c.connected) return c.Fail("08003", "Connection not open");
      PutTextAs(c, wide, c.session.folder.string(), value, capacity, true, length);
      return WithWarnings(c, SQL_SUCCESS);
    }
    default:
      return c.Fail("HY092", "Invalid attribute/option identifier " + std::to_string(attribute));
  }
}

// Works before connecting too: InfoFor then gets an empty folder. The kind of the answer decides
// which member is read and what is written: a SQLUSMALLINT, a SQLUINTEGER, or text, the one case
// that uses capacity.
SQLRETURN GetInfo(Connection& c, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT capacity,
                  SQLSMALLINT* length, bool wide) {
  auto info = InfoFor(type, c.connected ? c.session.folder.string() : std::string());
  if (!info) return c.Fail("HY096", "Information type out of range: " + std::to_string(type));
  switch (info->kind) {
    case InfoValue::Kind::kText:
      PutTextAs(c, wide, info->text, value, capacity, true, length);
      return WithWarnings(c, SQL_SUCCESS);
    case InfoValue::Kind::kSmall:
      if (value != nullptr) *static_cast<SQLUSMALLINT*>(value) = info->small;
      if (length != nullptr) *length = sizeof(SQLUSMALLINT);
      return SQL_SUCCESS;
    case InfoValue::Kind::kInteger:
      if (value != nullptr) *static_cast<SQLUINTEGER*>(value) = info->integer;
      if (length != nullptr) *length = sizeof(SQLUINTEGER);
      return SQL_SUCCESS;
  }
  return SQL_SUCCESS;
}

// Answers in one of three shapes: a bitmap, an array of 100 flags, or a single flag. The caller's
// buffer must be as large as the shape it asks for, since no size is passed.
SQLRETURN GetFunctions(Connection& c, SQLUSMALLINT function, SQLUSMALLINT* supported) {
  if (supported == nullptr) return c.Fail("HY009", "Invalid use of null pointer");
  if (function == SQL_API_ODBC3_ALL_FUNCTIONS) {
    std::memset(supported, 0, sizeof(SQLUSMALLINT) * SQL_API_ODBC3_ALL_FUNCTIONS_SIZE);
    for (std::size_t i = 0; i < kImplementedFunctionCount; ++i) {
      const SQLUSMALLINT id = kImplementedFunctions[i];
      // Each word holds 16 functions: the id's upper bits choose the word and its low four bits
      // the bit. Id 1001 sets bit 9 of word 62, as 62 * 16 + 9 = 1001.
      supported[id >> 4] = static_cast<SQLUSMALLINT>(supported[id >> 4] | (1 << (id & 0xF)));
    }
    return SQL_SUCCESS;
  }
  if (function == SQL_API_ALL_FUNCTIONS) {
    std::memset(supported, 0, sizeof(SQLUSMALLINT) * 100);
    for (std::size_t i = 0; i < kImplementedFunctionCount; ++i) {
      // Here the id is the index itself, so ids of 100 and above must be left out or they would
      // write past the array.
      if (kImplementedFunctions[i] < 100) supported[kImplementedFunctions[i]] = SQL_TRUE;
    }
    return SQL_SUCCESS;
  }
  *supported = Implements(function) ? SQL_TRUE : SQL_FALSE;
  return SQL_SUCCESS;
}

}  // namespace qivo::dbf::driver
