// Allocating and freeing handles, and the environment's attributes.
#include <cstdint>
#include <memory>

#include "dbf/driver/api.hpp"
#include "dbf/driver/call_guard.hpp"

namespace qivo::dbf::driver {

SQLRETURN AllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
  if (output == nullptr) return SQL_ERROR;
  // Allocation can throw, and no exception may cross into the C callers of the ODBC interface.
  try {
    switch (type) {
      case SQL_HANDLE_ENV:
        *output = new Environment();
        return SQL_SUCCESS;
      case SQL_HANDLE_DBC:
        return Guarded<Environment>("SQLAllocHandle(DBC)", input, [&](Environment& e) -> SQLRETURN {
          *output = new Connection(&e);
          return SQL_SUCCESS;
        });
      case SQL_HANDLE_STMT:
        return Guarded<Connection>("SQLAllocHandle(STMT)", input, [&](Connection& c) -> SQLRETURN {
          if (!c.connected) return c.Fail("08003", "Connection not open");
          // Owned by the unique_ptr until the insert has succeeded; if the insert throws, the
          // statement is freed and the connection keeps no pointer to it.
          auto statement = std::make_unique<Statement>(&c);
          c.statements.insert(statement.get());
          *output = statement.release();
          return SQL_SUCCESS;
        });
      default:
        *output = SQL_NULL_HANDLE;
        return SQL_ERROR;
    }
  } catch (...) {
    return SQL_ERROR;
  }
}

SQLRETURN FreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
  if (handle == nullptr) return SQL_INVALID_HANDLE;
  switch (type) {
    case SQL_HANDLE_ENV:
      delete static_cast<Environment*>(handle);
      return SQL_SUCCESS;
    case SQL_HANDLE_DBC: {
      auto* c = static_cast<Connection*>(handle);
      {
        // The inner block releases the lock before the delete below, because the mutex is a member
        // of the connection and must not be destroyed while locked.
        std::lock_guard<std::mutex> lock(c->mutex);
        if (c->connected) return c->Fail("HY010", "Function sequence error: disconnect first");
      }
      delete c;
      return SQL_SUCCESS;
    }
    case SQL_HANDLE_STMT: {
      auto* statement = static_cast<Statement*>(handle);
      {
        // The set belongs to the connection, so its mutex is the one needed. Erasing before the
        // delete keeps a dangling pointer out of the set.
        std::lock_guard<std::mutex> lock(statement->connection->mutex);
        statement->connection->statements.erase(statement);
      }
      delete statement;
      return SQL_SUCCESS;
    }
    default:
      return SQL_ERROR;
  }
}

SQLRETURN FreeStatementPart(Statement& s, SQLUSMALLINT option) {
  switch (option) {
    case SQL_CLOSE:
      // With no cursor open this changes nothing and still succeeds.
      s.CloseCursor();
      return SQL_SUCCESS;
    case SQL_UNBIND:
      s.columns.clear();
      return SQL_SUCCESS;
    case SQL_RESET_PARAMS:
      // The prepared statement stays, but if it has markers Execute answers 07002 until they are
      // bound again.
      s.parameters.clear();
      return SQL_SUCCESS;
    default:
      return s.Fail("HY092", "Invalid attribute/option identifier");
  }
}

SQLRETURN SetEnvironmentAttribute(Environment& e, SQLINTEGER attribute, SQLPOINTER value) {
  // Integer attributes travel in the pointer argument itself, which is therefore never
  // dereferenced.
  const auto number = static_cast<SQLINTEGER>(reinterpret_cast<std::intptr_t>(value));
  switch (attribute) {
    case SQL_ATTR_ODBC_VERSION:
      // Stored as given; UsesOdbc3 only tells SQL_OV_ODBC2 from everything else.
      e.odbcVersion = number;
      return SQL_SUCCESS;
    case SQL_ATTR_CONNECTION_POOLING:
    case SQL_ATTR_CP_MATCH:
    case SQL_ATTR_OUTPUT_NTS:
      // Accepted without being stored: GetEnvironmentAttribute answers these three with fixed
      // values.
      return SQL_SUCCESS;
    default:
      return e.Fail("HY092", "Invalid attribute/option identifier");
  }
}

SQLRETURN GetEnvironmentAttribute(Environment& e, SQLINTEGER attribute, SQLPOINTER value,
                                  SQLINTEGER* length) {
  // Each attribute handled here is an integer, so one variable serves them all and the reported
  // length is its size, 4 bytes.
  SQLINTEGER answer = 0;
  switch (attribute) {
    case SQL_ATTR_ODBC_VERSION:
      answer = e.odbcVersion;
      break;
    case SQL_ATTR_OUTPUT_NTS:
      answer = SQL_TRUE;
      break;
    case SQL_ATTR_CONNECTION_POOLING:
    case SQL_ATTR_CP_MATCH:
      answer = 0;
      break;
    default:
      return e.Fail("HY092", "Invalid attribute/option identifier");
  }
  if (value != nullptr) *static_cast<SQLINTEGER*>(value) = answer;
  if (length != nullptr) *length = sizeof answer;
  return SQL_SUCCESS;
}

}  // namespace qivo::dbf::driver
