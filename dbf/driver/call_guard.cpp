/*
 * Logs calls, closing the file after each line to flush it.
 */
#include "dbf/driver/call_guard.hpp"

#include <cstdio>
#include <cstdlib>

namespace qivo::dbf::driver {

void Trace(const char* function, SQLRETURN code) {
  // Read once; later changes to the variable do nothing.
  static const char* const path = std::getenv("QIVODBF_TRACE");
  if (path == nullptr || *path == '\0') return;
  if (FILE* out = std::fopen(path, "a")) {
    std::fprintf(out, "%s = %d\n", function, static_cast<int>(code));
    std::fclose(out);
  }
}

}  // namespace qivo::dbf::driver
