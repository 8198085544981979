#pragma once

#include "main/agent.hpp"

namespace qivo::server {

// The agent behind the route table of the server's tests: its configuration never read, no
// location running, its own server never bound.
inline main::Agent& IdleAgent() {
  static main::Agent agent;
  return agent;
}

}  // namespace qivo::server
