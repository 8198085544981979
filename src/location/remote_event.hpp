#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qivo::location {

// One remote event as TRELVOS serves it.
struct RemoteEvent {
  std::int64_t Id = 0;       // "id": becomes the read position once applied
  std::string Tipoevento;    // "tipoevento"
  std::string Pktipoevento;  // "pktipoevento"
  std::string Info1;         // "info1": the event document
  std::string Info2;         // "info2"
  friend bool operator==(const RemoteEvent&, const RemoteEvent&) = default;
};

// The reply to GetEvents.
struct EventGET {
  std::string Sucursal;           // "sucursal"
  std::vector<RemoteEvent> Data;  // "data", in the order to apply them
};

}  // namespace qivo::location
