#include "support/time_zone.hpp"

#include <stdlib.h>
#include <time.h>

namespace qivo::testing {

TimeZone::TimeZone(const std::string& zone) {
  if (const char* old = ::getenv("TZ"); old != nullptr) saved_ = old;
  Use(zone);
}

TimeZone::~TimeZone() {
  if (saved_) {
    ::setenv("TZ", saved_->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

void TimeZone::Use(const std::string& zone) {
  ::setenv("TZ", zone.c_str(), 1);
  ::tzset();
}

}  // namespace qivo::testing
