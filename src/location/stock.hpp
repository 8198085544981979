#pragma once

#include <source_location>

#include "location/events.hpp"
#include "utils/error.hpp"
#include "utils/log.hpp"

namespace qivo::location {

// The global stock recomputation of an "ACTEXIST" event on one store (`side`: the MySQL or the
// DBF side, each with its CalcularExistenciaGlobal and ActualizarExistenciaGlobal): for each
// action in order, for each of its "keys" attributes named exactly "numart", the stock is summed
// and written. The first error is reported under the caller's `modulo` at `where` (the caller's
// place) and returned.
template <class Side>
[[nodiscard]] utils::Status RecalcularExistencias(
    Side& side, const EventXML& event, std::string_view modulo,
    std::source_location where = std::source_location::current()) {
  for (const Action& action : event.Actions) {
    if (!action.Keys) continue;
    for (const XmlAttr& attr : action.Keys->Attrs) {
      if (attr.Name.Local != "numart") continue;
      auto existencia = side.CalcularExistenciaGlobal(attr.Value);
      if (!existencia) return utils::Reported(existencia.error(), modulo, where);
      if (auto updated = side.ActualizarExistenciaGlobal(attr.Value, *existencia); !updated) {
        return utils::Reported(updated.error(), modulo, where);
      }
    }
  }
  return {};
}

}  // namespace qivo::location
