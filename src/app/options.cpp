/*
 * Turns the command line into one Options value and holds the help and version texts. A
 * getopt_long loop stores the options' values as they come but merely notes --check, --status and
 * --test-page; once the line is read, a chain of tests refuses combinations that do not go
 * together and then sets the action. Nothing is printed for a bad command line: the first error
 * found ends the parsing, and the result carries the action usageError with the message in error.
 * getopt_long keeps its place in global variables, so two threads must not parse at once.
 */
#include "app/options.h"

#include <getopt.h>

#include <string_view>
#include <utility>

#include "shared/version.h"

namespace talvex {
namespace {

// Values for options without a short letter. They start at 256, above any char, so none can be
// mistaken for a letter in the switch or in optopt.
enum LongOnly {
    saveSettingsOption = 256,
    notifyOption,
    checkOption,
    statusOption,
    jsonOption,
    testPageOption
};

// One table serves getopt_long and the lookups below; the entry with a null name ends it for both.
// --status has an optional argument, which getopt_long takes only from '--status=FILE'; a separate
// word is left for the code after the loop.
const option longOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"settings", required_argument, nullptr, 's'},
    {"save-settings", required_argument, nullptr, saveSettingsOption},
    {"log", required_argument, nullptr, 'l'},
    {"state", required_argument, nullptr, 'S'},
    {"notify", required_argument, nullptr, notifyOption},
    {"device", required_argument, nullptr, 'd'},
    {"check", no_argument, nullptr, checkOption},
    {"status", optional_argument, nullptr, statusOption},
    {"json", no_argument, nullptr, jsonOption},
    {"test-page", no_argument, nullptr, testPageOption},
    {nullptr, 0, nullptr, 0},
};

// The long option whose value getopt_long returns as val, or null.
const option* longOptionOf(int val) {
    for (const option* o = longOptions; o->name != nullptr; ++o)
        if (o->val == val) return o;
    return nullptr;
}

std::string longName(int val) {
    const option* o = longOptionOf(val);
    return o != nullptr ? std::string("--") + o->name : std::string();
}

// What the user typed as a long option, up to an '='.
std::string_view typedLongName(const char* arg) {
    // The argument must begin with '--', which the caller tests with isLongOption: substr(2)
    // throws on anything shorter than two characters. '--log=x' gives 'log'; without an '=' the
    // whole name is kept.
    std::string_view typed = std::string_view(arg).substr(2);
    return typed.substr(0, typed.find('='));
}

// The long options a typed abbreviation could stand for, when more than one.
std::string candidates(std::string_view typed) {
    std::string names;
    int count = 0;
    // Names are gathered in table order and the count decides at the end whether they are wanted:
    // 'sta' gives '--state, --status', while 'lo' fits --log alone and gives an empty text.
    for (const option* o = longOptions; o->name != nullptr; ++o) {
        if (!std::string_view(o->name).starts_with(typed)) continue;
        names += (count++ == 0 ? "--" : ", --") + std::string(o->name);
    }
    return count > 1 ? names : std::string();
}

bool isLongOption(const char* arg) { return std::string_view(arg).starts_with("--"); }

constexpr const char* kStatusNeedsAFile =
    "option '--status' needs the state file: --status FILE, or -S FILE --status";

// The message of an error getopt_long returned ('?' or ':'), from its optopt
// and the argument it was reading: getopt_long says nothing itself.
std::string usageErrorOf(int c, int argc, char** argv) {
    // The argument getopt_long stopped in. For a short option in a group
    // ("-Vx") it is no guide, and optopt is the letter.
    const char* arg = optind > 0 && optind <= argc ? argv[optind - 1] : "";
    // getopt_long returns ':' for a missing argument because the option string in parseOptions
    // starts with ':'. optopt then holds the option's value, so a lone '-s' is reported as '-s'
    // and a lone '--log' as '--log'.
    if (c == ':') {
        const std::string name =
            isLongOption(arg) ? longName(optopt) : "-" + std::string(1, static_cast<char>(optopt));
        return "option '" + name + "' needs an argument";
    }
    // A long option given an argument it does not take: optopt is its value,
    // the value of no short option that could be unknown.
    if (const option* o = longOptionOf(optopt); o != nullptr && o->has_arg == no_argument)
        if (isLongOption(arg)) return "option '" + longName(optopt) + "' doesn't allow an argument";
    // An unknown short letter is left in optopt, while an unknown or ambiguous long option leaves
    // it 0, so what gets past this line is about a long name.
    if (optopt != 0) return std::string("unknown option '-") + static_cast<char>(optopt) + "'";
    if (isLongOption(arg)) {
        const std::string_view typed = typedLongName(arg);
        // getopt_long does not tell an ambiguous abbreviation from an unknown name, so the table
        // is searched again. An empty name, as in '--=x', would fit every entry and is left to the
        // message below.
        if (const std::string names = candidates(typed); !typed.empty() && !names.empty())
            return "option '--" + std::string(typed) + "' is ambiguous (" + names + ")";
    }
    return std::string("unknown option '") + arg + "'";
}

Options usageError(Options options, std::string error) {
    options.action = Options::usageError;
    options.error = std::move(error);
    return options;
}

}  // namespace

// Words that are not options may stand anywhere: getopt_long moves them behind the options,
// reordering argv itself, unless POSIXLY_CORRECT is set. So 'talvex run.state --status' means the
// same as 'talvex --status run.state'.
Options parseOptions(int argc, char** argv) {
    Options options;
    bool check = false, status = false, testPage = false;
    std::string statusFile;  // --status=FILE
    // getopt_long keeps its place in globals of its own; start it afresh
    // and let it print nothing, so every message comes from here.
    optind = 0;
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":hVs:l:S:d:", longOptions, nullptr)) != -1) {
        switch (c) {
            case 'h':
                // The first of --help and --version wins, so '-V -h' shows the version. The loop
                // goes on, and a later bad option still makes the result a usage error.
                if (options.action == Options::run) options.action = Options::help;
                break;
            case 'V':
                if (options.action == Options::run) options.action = Options::version;
                break;
            case 's':
            case 'l':
            case 'S':
            case saveSettingsOption: {
                // "-s ''" names no file: it is not taken as none given.
                if (*optarg == '\0') {
                    options.action = Options::usageError;
                    options.error = "option '" + longName(c) + "' needs a file name";
                    return options;
                }
                // The four cases differ only in the field they fill. A repeated option overwrites
                // the earlier value, so '-l a -l b' keeps b.
                std::string& file = c == 's'   ? options.settingsFile
                                    : c == 'l' ? options.logFile
                                    : c == 'S' ? options.stateFile
                                               : options.saveSettingsFile;
                file = optarg;
                break;
            }
            case notifyOption:
                if (*optarg == '\0') {
                    options.action = Options::usageError;
                    options.error = "option '--notify' needs a program";
                    return options;
                }
                options.notifyProgram = optarg;
                break;
            case 'd':
                if (*optarg == '\0') {
                    options.action = Options::usageError;
                    options.error = "option '--device' needs a device";
                    return options;
                }
                options.device = optarg;
                break;
            case checkOption:
                check = true;
                break;
            case statusOption:
                status = true;
                // optarg is null for a plain --status, and the file is then looked for after the
                // loop. An explicit but empty '--status=' is refused at once, so the next word is
                // not taken in its place.
                if (optarg != nullptr) {
                    if (*optarg == '\0') return usageError(options, kStatusNeedsAFile);
                    statusFile = optarg;
                }
                break;
            case jsonOption:
                options.json = true;
                break;
            case testPageOption:
                testPage = true;
                break;
            // Both '?' and ':' arrive here. The message has to be made now, while optind and
            // optopt still describe the option that failed.
            default:
                options.action = Options::usageError;
                options.error = usageErrorOf(c, argc, argv);
                return options;
        }
    }
    // --status FILE: the one argument that is not an option.
    if (status && statusFile.empty() && optind < argc) statusFile = argv[optind++];
    // In '--status a b' the line above has taken a, so b is refused here; without --status the
    // first such word already is.
    if (optind < argc)
        return usageError(options, std::string("unexpected argument '") + argv[optind] + "'");
    // Comes before the tests on combinations, so '--help --check --status' still shows the help,
    // but after the one on stray words, so '--help x' is refused.
    if (options.action != Options::run) return options;  // --help, --version
    if (check && status)
        return usageError(options, "options '--check' and '--status' do not go together");
    // --check and --status together were refused above, so at most one of them is set here and the
    // message names the right one.
    if (testPage && (check || status))
        return usageError(options, std::string("options '--test-page' and '") +
                                       (check ? "--check" : "--status") + "' do not go together");
    if (testPage && options.settingsFile.empty())
        return usageError(options, "option '--test-page' needs the settings file (-s FILE)");
    if (options.json && !status) return usageError(options, "option '--json' goes with '--status'");
    // What an action would ignore is refused, so nothing given is passed
    // over in silence.
    const auto notWith = [&](const char* option, const char* action, const char* why) {
        return usageError(options, std::string("option '") + option + "' does not go with '" +
                                       action + "'" + why);
    };
    if (testPage && !options.stateFile.empty())
        return notWith("--state", "--test-page", " (a test page keeps no state)");
    if (testPage && !options.saveSettingsFile.empty())
        return notWith("--save-settings", "--test-page", " (a test page saves nothing)");
    if (status) {
        // The order decides which option is named when several were given. stateFile is not in the
        // list, since it is another way to name the file that --status reads.
        const std::pair<const std::string*, const char*> ignored[] = {
            {&options.settingsFile, "--settings"},
            {&options.saveSettingsFile, "--save-settings"},
            {&options.logFile, "--log"},
            {&options.notifyProgram, "--notify"},
            {&options.device, "--device"}};
        for (const auto& [value, option] : ignored)
            if (!value->empty()) return notWith(option, "--status", "");
    }
    if (status) {
        // Naming the file both ways is accepted when the texts are equal. They are compared as
        // typed, so 'a' and './a' count as two files.
        if (!statusFile.empty() && !options.stateFile.empty() && statusFile != options.stateFile)
            return usageError(options, "options '--status' and '--state' name two different files");
        if (!statusFile.empty()) options.stateFile = statusFile;
        if (options.stateFile.empty()) return usageError(options, kStatusNeedsAFile);
        options.action = Options::status;
    } else if (check) {
        options.action = Options::check;
    } else if (testPage) {
        options.action = Options::testPage;
    }
    // With none of the three flags set, the action is still run, its starting value.
    return options;
}

// This text is not built from longOptions, so an option added or renamed there has to be changed
// here too.
std::string usageText() {
    return "Usage: talvex [-s FILE] [--save-settings FILE] [-l FILE|journal] [-S FILE]\n"
           "              [--notify PROGRAM] [-d PATH]\n"
           "  or:  talvex --check -s FILE [--save-settings FILE] [-l FILE|journal]\n"
           "              [-S FILE] [--notify PROGRAM] [-d PATH]\n"
           "  or:  talvex --test-page -s FILE [-l FILE|journal] [--notify PROGRAM] [-d PATH]\n"
           "  or:  talvex --status [--json] STATE-FILE\n"
           "  or:  talvex -h | -V\n"
           "Watch a Hayes-compatible modem's line for calls and page when one comes in\n"
           "and at two alarm times, on one 80 x 25 terminal screen. Esc ends it.\n"
           "\n"
           "  -s, --settings FILE       take the eight entries from FILE instead of the\n"
           "                            keyboard (one 'key = value' a line)\n"
           "      --save-settings FILE  write the entries to FILE once they are accepted\n"
           "  -l, --log FILE            append a line to FILE for every event; with FILE\n"
           "                            journal, an entry in the systemd journal\n"
           "  -S, --state FILE          keep the run's calls, alarms sent and page under\n"
           "                            way in FILE, and take them up at the next start\n"
           "      --notify PROGRAM      run PROGRAM (a path, or a name on PATH) at each\n"
           "                            call, page, alarm and loss, the event in its\n"
           "                            environment (TALVEX_EVENT, TALVEX_NUMBER, ...)\n"
           "  -d, --device PATH         open the modem's device at PATH, whatever the\n"
           "                            port entry says\n"
           "      --check               check the files named, set the modem up as at the\n"
           "                            start and close its line again, saying what was\n"
           "                            found; no terminal needed\n"
           "      --test-page           set the modem up and make one call page at once\n"
           "                            (no 180 s delay), each step on standard output;\n"
           "                            no terminal needed, no state kept or settings saved\n"
           "      --status [FILE]       print the run as the state file (FILE, or -S FILE)\n"
           "                            holds it: calls, alarms sent today, page under way\n"
           "      --json                with --status: as one JSON object\n"
           "  -h, --help                show this text and exit\n"
           "  -V, --version             show the version and exit\n"
           "\n"
           "Settings keys: pager-number, pager-end-code, return-number, alarm-1, alarm-2\n"
           "(HH:MM), return-delay, port (1 or 2), speed (300, 1200 or 2400); optional:\n"
           "dial-mode, modem-init, caller-id, page-code, page-retries, page-retry-delay,\n"
           "notify, device, log.\n"
           "The serial ports are TALVEX_COM1 and TALVEX_COM2 when set, otherwise\n"
           "/dev/ttyS0 and /dev/ttyS1; --device or the key device names the modem's\n"
           "device directly.\n"
           "\n"
           "Exit status: 0 after Esc, 1 after an error, 2 for a usage or settings error;\n"
           "--check: 0 when the modem answered OK, 1 when it did not or its device cannot\n"
           "be opened; --test-page: 0 when the page was sent, 1 when it failed or the\n"
           "device cannot be opened; --status: 1 for a state file that does not read back.\n";
}

std::string versionText(const std::string& build) {
    return std::string("talvex ") + kVersion + " (build " + build + ")\n";
}

}  // namespace talvex
