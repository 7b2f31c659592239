// The caller ID report read from what modems of each kind send around
// their rings: whole, cut anywhere into a part read before the rest came,
// and among other lines.
#include "modem/caller_id.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace talvex {
namespace {

using Withheld = CallerIdReport::Withheld;
using namespace std::string_literals;

// Flattens a report into one line of text, so a single EXPECT_EQ compares all six fields and a
// mismatch prints both reports readably. The brackets make stray blanks visible: a number read as
// "555 0000 " would show as [555 0000 ].
std::string describe(const CallerIdReport& r) {
    // The last branch takes whatever is neither no nor privateNumber. A new Withheld value would
    // also print as "out of area" and compare equal to it, so it needs a branch of its own here.
    const char* withheld = r.withheld == Withheld::no              ? "no"
                           : r.withheld == Withheld::privateNumber ? "private"
                                                                   : "out of area";
    // The parentheses around the last choice are needed, since + binds tighter than ?: and would
    // otherwise join the text to the condition.
    return "number=[" + r.number + "] name=[" + r.name + "] date=[" + r.date + "] time=[" + r.time +
           "] withheld=" + withheld + (r.complete ? " complete" : " open");
}

// Builds an expected report in one expression for the table below. The four strings share a type,
// so the compiler does not notice two swapped: the order is number, name, date, time, whatever
// order the modem sent them in.
CallerIdReport report(std::string number, std::string name, std::string date, std::string time,
                      Withheld withheld, bool complete) {
    CallerIdReport r;
    r.number = std::move(number);
    r.name = std::move(name);
    r.date = std::move(date);
    r.time = std::move(time);
    r.withheld = withheld;
    r.complete = complete;
    return r;
}

// One modem's way of sending, with the report its whole text must give. Each test runs over the
// whole table, so a new entry is also cut at every byte and set among other lines.
struct Dialect {
    const char* what;
    // A std::string and not a char pointer, because one entry has a zero byte inside. Its literal
    // carries the s suffix, which keeps the text after the zero; a plain literal would end at
    // "NA".
    std::string text;  // all the modem sent, ending in a line end
    // The report once all of the text has been read, including whether it is complete by then.
    CallerIdReport want;
};

// Every text ends in a line end, so lines added after it are lines of their own.
const Dialect kDialects[] = {
    {"formatted, CR LF, between the rings",
     "\r\nRING\r\n\r\nDATE = 1221\r\nTIME = 0513\r\nNMBR = 5550000\r\nNAME = SMITH JOHN\r\n"
     "\r\nRING\r\n",
     report("5550000", "SMITH JOHN", "1221", "0513", Withheld::no, true)},
    {"soft modem: no blanks, NAME before NMBR, before the first RING",
     "\r\nDATE=1221\r\nTIME=0513\r\nNAME=SMITH JOHN\r\nNMBR=5550000\r\n\r\nRING\r\n",
     report("5550000", "SMITH JOHN", "1221", "0513", Withheld::no, true)},
    {"verbose framing: an empty line between the fields, the number before the name",
     "\r\nDATE = 1221\r\n\r\nTIME = 1002\r\n\r\nNMBR = 5551234\r\n\r\nNAME = JOHN\r\n",
     report("5551234", "JOHN", "1221", "1002", Withheld::no, true)},
    {"verbose framing between the rings, LF alone",
     "RING\n\nDATE = 1221\n\nNMBR = 5550000\n\nNAME = SMITH JOHN\n\nRING\n",
     report("5550000", "SMITH JOHN", "1221", "", Withheld::no, true)},
    {"verbose framing, no name line: the next RING ends it",
     "\r\nRING\r\n\r\nNMBR = 5550000\r\n\r\n\r\nRING\r\n\r\nNAME = SMITH JOHN\r\n",
     report("5550000", "", "", "", Withheld::no, true)},
    {"formatted, LF alone, no name: the next RING ends it",
     "RING\n\nDATE = 0101\nTIME = 2359\nNMBR = 5550123\n\nRING\n",
     report("5550123", "", "0101", "2359", Withheld::no, true)},
    {"CR alone, blanks on one side of '=' or many",
     "RING\rDATE= 1221\rTIME =0513\rNMBR  =  555 0000\rNAME=  SMITH  JOHN \r",
     report("555 0000", "SMITH  JOHN", "1221", "0513", Withheld::no, true)},
    {"CR CR LF line ends put no empty line between the number and the name",
     "\r\r\nRING\r\r\n\r\r\nDATE = 1221\r\r\nTIME = 0513\r\r\nNMBR = 5550000\r\r\n"
     "NAME = SMITH JOHN\r\r\n",
     report("5550000", "SMITH JOHN", "1221", "0513", Withheld::no, true)},
    {"private number and name",
     "\r\nRING\r\n\r\nDATE = 1221\r\nTIME = 0513\r\nNMBR = P\r\nNAME = P\r\n",
     report("", "", "1221", "0513", Withheld::privateNumber, true)},
    {"out of area, no name line, ended by the next RING",
     "\r\nRING\r\n\r\nDATE = 1221\r\nTIME = 0513\r\nNMBR = O\r\n\r\nRING\r\n",
     report("", "", "1221", "0513", Withheld::outOfArea, true)},
    {"the dialed number (DDN_NMBR) and a message waiting line",
     "\r\nRING\r\n\r\nMESG = 060342\r\nDATE = 1221\r\nTIME = 0513\r\nDDN_NMBR = 18005550000\r\n"
     "NAME = ACME CORP\r\n",
     report("18005550000", "ACME CORP", "1221", "0513", Withheld::no, true)},
    {"the date and time after the number, still part of the report",
     "\r\nRING\r\n\r\nNMBR = 5550000\r\nDATE = 1221\r\nTIME = 0513\r\nNAME = SMITH JOHN\r\n",
     report("5550000", "SMITH JOHN", "1221", "0513", Withheld::no, true)},
    {"named keys, date and time in one",
     "\r\nRING\r\n\r\nTIME: 12-21 05:13\r\nCALLER NUMBER: 5550000\r\nCALLER NAME: SMITH JOHN\r\n"
     "\r\nRING\r\n",
     report("5550000", "SMITH JOHN", "12-21", "05:13", Withheld::no, true)},
    {"named keys, reasons for no number and no name",
     "\r\nRING\r\n\r\nTIME: 12-21 05:13\r\nREASON FOR NO CALLER NUMBER: P\r\n"
     "REASON FOR NO CALLER NAME: P\r\n",
     report("", "", "12-21", "05:13", Withheld::privateNumber, true)},
    {"named keys, out of area, name given",
     "RING\r\nREASON FOR NO CALLER NUMBER: O\r\nCALLER NAME: WIRELESS CALLER\r\n",
     report("", "WIRELESS CALLER", "", "", Withheld::outOfArea, true)},
    {"reasons written out in words",
     "RING\r\nNMBR = PRIVATE\r\nREASON FOR NO CALLER NAME: OUT OF AREA\r\n",
     report("", "", "", "", Withheld::privateNumber, true)},
    {"lower case keys",
     "\r\nring\r\n\r\ndate = 1221\r\ntime = 0513\r\nnmbr = 5550000\r\nname = smith john\r\n",
     report("5550000", "smith john", "1221", "0513", Withheld::no, true)},
    {"a hexadecimal packet is no report",
     "\r\nRING\r\n\r\n8020010831323231303531330207353535303030300708534D495448204A4F484E3C\r\n"
     "\r\nRING\r\n",
     report("", "", "", "", Withheld::no, false)},
    {"rings without caller ID", "\r\nRING\r\n\r\nRING\r\n",
     report("", "", "", "", Withheld::no, false)},
    {"junk lines, an unknown key and bytes outside printable ASCII",
     "\r\nRING\r\n\x11garbage = here\r\nFOO: BAR\r\n\x01\r\nNMBR = 555\x80"
     "0000\r\nNA\x00ME = SMITH\xff JOHN\r\n"s,
     report("5550000", "SMITH JOHN", "", "", Withheld::no, true)},
    {"the first number wins; a second report is not read",
     "\r\nRING\r\n\r\nNMBR = 5550000\r\nDDN_NMBR = 5551111\r\nNMBR = 5552222\r\n"
     "NAME = SMITH JOHN\r\n\r\nRING\r\n\r\nDATE = 1222\r\nNMBR = 5553333\r\nNAME = DOE JANE\r\n",
     report("5550000", "SMITH JOHN", "", "", Withheld::no, true)},
    {"a RING between number and name ends the report",
     "\r\nRING\r\n\r\nDATE = 1221\r\nNMBR = 5550000\r\n\r\nRING\r\nNAME = SMITH JOHN\r\n",
     report("5550000", "", "1221", "", Withheld::no, true)},
    {"a name with no number yet is kept, the report open",
     "\r\nRING\r\n\r\nDATE = 1221\r\nNAME = SMITH JOHN\r\nNMBR = \r\n\r\nRING\r\n",
     report("", "SMITH JOHN", "1221", "", Withheld::no, false)},
};

// Checks the parser against the table's own expectations. The next test compares the parser only
// with itself, so it relies on this one for the values being right.
TEST(CallerId, EachDialectReadWhole) {
    for (const Dialect& d : kDialects) {
        // All entries share one test, so this trace is what names the failing one.
        SCOPED_TRACE(d.what);
        EXPECT_EQ(describe(parseCallerId(d.text)), describe(d.want));
    }
}

// What a reader sees when only the first part has arrived: every field it
// has is the final one, it is complete only once it is the final report,
// and the half line at its end is not read.
TEST(CallerId, EveryFirstPartIsConsistentWithTheWhole) {
    // A reader parses again as bytes come in, so a field it has already used must not change
    // later.
    for (const Dialect& d : kDialects) {
        SCOPED_TRACE(d.what);
        // Taken from the parser and not from d.want, so a failure below means that a part and the
        // whole disagree, whatever the table says.
        const CallerIdReport whole = parseCallerId(d.text);
        // Both ends are included: cut 0 is the empty text and the last cut is the whole. The cuts
        // between also fall inside keys, inside values and between a CR and its LF.
        for (std::size_t cut = 0; cut <= d.text.size(); ++cut) {
            SCOPED_TRACE("first part of " + std::to_string(cut) + " bytes");
            const std::string_view first = std::string_view(d.text).substr(0, cut);
            const CallerIdReport r = parseCallerId(first);
            // The pairs hold references and copy nothing; r and whole both outlive the loop over
            // them.
            const std::pair<const std::string&, const std::string&> fields[] = {
                {r.number, whole.number},
                {r.name, whole.name},
                {r.date, whole.date},
                {r.time, whole.time}};
            for (const auto& [got, want] : fields) {
                // Empty means not read yet. With 5550000 as the whole number, a first part may
                // give "" or "5550000", but "555" fails.
                EXPECT_TRUE(got.empty() || got == want) << got << " vs " << want;
            }
            // Here "no" also stands for not known yet. It may later turn into a reason, but a
            // reason once given must be the final one.
            EXPECT_TRUE(r.withheld == Withheld::no || r.withheld == whole.withheld);
            // An open report may still gain fields, so only a complete one must equal the whole. A
            // report called complete at its number, with a name line still to come and be read,
            // would fail here.
            if (r.complete) {
                EXPECT_EQ(describe(r), describe(whole));
            }
            // Finds the last CR or LF of the part; what follows it is a line still arriving. For a
            // part ending in "\r\n\r\nDATE = 12" the text kept ends just before DATE.
            const std::size_t lineEnd = first.find_last_of("\r\n");
            const std::string_view lines =
                first.substr(0, lineEnd == std::string_view::npos ? 0 : lineEnd + 1);
            // Parsing with and without the unfinished line must give the same report, so "DATE =
            // 12" does not yield the date 12 while 1221 is on its way. With no line end yet, the
            // comparison is with the empty text.
            EXPECT_EQ(describe(r), describe(parseCallerId(lines)));
        }
    }
}

// The text put before ends in a line end, so the first line of each entry still starts a line of
// its own. It holds echoed commands and a "+VCID:" line, which has a colon but is no field of a
// report.
TEST(CallerId, LinesAroundTheReportChangeNothingButTheEnd) {
    // Nothing before the report is part of it; what comes after it ends it.
    const std::string before =
        "\x7f\xfe\r\nATZ\r\r\nOK\r\nAT+VCID=1\r\r\nOK\r\n+VCID: (0-2)\r\nCONNECT 2400\n\r\n";
    // Has lines with '=' and ':' but no known key, and ends in a number line without its line end.
    // Were that half line read, the entries without a number would come out with 55.
    const std::string after = "OK\r\n\x1b[2J= junk :\r\n\r\nNO CARRIER\r\nNMBR = 55";
    for (const Dialect& d : kDialects) {
        SCOPED_TRACE(d.what);
        // A copy, since the table is constant and the flag is changed below.
        CallerIdReport want = d.want;
        // Compared before the flag is touched: lines in front must not even change whether the
        // report is complete.
        EXPECT_EQ(describe(parseCallerId(before + d.text)), describe(want));
        // The lines after it end a report, but that completes it only if it has a number to give.
        // The entry with a name and an empty NMBR must stay open even after NO CARRIER.
        want.complete = want.hasNumber();
        EXPECT_EQ(describe(parseCallerId(d.text + after)), describe(want));
        // Both at once, to show that the lines in front do not alter how the lines behind end the
        // report.
        EXPECT_EQ(describe(parseCallerId(before + d.text + after)), describe(want));
    }
}

}  // namespace
}  // namespace talvex
