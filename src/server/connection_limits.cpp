/*
 * Counts open connections in total and per address under one mutex: admission raises both counts,
 * and the slot's destructor lowers them. A slot refers back to its limits, which must therefore
 * outlive it.
 */
#include "server/connection_limits.hpp"

namespace qivo::server {

ConnectionLimits::ConnectionLimits(std::size_t total, std::size_t perClient)
    : total_(total), perClient_(perClient) {}

ConnectionLimits::Slot::Slot(ConnectionLimits& limits, std::string client)
    : limits_(limits), client_(std::move(client)) {}

ConnectionLimits::Slot::~Slot() {
  const std::lock_guard lock(limits_.mutex_);
  --limits_.open_;
  const auto found = limits_.perAddress_.find(client_);
  if (found != limits_.perAddress_.end() && --found->second == 0) {
    limits_.perAddress_.erase(found);
  }
}

std::unique_ptr<ConnectionLimits::Slot> ConnectionLimits::Admit(const std::string& client) {
  const std::lock_guard lock(mutex_);
  // The lookup inserts a zero count for a new address; a refusal erases it again, so refused
  // addresses leave no entries behind.
  std::size_t& fromClient = perAddress_[client];
  if (open_ >= total_ || fromClient >= perClient_) {
    if (fromClient == 0) perAddress_.erase(client);
    return nullptr;
  }
  ++open_;
  ++fromClient;
  return std::make_unique<Slot>(*this, client);
}

}  // namespace qivo::server
