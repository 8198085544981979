#pragma once

#include <optional>
#include <string>

namespace qivo::testing {

// Sets the process's TZ (and so the local zone of the agent's formatters and of child processes
// started meanwhile) for the lifetime of the object; the previous value comes back at the end.
class TimeZone {
 public:
  explicit TimeZone(const std::string& zone);
  ~TimeZone();
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

  // Switches to another zone; the value restored at the end stays the one found at construction.
  void Use(const std::string& zone);

 private:
  std::optional<std::string> saved_;
};

}  // namespace qivo::testing
