#pragma once

#include "utils/error.hpp"

// The mysql driver of the SQL layer, on MariaDB Connector/C: a TCP connection per pool
// connection, server-side prepared statements with "?" placeholders, the last insert id, rows
// read by position with long texts read whole. Connection text: see connection_text.hpp.
//
// Values read: integers as 64-bit integers (an unsigned value beyond that range as its decimal
// text), FLOAT and DOUBLE as doubles, binary strings and BIT as bytes, every other column
// (texts, decimals, dates and times) as the text the server sends.
//
// Broken connections: a connection whose server went away is noticed before a statement is sent
// on it (the socket of an idle connection has data or is closed), and the statement then runs on
// another connection. Once a statement was sent, a lost link is an ordinary error: the server may
// have done the work.
namespace qivo::mysql {

// Initialises the client library and registers the driver under "mysql". Runs once per
// process, the first time (later calls answer the first call's outcome); the program calls it
// before it starts any thread.
[[nodiscard]] utils::Status Register();

}  // namespace qivo::mysql
