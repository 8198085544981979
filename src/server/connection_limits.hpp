#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace qivo::server {

// How many connections the server keeps open, in all and per client address. A client over its
// share is refused as it is accepted, before any of its bytes is read, so neither a neighbour's
// scanner nor hundreds of trickling connections from one address can take the descriptors and
// the io thread the desktop software's posts need.
class ConnectionLimits {
 public:
  ConnectionLimits(std::size_t total, std::size_t perClient);

  // A connection's place, given back when it is destroyed (from any thread).
  class Slot {
   public:
    Slot(ConnectionLimits& limits, std::string client);
    ~Slot();
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

   private:
    ConnectionLimits& limits_;
    std::string client_;
  };

  // The place of a new connection from `client`; nullptr when the server is full or the client
  // has its share already.
  [[nodiscard]] std::unique_ptr<Slot> Admit(const std::string& client);

 private:
  const std::size_t total_;
  const std::size_t perClient_;
  std::mutex mutex_;
  std::size_t open_ = 0;
  std::map<std::string, std::size_t> perAddress_;
};

}  // namespace qivo::server
