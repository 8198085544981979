#pragma once

namespace qivo::platform {

// The offset from UTC, in seconds east, that the local time zone has at the given local
// calendar time, resolved by the system's zone rules as mktime resolves it. Unlike FromLocal it
// works in whole seconds, so it serves any year a database can hold (year 1 included).
int LocalUtcOffset(int year, int month, int day, int hour, int minute, int second);

}  // namespace qivo::platform
