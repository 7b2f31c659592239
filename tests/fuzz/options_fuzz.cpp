// The command line: the input is the arguments after the program's name,
// each ended by a NUL byte, read with getopt_long as main reads them.
//
// What must hold: an error, and only an error, comes with a message; a run
// (a check, a status) has every file it names named by something; the arguments are left as
// they were given, only their order changed (getopt_long moves them).
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "app/options.h"
#include "fuzz/fuzz_check.h"

namespace {

using namespace talvex;
using fuzz::shown;

constexpr std::size_t kMaxArguments = 32;

std::string describe(const std::vector<std::string>& args) {
    std::string s;
    for (const std::string& a : args) s += "[" + shown(a) + "] ";
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args = {"talvex"};
    std::string arg;
    for (std::size_t i = 0; i < size && args.size() < kMaxArguments; ++i) {
        if (data[i] == 0) {
            args.push_back(arg);
            arg.clear();
        } else {
            arg += static_cast<char>(data[i]);
        }
    }
    if (!arg.empty() && args.size() < kMaxArguments) args.push_back(arg);

    std::vector<std::string> owned = args;
    std::vector<char*> argv;
    for (std::string& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    const Options o = parseOptions(static_cast<int>(owned.size()), argv.data());

    const std::string given = describe(args);
    FUZZ_CHECK((o.action == Options::usageError) == !o.error.empty(),
               given + "-> " + shown(o.error));
    if (o.action == Options::run || o.action == Options::check || o.action == Options::status ||
        o.action == Options::testPage) {
        // A test page names its settings file.
        FUZZ_CHECK(o.action != Options::testPage || !o.settingsFile.empty(), given);
        for (const std::string* file : {&o.settingsFile, &o.saveSettingsFile, &o.logFile,
                                        &o.stateFile, &o.notifyProgram, &o.device}) {
            FUZZ_CHECK(file->empty() || std::find(args.begin(), args.end(), *file) != args.end() ||
                           std::any_of(args.begin(), args.end(),
                                       [&](const std::string& a) {
                                           return a.size() > file->size() &&
                                                  a.compare(a.size() - file->size(), file->size(),
                                                            *file) == 0;
                                       }),
                       given + "-> " + shown(*file));
        }
    }
    std::vector<std::string> after;
    for (std::size_t i = 0; i + 1 < argv.size(); ++i) after.emplace_back(argv[i]);
    std::vector<std::string> sortedBefore = args, sortedAfter = after;
    std::sort(sortedBefore.begin(), sortedBefore.end());
    std::sort(sortedAfter.begin(), sortedAfter.end());
    FUZZ_CHECK(sortedBefore == sortedAfter, given + "-> " + describe(after));
    return 0;
}
