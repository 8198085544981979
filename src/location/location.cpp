#include "location/location.hpp"

#include <charconv>

namespace qivo::location {

void Location::RestoreReadPosition() {
  const std::string text = Status.GetLastReceivedID();
  std::int64_t id = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  Position.MoveTo(ec == std::errc() && end == text.data() + text.size() ? id : 0);
}

}  // namespace qivo::location
