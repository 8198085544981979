/*
 * Settles once per process how many MySQL connections may exist, and builds from those limits the
 * one budget that the pools share.
 */
#include "sql/mysql/connection_limits.hpp"

#include "sql/mysql/time_limits.hpp"
#include "utils/settings.hpp"

namespace qivo::mysql {

// Later changes to the environment have no effect, as the result is kept. The total starts at 1
// because Take could never grant a place from 0, while 0 idle connections is a valid choice.
const ConnectionLimits& MySqlConnectionLimits() {
  static const ConnectionLimits limits = [] {
    constexpr const char* kModulo = "qivo::mysql.MySqlConnectionLimits";
    const ConnectionLimits& d = kDefaultConnectionLimits;
    return ConnectionLimits{
        utils::CountSetting(kMaxConnectionsVariable, d.total, 1, 100000, kModulo),
        utils::CountSetting(kIdleConnectionsVariable, d.idlePerPool, 0, 50, kModulo),
        utils::SecondsSetting(kIdleTimeoutVariable, d.idleTime, kModulo)};
  }();
  return limits;
}

const std::shared_ptr<sql::ConnectionBudget>& MySqlConnectionBudget() {
  // Made once and never destroyed: pools of the process may outlive any static owner.
  static const auto* budget = new std::shared_ptr<sql::ConnectionBudget>(
      std::make_shared<sql::ConnectionBudget>(sql::ConnectionBudget::Limits{
          MySqlConnectionLimits().total,
          std::chrono::duration_cast<std::chrono::milliseconds>(MySqlTimeLimits().connect)}));
  return *budget;
}

}  // namespace qivo::mysql
