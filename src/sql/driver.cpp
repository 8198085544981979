/*
 * Keeps the process's drivers by name in one locked registry, filled by RegisterDriver and read by
 * FindDriver, and builds the errors whose kind tells callers what went wrong with a connection.
 */
#include "sql/driver.hpp"

#include <fmt/format.h>

#include <map>
#include <mutex>

namespace qivo::sql {
namespace {

constexpr std::string_view kBadConnText = "driver: bad connection";

struct Registry {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<driver::Driver>, std::less<>> drivers;  // guarded by mu
};

// Built on first use, so a registration made during static initialisation already finds it.
Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

utils::Error ErrBadConn() {
  return utils::Error(utils::ErrorKind::kBadConnection, std::string(kBadConnText));
}

bool IsBadConn(const utils::Error& error) {
  return error.kind() == utils::ErrorKind::kBadConnection;
}

utils::Error ErrNoAnswer(std::chrono::seconds limit) {
  return utils::Error(utils::ErrorKind::kDatabaseDown,
                      fmt::format("MySQL no respondio en {} s", limit.count()));
}

utils::Status RegisterDriver(const std::string& name, std::shared_ptr<driver::Driver> driver) {
  if (driver == nullptr) return utils::Error(fmt::format("sql: driver {} is null", name));
  Registry& r = registry();
  const std::lock_guard lock(r.mu);
  // emplace leaves an existing entry alone: on a repeated name the first driver stays in force.
  if (!r.drivers.emplace(name, std::move(driver)).second) {
    return utils::Error(fmt::format("sql: driver {} registered twice", name));
  }
  return {};
}

// The returned pointer shares ownership, so it stays valid after the lock is released.
std::shared_ptr<driver::Driver> FindDriver(std::string_view name) {
  Registry& r = registry();
  const std::lock_guard lock(r.mu);
  auto found = r.drivers.find(name);
  return found == r.drivers.end() ? nullptr : found->second;
}

}  // namespace qivo::sql
