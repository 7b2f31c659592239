// Command line of the simulator.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "caller.h"
#include "far_end.h"
#include "quirks.h"

namespace modemsim {

struct Options {
    std::string link;        // symlink to the pty slave, for the program to open
    std::string transcript;  // empty: stderr
    std::string control;     // FIFO of control commands, empty: none
    std::string pidFile;
    FarEnd farEnd;
    double ringCadence = 6.0;             // seconds from one RING of a call to the next
    int callRings = 5;                    // a caller gives up after so many rings
    std::string pagerNumber = "5551234";  // the one number the pager answers
    std::optional<double> ringEvery;
    std::vector<double> ringAt;  // seconds after start
    bool exitOnClose = false;
    bool quiet = false;  // no summary on the simulator's own terminal
    Quirks quirks;
    CallerIdDialect callerIdDialect = CallerIdDialect::formatted;
};

// Parses argv. On a bad command line returns nullopt and sets error; on
// --help returns nullopt with an empty error after setting help.
std::optional<Options> parseOptions(int argc, char** argv, std::string& error, bool& help);

extern const char* const kHelpText;

}  // namespace modemsim
