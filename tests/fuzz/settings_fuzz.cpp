// The settings file of --settings, and what --save-settings writes back:
// the text parsed as a run reads it; when it is accepted, written again as
// it was read, and its entries typed into the configuration screen of a
// whole program on the simulated machine, as a run does with them, and the
// configuration the screen accepted written as --save-settings writes it.
//
// What must hold: a refusal names a line of the file and says why in
// printable text; an accepted file, written again, reads back the same
// (and is then written the same); the screen accepts what the file holds
// and keeps it as the file said (but for the return delay in two digits
// and the alarms in order); and what is saved of that reads back the same.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/settings_file.h"
#include "fuzz/fuzz_check.h"
#include "shared/settings.h"
#include "watch/session_fixture.h"

namespace {

using namespace talvex;
using namespace talvex::testing;
using fuzz::shown;

// The settings a run's screen accepted; it ends the run there.
struct Accepted {
    Settings settings;
};

std::string describe(const ParsedSettings& p) {
    if (!p.entries) return "refused: " + std::to_string(p.error.line) + ": " + p.error.message;
    const SettingsEntries& e = *p.entries;
    return "[" + shown(e.pagerNumber) + "] [" + shown(e.pagerEndCode) + "] [" +
           shown(e.returnNumber) + "] [" + shown(e.alarm1) + "] [" + shown(e.alarm2) + "] [" +
           shown(e.returnDelay) + "] [" + shown(e.port) + "] [" + shown(e.speed) + "] dial-mode " +
           std::to_string(static_cast<int>(p.modem.dialMode)) + " modem-init [" +
           shown(p.modem.modemInit) + "] caller-id [" + shown(p.modem.callerId) + "] page-caller " +
           std::to_string(p.modem.pageCaller) + " page-retries " +
           std::to_string(p.modem.pageRetries) + " page-retry-delay " +
           std::to_string(p.modem.pageRetryDelay) + " notify [" + shown(p.notify) + "] device [" +
           shown(p.device) + "] log [" + shown(p.log) + "]";
}

bool same(const ParsedSettings& a, const ParsedSettings& b) {
    // Every key beyond the form, whatever keys are added to them.
    return a.entries == b.entries && a.modem == b.modem && a.notify == b.notify &&
           a.device == b.device && a.log == b.log;
}

// The entries as the screen keeps them: the return delay in its two
// digits, the earlier alarm first.
SettingsEntries asTheScreenKeepsThem(SettingsEntries e) {
    if (e.returnDelay.size() == 1) e.returnDelay = "0" + e.returnDelay;
    if (e.alarm2 < e.alarm1) std::swap(e.alarm1, e.alarm2);
    return e;
}

Settings throughTheScreen(const SettingsEntries& entries) {
    StartOptions options;
    options.settingsKeys = settingsKeys(entries);
    options.settingsAccepted = [](const Settings& s) { throw Accepted{s}; };
    Session s(sim::localMicros(2026, 12, 20, 10, 0, 0), std::move(options));
    s.machine.timeLimit = s.at(600);
    try {
        s.run();
    } catch (const Accepted& a) {
        return a.settings;
    } catch (const sim::SimStalled& e) {
        fuzz::broken(__FILE__, __LINE__, "the screen accepts the entries of an accepted file",
                     e.what());
    }
    fuzz::broken(__FILE__, __LINE__, "the screen accepts the entries of an accepted file",
                 "the run ended first");
}

bool printable(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= 32 && c <= 126; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ParsedSettings parsed = parseSettingsText(text);
    if (!parsed.entries) {
        const auto lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
        FUZZ_CHECK(parsed.error.line >= 0 && parsed.error.line <= lines, describe(parsed));
        FUZZ_CHECK(!parsed.error.message.empty() && printable(parsed.error.message),
                   describe(parsed));
        return 0;
    }

    // Written again as it was read.
    const std::string written =
        settingsFileText(*parsed.entries, parsed.modem, parsed.notify, parsed.device, parsed.log);
    const ParsedSettings back = parseSettingsText(written);
    FUZZ_CHECK(same(back, parsed), "read: " + describe(parsed) + "\nwritten:\n" + shown(written) +
                                       "\nread back: " + describe(back));
    FUZZ_CHECK(
        settingsFileText(*back.entries, back.modem, back.notify, back.device, back.log) == written,
        shown(written));

    // Typed into the screen, and what it accepted saved.
    const SettingsEntries kept = entriesOf(throughTheScreen(*parsed.entries));
    FUZZ_CHECK(kept == asTheScreenKeepsThem(*parsed.entries),
               "read: " + describe(parsed) + "\nthe screen kept: " +
                   describe(ParsedSettings{
                       kept, {}, parsed.modem, parsed.notify, parsed.device, parsed.log}));
    const std::string saved =
        settingsFileText(kept, parsed.modem, parsed.notify, parsed.device, parsed.log);
    const ParsedSettings reread = parseSettingsText(saved);
    FUZZ_CHECK(reread.entries == kept,
               "saved:\n" + shown(saved) + "\nread back: " + describe(reread));
    return 0;
}
