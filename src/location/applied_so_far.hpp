#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "utils/error.hpp"

// How far an event of another site got in the location's stores, for a retry that goes on from
// there.
namespace qivo::location {

// The agent's own record, in the location's database, of the last remote event applied there:
// written in the transaction of the event's MySQL effect, so it says exactly what MySQL holds.
// The stream is applied strictly in order, so every event below `Id` passed every step. For the
// event `Id` itself, whose DBF actions may still be under way: `Digest` (SHA-256 of the document
// applied; a replaced document under the same id is another one), and how far its DBF actions
// got, made durable before each append (an action that names no record, which a second run would
// write twice): `DbfDone` actions are written, and when `DbfRecords` is not negative, action
// `DbfDone` is an append that may have landed while its table held `DbfRecords` records.
struct RemoteApplied {
  std::int64_t Id = 0;
  std::string Digest;
  std::int64_t DbfDone = 0;
  std::int64_t DbfRecords = -1;
  friend bool operator==(const RemoteApplied&, const RemoteApplied&) = default;
};

struct DbfProgress;
// Makes a progress durable; the DBF applier goes on only once it did.
using KeepDbfProgress = std::function<utils::Status(const DbfProgress&)>;

// How far an event got in the DBF tables, which know no transactions: its first `actionsDone`
// actions are written. Handed in, what an earlier try of the same event recorded, whose actions
// are skipped; handed back, how far this try got. An action that names its record (an existence
// check and an update or insert, a delete) may run twice with the same outcome; an append (a
// write that names no record) may not: before each one, `keep` gets the progress naming it
// (`actionsDone` its index, `recordsBeforeAppend` the records its table held) and must make it
// durable, and a try that finds its table grew since then takes that append as written. `keep`
// also gets the progress every kDbfProgressEvery actions, so that a large event cut short again
// and again still gets further each time, and once all actions are written when the event
// appended or is that large.
inline constexpr std::size_t kDbfProgressEvery = 1000;
struct DbfProgress {
  std::size_t actionsDone = 0;
  std::int64_t recordsBeforeAppend = -1;  // -1: action `actionsDone` is not a pending append
  KeepDbfProgress keep;
};

}  // namespace qivo::location
