/*
 * Changes TZ and calls tzset each time so the C library picks it up. An empty saved_ means TZ was
 * unset, so the destructor removes it rather than setting it to "".
 */
#include "support/time_zone.hpp"

#include <stdlib.h>
#include <time.h>

#include "support/environment.hpp"

namespace qivo::testing {

TimeZone::TimeZone(const std::string& zone) {
  if (const char* old = ::getenv("TZ"); old != nullptr) saved_ = old;
  Use(zone);
}

TimeZone::~TimeZone() {
  if (saved_) {
    SetEnv("TZ", *saved_);
  } else {
    UnsetEnv("TZ");
  }
  ::tzset();
}

void TimeZone::Use(const std::string& zone) {
  SetEnv("TZ", zone);
  ::tzset();
}

}  // namespace qivo::testing
