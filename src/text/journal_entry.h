// An event as one entry of the systemd journal, in the journal's native
// protocol: one datagram of FIELD=value items. Pure: event in, bytes out;
// sending it is the caller's.
#pragma once

#include <string>
#include <string_view>

#include "seam/platform.h"

namespace talvex {

// The syslog priority of an event: 3 (err) for an error that ends the
// program, 4 (warning) for device errors, failed pages and lost lines (the
// modem's line, or the log's), 6 (info) for the rest; from a table of
// rules, the first that matches.
int journalPriority(const LogEvent& event);

// The entry's items: MESSAGE (the event as the log file writes it, without
// the stamp), PRIORITY, SYSLOG_IDENTIFIER=talvex, TALVEX_EVENT and one
// TALVEX_<FIELD> for each field (its name upper-cased, any other character
// than a letter or a digit as '_': next-alarm is TALVEX_NEXT_ALARM). A value
// holding a line feed goes in the protocol's binary form (the name, a line
// feed, its length as 64-bit little-endian, the bytes, a line feed).
std::string journalDatagram(const LogEvent& event);

// "TALVEX_" and the field's name as the journal takes it.
std::string journalFieldName(std::string_view field);

}  // namespace talvex
