#pragma once

#include <chrono>

namespace qivo::utils {

// A setting of whole seconds read from the environment variable `variable`: digits only, 1 up to
// a day. Unset or empty gives `fallback`; any other value is written to the error log under
// `modulo` and gives `fallback`, so a typo never keeps the agent from starting.
[[nodiscard]] std::chrono::seconds SecondsSetting(const char* variable,
                                                  std::chrono::seconds fallback,
                                                  const char* modulo);

// A setting of a whole number from `lowest` up to `highest`, read like SecondsSetting.
[[nodiscard]] int CountSetting(const char* variable, int fallback, int lowest, int highest,
                               const char* modulo);

}  // namespace qivo::utils
