#pragma once

#include <exception>
#include <mutex>
#include <new>
#include <string>

#include "base/odbc_headers.hpp"
#include "dbf/driver/handles.hpp"

namespace qivo::dbf::driver {

// QIVODBF_TRACE=<file> appends one line per call: what support needs to see what a client asked.
void Trace(const char* function, SQLRETURN code);

// What every entry point does around its work: takes the handle's lock, clears its diagnostics,
// runs `body` on the handle, turns anything thrown into a diagnostic (nothing escapes into the
// driver manager), keeps the return code for SQL_DIAG_RETURNCODE and traces the call.
template <class H, class Body>
SQLRETURN Guarded(const char* function, SQLHANDLE handle, Body&& body) {
  if (handle == nullptr) return SQL_INVALID_HANDLE;
  auto& h = *static_cast<H*>(handle);
  SQLRETURN code = SQL_ERROR;
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    h.diagnostics.clear();
    try {
      code = body(h);
    } catch (const std::bad_alloc&) {
      code = h.Fail("HY001", "Memory allocation error");
    } catch (const std::exception& fault) {
      code = h.Fail("HY000", std::string("Internal error: ") + fault.what());
    } catch (...) {
      code = h.Fail("HY000", "Internal error");
    }
    h.lastReturn = code;
  }
  Trace(function, code);
  return code;
}

}  // namespace qivo::dbf::driver
