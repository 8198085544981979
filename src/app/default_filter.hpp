#pragma once

#include <memory>

#include "plugin/contract.hpp"

namespace qivo::app {

// The filter of a location without a plugin: FilterEvent hands every event back unchanged, the
// other operations do nothing. It has no state, so one instance serves every location.
[[nodiscard]] std::shared_ptr<plugin::EventPlugin> defaultFilterEvent();

}  // namespace qivo::app
