#pragma once

#include <string>

namespace qivo::testing {

// Sets a variable of the process's environment, as the C library's getenv sees it. On Windows an
// empty value removes the variable (the C runtime keeps no empty ones).
void SetEnv(const std::string& name, const std::string& value);
void UnsetEnv(const std::string& name);

}  // namespace qivo::testing
