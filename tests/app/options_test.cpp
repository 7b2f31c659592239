// The command line as getopt_long reads it: the files named, and the
// message of every usage error.
#include "app/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvex {
namespace {

// getopt_long may permute argv, so it gets copies it can own.
Options parse(std::vector<std::string> args) {
    // getopt_long starts reading at argv[1], so a program name must fill the first place. The
    // insert has to come before the pointers are taken, since it moves the strings they would
    // point into.
    args.insert(args.begin(), "talvex");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    // The closing null is part of the argv convention, but it is not counted in the argc passed
    // below.
    argv.push_back(nullptr);
    return parseOptions(static_cast<int>(args.size()), argv.data());
}

// Short options, long options and unambiguous abbreviations of long ones must all fill the same
// fields.
TEST(Options, TakeTheFilesInEitherSpelling) {
    const Options o = parse({"-s", "a.conf", "--log=b.log", "--save-settings", "c.conf"});
    EXPECT_EQ(o.action, Options::run);
    EXPECT_EQ(o.settingsFile, "a.conf");
    EXPECT_EQ(o.logFile, "b.log");
    EXPECT_EQ(o.saveSettingsFile, "c.conf");
    // In "-ly" the rest of the word is the argument, so the log file is "y". "--save" is enough
    // for --save-settings because no other option begins that way.
    const Options p = parse({"--settings=x", "-ly", "--save=z"});
    EXPECT_EQ(p.action, Options::run) << p.error;
    EXPECT_EQ(p.settingsFile, "x");
    EXPECT_EQ(p.logFile, "y");
    EXPECT_EQ(p.saveSettingsFile, "z");
    EXPECT_EQ(parse({"--he"}).action, Options::help);
    // An option not given leaves its field empty, which is how the default is told from a name.
    EXPECT_EQ(parse({"-s", "a.conf"}).notifyProgram, "");
    // Both letters ask for something to be printed; given in this order, the version is the
    // answer.
    EXPECT_EQ(parse({"-V", "-h"}).action, Options::version);
}

// The path is kept as typed, with no check that the program exists. The last row repeats the
// option: the later value replaces "/bin/true", without an error.
TEST(Options, TakeTheNotifyProgramAsGiven) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--notify", "/usr/local/bin/notify-mail.sh"},
             {"--notify=/usr/local/bin/notify-mail.sh"},
             {"--not", "/usr/local/bin/notify-mail.sh"},
             {"--notify", "/bin/true", "--notify", "/usr/local/bin/notify-mail.sh"}}) {
        const Options o = parse(args);
        EXPECT_EQ(o.action, Options::run) << args[0] << " " << o.error;
        EXPECT_EQ(o.notifyProgram, "/usr/local/bin/notify-mail.sh") << args[0];
    }
    // Whether it can be run is known only when the run starts.
    EXPECT_EQ(parse({"--notify", "bin/x"}).notifyProgram, "bin/x");
}

// The short and long spellings are one option, so in the last row --device replaces what -d gave.
// The second row joins the path to the letter, as getopt allows.
TEST(Options, TakeTheModemsDeviceAsGiven) {
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"-d", "/dev/ttyUSB0"},
                                               {"-d/dev/ttyUSB0"},
                                               {"--device", "/dev/ttyUSB0"},
                                               {"--device=/dev/ttyUSB0"},
                                               {"--dev", "/dev/ttyUSB0"},
                                               {"-d", "/dev/ttyS1", "--device", "/dev/ttyUSB0"}}) {
        const Options o = parse(args);
        EXPECT_EQ(o.action, Options::run) << args[0] << " " << o.error;
        EXPECT_EQ(o.device, "/dev/ttyUSB0") << args[0];
    }
    // A relative name is the user's, as in TALVEX_COM1.
    EXPECT_EQ(parse({"-d", "ttyUSB0"}).device, "ttyUSB0");
    EXPECT_EQ(parse({}).device, "");
}

// The file may come as a following word, after an equals sign, or through -S. In the fourth row
// the word after --status is itself an option and must not be swallowed as the file name.
// "--statu" is the shortest abbreviation that --state does not share.
TEST(Options, StatusTakesTheStateFileInEachForm) {
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"--status", "tty8.state"},
                                               {"--status=tty8.state"},
                                               {"-S", "tty8.state", "--status"},
                                               {"--status", "-S", "tty8.state"},
                                               {"--statu", "tty8.state", "--json"}}) {
        const Options o = parse(args);
        EXPECT_EQ(o.action, Options::status) << args[0] << " " << o.error;
        EXPECT_EQ(o.stateFile, "tty8.state") << args[0];
    }
    // Status is told in plain form unless --json is given, and --json may stand before or after
    // --status.
    EXPECT_FALSE(parse({"--status", "x"}).json);
    EXPECT_TRUE(parse({"--status", "x", "--json"}).json);
    EXPECT_TRUE(parse({"--json", "--status=x"}).json);
}

// --check changes the action only; the files and the device are still recorded for it to use.
TEST(Options, CheckRunsWithTheSettingsOfTheOtherOptions) {
    const Options o =
        parse({"--check", "-s", "tty8.conf", "-d", "/dev/ttyUSB0", "--log", "journal"});
    EXPECT_EQ(o.action, Options::check) << o.error;
    EXPECT_EQ(o.settingsFile, "tty8.conf");
    EXPECT_EQ(o.device, "/dev/ttyUSB0");
    EXPECT_EQ(o.logFile, "journal");
    // --help and --version say what they say whatever else is given.
    EXPECT_EQ(parse({"--check", "--help"}).action, Options::help);
    // The version wins although it comes after a complete --status request.
    EXPECT_EQ(parse({"--status", "x", "-V"}).action, Options::version);
}

// The settings file is required here, while the device and the log are optional extras that are
// accepted along with it.
TEST(Options, TestPageTakesTheSettingsAndTheDevice) {
    const Options o =
        parse({"--test-page", "-s", "tty8.conf", "-d", "/dev/ttyUSB0", "-l", "journal"});
    EXPECT_EQ(o.action, Options::testPage) << o.error;
    EXPECT_EQ(o.settingsFile, "tty8.conf");
    EXPECT_EQ(o.device, "/dev/ttyUSB0");
    EXPECT_EQ(o.logFile, "journal");
}

// --save-settings and --state are accepted with --check, though --test-page refuses both, so a
// run's full command line can be checked by adding one option.
TEST(Options, CheckTakesWhatARunTakes) {
    const Options o = parse({"--check", "-s", "a.conf", "--save-settings", "b.conf", "-S", "c",
                             "-l", "d.log", "--notify", "n", "-d", "/dev/ttyUSB0"});
    EXPECT_EQ(o.action, Options::check) << o.error;
    EXPECT_EQ(o.saveSettingsFile, "b.conf");
    EXPECT_EQ(o.stateFile, "c");
}

TEST(Options, UsageErrorsSayWhatWasWrong) {
    struct Case {
        std::vector<std::string> args;
        // Compared in full, so a change in the wording of a message needs a change here too.
        std::string error;
    };
    // The rows also fix which name a message uses and which error comes first. An abbreviation is
    // reported under its full name: "--vers=1" names --version. A missing argument to "-l" names
    // the short option, but an empty one names --log. In "-Vx" the scan goes on past -V, so the
    // unknown letter is still found. With --test-page and a bare --status, the clash of actions is
    // reported, not the state file that --status lacks.
    const Case cases[] = {
        {{"--frobnicate"}, "unknown option '--frobnicate'"},
        {{"-x"}, "unknown option '-x'"},
        {{"-Vx"}, "unknown option '-x'"},
        {{"--help", "-xV"}, "unknown option '-x'"},
        {{"extra"}, "unexpected argument 'extra'"},
        // An option that takes no argument, given one.
        {{"--version=1"}, "option '--version' doesn't allow an argument"},
        {{"--vers=1"}, "option '--version' doesn't allow an argument"},
        {{"--help=x"}, "option '--help' doesn't allow an argument"},
        {{"--help="}, "option '--help' doesn't allow an argument"},
        // Two long options begin alike.
        {{"--s=a.conf"},
         "option '--s' is ambiguous (--settings, --save-settings, --state, --status)"},
        {{"--sta=x"}, "option '--sta' is ambiguous (--state, --status)"},
        // A missing argument, named as typed: the short or the long option.
        {{"--settings"}, "option '--settings' needs an argument"},
        {{"--set"}, "option '--settings' needs an argument"},
        {{"-l"}, "option '-l' needs an argument"},
        {{"-Vs"}, "option '-s' needs an argument"},
        {{"--save-settings"}, "option '--save-settings' needs an argument"},
        // An empty file name is a file name missing.
        {{"-s", ""}, "option '--settings' needs a file name"},
        {{"--settings="}, "option '--settings' needs a file name"},
        {{"-l", ""}, "option '--log' needs a file name"},
        {{"--log", ""}, "option '--log' needs a file name"},
        {{"--save-settings", ""}, "option '--save-settings' needs a file name"},
        {{"--save-settings="}, "option '--save-settings' needs a file name"},
        {{"--state", ""}, "option '--state' needs a file name"},
        {{"-S", ""}, "option '--state' needs a file name"},
        {{"--notify"}, "option '--notify' needs an argument"},
        {{"--notify="}, "option '--notify' needs a program"},
        {{"--notify", ""}, "option '--notify' needs a program"},
        {{"--device"}, "option '--device' needs an argument"},
        {{"-d"}, "option '-d' needs an argument"},
        {{"-d", ""}, "option '--device' needs a device"},
        {{"--device="}, "option '--device' needs a device"},
        {{"--status"},
         "option '--status' needs the state file: --status FILE, or -S FILE --status"},
        {{"--status="},
         "option '--status' needs the state file: --status FILE, or -S FILE --status"},
        {{"--status", "a.state", "b.state"}, "unexpected argument 'b.state'"},
        {{"--status=a.state", "b.state"}, "unexpected argument 'b.state'"},
        {{"--status", "a", "-S", "b"}, "options '--status' and '--state' name two different files"},
        {{"--json"}, "option '--json' goes with '--status'"},
        {{"--check", "--json"}, "option '--json' goes with '--status'"},
        {{"--check", "--status", "x"}, "options '--check' and '--status' do not go together"},
        {{"--check=1"}, "option '--check' doesn't allow an argument"},
        {{"--check", "extra"}, "unexpected argument 'extra'"},
        {{"--test-page"}, "option '--test-page' needs the settings file (-s FILE)"},
        {{"--test-page", "-s", "a", "--check"},
         "options '--test-page' and '--check' do not go together"},
        {{"--test-page", "-s", "a", "--status"},
         "options '--test-page' and '--status' do not go together"},
        // What an action would ignore is refused, not passed over.
        {{"--test-page", "-s", "a", "-S", "x"},
         "option '--state' does not go with '--test-page' (a test page keeps no state)"},
        {{"--test-page", "-s", "a", "--save-settings", "x"},
         "option '--save-settings' does not go with '--test-page' (a test page saves nothing)"},
        {{"--status", "x", "-s", "a"}, "option '--settings' does not go with '--status'"},
        {{"--status", "x", "-l", "journal"}, "option '--log' does not go with '--status'"},
        {{"-d", "/dev/ttyS0", "--status", "x"}, "option '--device' does not go with '--status'"},
        {{"--status", "x", "--notify", "n"}, "option '--notify' does not go with '--status'"},
        {{"--status", "x", "--save-settings", "y"},
         "option '--save-settings' does not go with '--status'"},
        // A usage error wins over --help.
        {{"--help", "-s", ""}, "option '--settings' needs a file name"},
    };
    for (const Case& c : cases) {
        const Options o = parse(c.args);
        // Both are checked, since the right text with another action would let the program go on.
        EXPECT_EQ(o.action, Options::usageError) << c.args[0];
        EXPECT_EQ(o.error, c.error) << c.args[0];
    }
}

}  // namespace
}  // namespace talvex
