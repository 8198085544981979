#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qivo::location {
struct Location;
}

namespace qivo::app {

// The registry of one agent's started locations: api key (exact text) to the shared location
// record. Every operation takes the one registry lock; walks return copies so callers work outside
// it.
class LocationRegistry {
 public:
  using Record = std::shared_ptr<location::Location>;

  [[nodiscard]] Record Find(const std::string& apiKey) const;
  void Put(const std::string& apiKey, Record record);  // inserts or replaces
  bool Remove(const std::string& apiKey);
  [[nodiscard]] std::vector<std::string> ApiKeys() const;
  [[nodiscard]] std::vector<std::pair<std::string, Record>> Entries() const;
  [[nodiscard]] std::vector<Record> Records() const;
  [[nodiscard]] std::size_t Size() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Record> records_;  // guarded by mutex_
};

}  // namespace qivo::app
