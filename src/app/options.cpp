#include "app/options.h"

#include <getopt.h>

#include "screen/config_screen.h"

namespace talvex {
namespace {

enum LongOnly { saveSettingsOption = 256 };

}  // namespace

Options parseOptions(int argc, char** argv) {
    static const option longOptions[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {"settings", required_argument, nullptr, 's'},
        {"save-settings", required_argument, nullptr, saveSettingsOption},
        {"log", required_argument, nullptr, 'l'},
        {nullptr, 0, nullptr, 0},
    };
    Options options;
    // getopt_long keeps its place in globals of its own; start it afresh
    // and let it print nothing, so every message comes from here.
    optind = 0;
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":hVs:l:", longOptions, nullptr)) != -1) {
        switch (c) {
            case 'h':
                if (options.action == Options::run) options.action = Options::help;
                break;
            case 'V':
                if (options.action == Options::run) options.action = Options::version;
                break;
            case 's': options.settingsFile = optarg; break;
            case 'l': options.logFile = optarg; break;
            case saveSettingsOption: options.saveSettingsFile = optarg; break;
            case ':':
                options.action = Options::usageError;
                options.error = std::string("option '") + argv[optind - 1] + "' needs an argument";
                return options;
            default:
                options.action = Options::usageError;
                options.error = optopt != 0 ? std::string("unknown option '-") +
                                                  static_cast<char>(optopt) + "'"
                                            : std::string("unknown option '") + argv[optind - 1] + "'";
                return options;
        }
    }
    if (optind < argc) {
        options.action = Options::usageError;
        options.error = std::string("unexpected argument '") + argv[optind] + "'";
    }
    return options;
}

std::string usageText() {
    return "Usage: talvex [OPTION]...\n"
           "Watch a Hayes-compatible modem's line for calls and page when one comes in\n"
           "and at two alarm times, on one 80 x 25 terminal screen. Esc ends it.\n"
           "\n"
           "  -s, --settings FILE       take the eight entries from FILE instead of the\n"
           "                            keyboard (one 'key = value' a line)\n"
           "      --save-settings FILE  write the entries to FILE once they are accepted\n"
           "  -l, --log FILE            append a line to FILE for every event\n"
           "  -h, --help                show this text and exit\n"
           "  -V, --version             show the version and exit\n"
           "\n"
           "Settings keys: pager-number, pager-end-code, return-number, alarm-1, alarm-2\n"
           "(HH:MM), return-delay, port (1 or 2), speed (300, 1200 or 2400).\n"
           "The serial ports are TALVEX_COM1 and TALVEX_COM2 when set, otherwise\n"
           "/dev/ttyS0 and /dev/ttyS1.\n"
           "\n"
           "Exit status: 0 after Esc, 1 after an error, 2 for a usage or settings error.\n";
}

std::string versionText(const std::string& build) {
    return std::string("talvex ") + kVersion + " (build " + build + ")\n";
}

}  // namespace talvex
