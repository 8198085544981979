/*
 * Changes this process's environment; an existing value is replaced, and an empty one stays set.
 */
#include <stdlib.h>

#include "support/environment.hpp"

namespace qivo::testing {

void SetEnv(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void UnsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }

}  // namespace qivo::testing
