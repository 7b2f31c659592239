// The caller ID report a modem prints about an incoming call, read from the
// text it sent (usually between the first and second RING, with some modems
// before the first). Pure: text in, report out.
//
// Keys read, upper or lower case, each followed by '=' or ':' with or
// without blanks around it:
//   DATE, TIME, NMBR, DDN_NMBR, NAME, MESG          ("NMBR = 5550000", "NMBR=5550000")
//   CALLER NUMBER, CALLER NAME                      ("CALLER NUMBER: 5550000")
//   REASON FOR NO CALLER NUMBER, REASON FOR NO CALLER NAME   (P or O)
// A TIME holding a blank is a date and a time ("TIME: 12-21 05:13"). A
// number (or name) of P is withheld, O is out of area (PRIVATE and
// OUT OF AREA are read so too). The first value of each field wins; MESG is
// part of a report but its value is not kept. Every other line (RING, OK,
// a hexadecimal packet, an unknown key, junk) is not part of a report, and
// ends one whose number has come. Bytes outside printable ASCII are dropped
// and values trimmed.
//
// Lines end in LF, or in one or more CR with an optional LF after them: a
// modem that ends its lines in CR CR LF still puts no empty line between
// them. An empty line (or one of nothing printable) is passed over: in
// verbose mode a modem sends CR LF before each line as well as after it,
// which puts an empty line between two fields of one report. Text after the
// last line end is a line not yet finished and is not read. Once the report
// is complete, nothing after it is read.
#pragma once

#include <string>
#include <string_view>

namespace talvex {

struct CallerIdReport {
    enum class Withheld { no, privateNumber, outOfArea };
    std::string number;  // as the modem reported it (first number of the text wins); empty if none
    std::string name;    // empty if none
    std::string date;    // as reported ("1221" or "12-21"), empty if none
    std::string time;    // as reported ("0513" or "05:13"), empty if none
    Withheld withheld = Withheld::no;  // the number was withheld (P) or out of area (O)
    // A number, or a reason for none, has been seen.
    bool hasNumber() const { return !number.empty() || withheld != Withheld::no; }
    // The report is over: a number (or reason) and a name (or a reason for no name) have been
    // seen, or a line that is not part of a caller ID report (RING, OK, junk) follows the
    // number line.
    bool complete = false;
};

// Everything in `text` (bytes as received, possibly with RING lines, noise, a half line at the
// end) read as caller ID lines.
CallerIdReport parseCallerId(std::string_view text);

// `key` (what a line holds before its first '=' or ':', blanks around it
// allowed, any case) is one of a report's keys: what follows is a field's
// value, caller text and never a modem result.
bool isReportKey(std::string_view key);

}  // namespace talvex
