#pragma once

#include <cstdint>
#include <string>

namespace qivo::location {

// One row of the queue table `eventosv2`, read by position: id, xml, processed, sent.
struct LocalEvent {
  std::int64_t ID = 0;
  std::string XML;
  int MYSQLProc = 0;
  int SYNCSent = 0;
  friend bool operator==(const LocalEvent&, const LocalEvent&) = default;
};

}  // namespace qivo::location
