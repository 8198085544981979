#include "sql/mysql/time_limits.hpp"

#include "utils/settings.hpp"

namespace qivo::mysql {

const TimeLimits& MySqlTimeLimits() {
  static const TimeLimits limits = [] {
    constexpr const char* kModulo = "qivo::mysql.MySqlTimeLimits";
    const TimeLimits& d = kDefaultTimeLimits;
    return TimeLimits{utils::SecondsSetting(kConnectTimeoutVariable, d.connect, kModulo),
                      utils::SecondsSetting(kReadTimeoutVariable, d.read, kModulo),
                      utils::SecondsSetting(kWriteTimeoutVariable, d.write, kModulo),
                      utils::SecondsSetting(kInsertTimeoutVariable, d.insert, kModulo)};
  }();
  return limits;
}

}  // namespace qivo::mysql
