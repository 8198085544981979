#include "app/locations.hpp"

namespace qivo::app {

LocationRegistry::Record LocationRegistry::Find(const std::string& apiKey) const {
  std::lock_guard lock(mutex_);
  const auto it = records_.find(apiKey);
  return it == records_.end() ? nullptr : it->second;
}

void LocationRegistry::Put(const std::string& apiKey, Record record) {
  std::lock_guard lock(mutex_);
  records_[apiKey] = std::move(record);
}

bool LocationRegistry::Remove(const std::string& apiKey) {
  std::lock_guard lock(mutex_);
  return records_.erase(apiKey) > 0;
}

std::vector<std::string> LocationRegistry::ApiKeys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> keys;
  keys.reserve(records_.size());
  for (const auto& entry : records_) keys.push_back(entry.first);
  return keys;
}

std::vector<std::pair<std::string, LocationRegistry::Record>> LocationRegistry::Entries() const {
  std::lock_guard lock(mutex_);
  // The copy is built before the lock is released; entries come in api key order, as the map sorts
  // them.
  return {records_.begin(), records_.end()};
}

std::vector<LocationRegistry::Record> LocationRegistry::Records() const {
  std::lock_guard lock(mutex_);
  std::vector<Record> records;
  records.reserve(records_.size());
  for (const auto& entry : records_) records.push_back(entry.second);
  return records;
}

std::size_t LocationRegistry::Size() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

void LocationRegistry::Clear() {
  // Records are released outside the lock: a record's destructor may take time.
  std::map<std::string, Record> old;
  {
    std::lock_guard lock(mutex_);
    old.swap(records_);
  }
}

}  // namespace qivo::app
