#pragma once

#include <memory>

#include "agent_fixture.hpp"

namespace qivo::testing {

// A MariaDB server of this test alone, so that it can be killed and started again on the same
// port while an agent uses it: made by scripts/test-mariadb.sh, then run as a child process.
class PrivateMariaDb {
 public:
  // A server that admits `maxConnections` clients at once (and one more with the SUPER privilege,
  // which the test account has).
  explicit PrivateMariaDb(int maxConnections = 200);
  ~PrivateMariaDb();

  void Start();  // waits (bounded) until it answers; fails the test otherwise
  void Kill();   // SIGKILL: the server goes away in the middle of whatever it does
  // SIGSTOP and SIGCONT: the server hangs with its connections open (the kernel still takes
  // their bytes), then goes on where it stopped.
  void Pause();
  void Resume();

  [[nodiscard]] const MariaDbServer& server() const { return server_; }

 private:
  FastFolder folder_;
  MariaDbServer server_;
  std::unique_ptr<ChildProcess> process_;
  int maxConnections_;
};

}  // namespace qivo::testing
