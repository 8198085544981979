#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "location/event_fields.hpp"
#include "utils/error.hpp"

namespace qivo::location {

// An XML name as read: the prefix as written before ":" (empty when none) and the local part.
// The appliers use only the local part as the column name.
struct XmlName {
  std::string Space;
  std::string Local;
  friend bool operator==(const XmlName&, const XmlName&) = default;
};

// One attribute of "keys" or "flds": the column name and its value, references resolved.
struct XmlAttr {
  XmlName Name;
  std::string Value;
  friend bool operator==(const XmlAttr&, const XmlAttr&) = default;
};

// The element "dbf": how the row is found in the DBF table.
struct Dbf {
  std::string AttrFld;  // index expression, e.g. "NUMART" or "NUMART+NUMALM"
  std::string AttrVal;  // the expression's value for the row, each column padded to its width
  friend bool operator==(const Dbf&, const Dbf&) = default;
};

// The element "keys": the row's key columns, one attribute per column, in document order.
struct Keys {
  std::vector<XmlAttr> Attrs;
  friend bool operator==(const Keys&, const Keys&) = default;
};

// The element "flds": the other columns to write, same shape as Keys.
struct Flds {
  std::vector<XmlAttr> Attrs;
  friend bool operator==(const Flds&, const Flds&) = default;
};

// The element "action": one write or delete of one row of one table. An absent element leaves
// its record empty (std::nullopt), which is not the same as a present element with no attributes.
struct Action {
  std::string AttrCmd;  // "write" or "delete"
  std::string AttrTbl;  // DBF table name (also the MySQL table, except the monthly cfdi tables)
  std::optional<location::Dbf> Dbf;
  std::optional<location::Keys> Keys;
  std::optional<location::Flds> Flds;
  // The application record from which Generate builds Dbf, Keys and Flds; never read from nor
  // written to XML.
  EventStruct Struct;
};

// The root element "event".
struct EventXML {
  std::vector<Action> Actions;
  std::string Dev;      // machine; sent to TRELVOS as "pc"
  std::string Usr;      // user; sent as "numuser"
  std::string Time;     // AAAAMMDDhhmmss
  std::string Loc;      // sent as "numalm"
  std::string Ref;      // reference written to the processed-event log
  std::string Type;     // kind of event ("ACTEXIST" recomputes the global stock)
  std::string Src;      // sent as "pkinfo"
  std::string Version;  // carried unchanged

  // Sets Time to the current local time, builds Dbf, Keys and Flds of each given action from its
  // Struct, appends the actions after the event's own and writes the whole document. A writing
  // error is logged and returned without a document.
  [[nodiscard]] utils::Result<std::string> Generate(std::vector<Action> actions);
};

// Reads an event document: well-formed XML 1.0 in UTF-8 (a declared other encoding is refused),
// root element "event". The error text tells a person where and what is wrong.
[[nodiscard]] utils::Result<EventXML> ParseEvent(std::string_view document);

// Writes the document as Generate does (no declaration, no whitespace between elements,
// attribute values escaped). Fails on an attribute name that is not an XML name or is repeated
// in one element, since the result could not be read back.
[[nodiscard]] utils::Result<std::string> WriteEvent(const EventXML& event);

// The event time "AAAAMMDDhhmmss" broken down (no zone: the digits as written).
struct EventTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Reads the `time` attribute: exactly fourteen digits forming a valid calendar date and time.
[[nodiscard]] utils::Result<EventTime> ParseEventTime(std::string_view text);

}  // namespace qivo::location
