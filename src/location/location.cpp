/*
 * Parses the stored last received id into the read position; empty, partly numeric ("12x") or
 * out-of-range text gives 0.
 */
#include "location/location.hpp"

#include <charconv>

namespace qivo::location {

void Location::RestoreReadPosition() {
  const std::string text = status_.GetLastReceivedID();
  std::int64_t id = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  position_.MoveTo(ec == std::errc() && end == text.data() + text.size() ? id : 0);
}

}  // namespace qivo::location
