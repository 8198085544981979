/*
 * Both functions go through _putenv_s, which updates the environment that the C runtime's getenv
 * reads.
 */
#include <stdlib.h>

#include "support/environment.hpp"

namespace qivo::testing {

void SetEnv(const std::string& name, const std::string& value) {
  ::_putenv_s(name.c_str(), value.c_str());
}

void UnsetEnv(const std::string& name) { ::_putenv_s(name.c_str(), ""); }

}  // namespace qivo::testing
