// TALVEX: watches a modem's line for calls and pages when one comes in, and
// at two alarm times. Without arguments everything is typed on its
// configuration screen; the options take the settings from a file, save
// them, and keep a log of events.
#include <unistd.h>

#include "app/options.h"
#include "modes/modes.h"
#include "modes/standard_streams.h"
#include "os/linux_standard_fds.h"

#ifndef TALVEX_BUILD
#define TALVEX_BUILD "unknown"
#endif

int main(int argc, char** argv) {
    using talvex::Options;
    // Before anything is opened: a file opened as descriptor 1 or 2 would
    // get the screen or the messages. Where not even /dev/null opens there
    // is nothing sensible to go on with, nor anywhere to say so.
    const talvex::MissingDescriptors missing = talvex::openMissingStandardDescriptors();
    if (!missing.opened) return talvex::errorStatus;
    const bool outputClosed = missing.wasClosed(STDOUT_FILENO);
    const Options options = talvex::parseOptions(argc, argv);
    switch (options.action) {
        case Options::help:
            return talvex::writeToStandardOutput(talvex::usageText(), outputClosed);
        case Options::version:
            return talvex::writeToStandardOutput(talvex::versionText(TALVEX_BUILD), outputClosed);
        case Options::usageError:
            talvex::say(options.error);
            talvex::sayLine("Try 'talvex --help' for more information.");
            return talvex::usageStatus;
        case Options::status:
            return talvex::statusMode(options, outputClosed);
        case Options::check:
        case Options::testPage:
        case Options::run:
            break;
    }
    // Everything that can be wrong with the files is said before the
    // terminal is touched.
    talvex::StartFiles files;
    if (const int status = talvex::openStartFiles(options, TALVEX_BUILD, files); status != 0)
        return status;
    if (options.action == Options::check) return talvex::checkMode(files);
    if (options.action == Options::testPage) return talvex::testPageMode(files);
    return talvex::watchMode(options, files);
}
