/*
 * Set-up shared by the tests of the DBF applier. Side builds an applier over the small schema of
 * SchemaMap, and ParseOne turns the text of one action into the Action given to it. The column
 * types, widths and flags in that schema decide the values the tests expect, so changing one
 * changes their results.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "location/dbf.hpp"
#include "support/temp_folder.hpp"

namespace qivo::location::testing {

// The columns of the desktop software's tables that the cases below need.
inline std::shared_ptr<const dbschema::MapTables> SchemaMap() {
  auto map = std::make_shared<dbschema::MapTables>();
  auto& arts = (*map)["arts"];
  // The last flag marks a right-aligned column, padded on the left to its width: numart is padded
  // here but not in multialm.
  arts["numart"] = {"numart", "char", 20, 0, "", true};
  arts["desart"] = {"desart", "varchar", 60, 0, "", false};
  arts["existencia"] = {"existencia", "decimal", 14, 4, "", false};
  arts["piezas"] = {"piezas", "int", 11, 0, "", false};
  arts["iva"] = {"iva", "tinyint", 0, 0, "", false};
  arts["activo"] = {"activo", "boolean", 0, 0, "", false};
  arts["fecalta"] = {"fecalta", "date", 0, 0, "", false};
  arts["numlin"] = {"numlin", "char", 4, 0, "", false};
  auto& multialm = (*map)["multialm"];
  multialm["numart"] = {"numart", "char", 20, 0, "", false};
  multialm["numalm"] = {"numalm", "char", 5, 0, "", true};
  multialm["existencia"] = {"existencia", "decimal", 14, 4, "", false};
  (*map)["cia"]["nombre"] = {"nombre", "varchar", 80, 0, "", false};
  (*map)["cfdi1908"]["total"] = {"total", "decimal", 14, 2, "", false};
  (*map)["promo"]["precio"] = {"precio", "decimal", 12, 2, "", false};
  return map;
}

// The conversions write their errors to the error log: it goes to a folder of the test's own.
class InLogFolder {
  qivo::testing::TempFolder folder_;
  // Must stay after folder_: it is built from that folder's path, and is destroyed before the
  // folder is.
  qivo::testing::WorkingFolder in_{folder_.path()};
};

inline DbfSide Side() {
  DbfSide side;
  side.DirDBF = "/nowhere";
  side.MapTables = SchemaMap();
  return side;
}

inline Action ParseOne(const std::string& action) {
  auto event = ParseEvent("<event>" + action + "</event>");
  if (!event || event->Actions.size() != 1) {
    // ASSERT macros cannot be used in a function that returns a value, so the failure is recorded
    // and an empty action returned.
    ADD_FAILURE() << "not one action: " << action;
    return Action{};
  }
  return event->Actions.front();
}

}  // namespace qivo::location::testing
