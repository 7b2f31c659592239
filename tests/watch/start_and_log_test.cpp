// A run that takes its settings from a file's keys, and the events a whole
// session records, in their order.
#include <gtest/gtest.h>

#include "app/exit_message.h"
#include "app/settings_file.h"
#include "watch/event_log.h"
#include "watch/session_fixture.h"

namespace talvex::testing {
namespace {

// These tests script a whole session on a simulated machine and check the settings, screen, modem
// lines and event log it leaves behind. Each one queues its key presses, rings, modem answers or
// end request at times counted from the session's start, and only then calls run(), which returns
// the exit status. Screen regions are also asked for before the run and read after it. The event
// log is compared by name and order first, then by the fields of single events.
std::vector<std::string> names(const sim::SimMachine& m) {
    std::vector<std::string> out;
    for (const auto& e : m.events) out.push_back(e.event.name);
    return out;
}

// Throws when no event has that name, so a missing event fails the test with a message instead of
// giving an empty field. The reference points into m.events and must not outlive it.
const LogEvent& first(const sim::SimMachine& m, const std::string& name) {
    for (const auto& e : m.events)
        if (e.event.name == name) return e.event;
    throw std::runtime_error("no " + name + " event");
}

TEST(SettingsKeys, FillTheFormAsTypedAndTheLineOpens) {
    // The later alarm comes first on purpose, and the number and speed are shorter than their
    // fields, so ordering and padding are both exercised.
    const SettingsEntries file{"55512", "#", "5559876", "23:00", "22:30", "0", "1", "300"};
    std::vector<Settings> accepted;
    StartOptions options;
    options.settingsSource = "/etc/talvex/a.conf";
    options.settingsKeys = settingsKeys(file);
    options.settingsAccepted = [&](const Settings& s) { accepted.push_back(s); };
    Session s(sim::localMicros(2026, 12, 20, 10, 0, 0), options);
    // A key pressed during the banner must not shift the file's entries.
    s.machine.press(s.at(1), sim::key('7'));
    s.machine.press(s.at(60), sim::escKey());
    const auto& number = s.screen.region(9, 23, 7);
    const auto& alarms = s.screen.region(20, 19, 5);
    const auto& speed = s.screen.region(15, 50, 4);
    EXPECT_EQ(s.run(), 0);

    // The fields showed the entries as typing them would.
    auto showed = [](const std::vector<Shown>& region, const std::string& text) {
        for (const Shown& shown : region)
            if (shown.text == text) return true;
        return false;
    };
    // Five digits in a field of seven: the two places left over show as asterisks, which the
    // stored pagerNumber below doesn't contain.
    EXPECT_TRUE(showed(number, "55512**"));
    EXPECT_TRUE(showed(alarms, "22:30"));  // ordered before anything is shown
    // The form pads 300 to four digits, while the port specification below carries it without the
    // leading zero.
    EXPECT_TRUE(showed(speed, "0300"));

    const Settings& got = s.program.settings;
    EXPECT_EQ(got.pagerNumber, "55512");
    EXPECT_EQ(got.pagerEndCode, "#");
    EXPECT_EQ(got.returnNumber, "5559876");
    EXPECT_EQ(got.alarmTime[1], "22:30:00");  // ordered as typed times are
    EXPECT_EQ(got.alarmTime[2], "23:00:00");
    EXPECT_EQ(got.returnDelay, 0);
    EXPECT_EQ(got.portSpec, "COM1:300,N,8,1,ASC");
    EXPECT_EQ(s.machine.baudOpened, 300);
    // The ATZ after the start lines comes from the Esc at 60 seconds, so nothing else went to the
    // modem.
    EXPECT_EQ(s.lines(), joined({kStartLines, {"ATZ"}}));
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(accepted[0].portSpec, got.portSpec);
    EXPECT_EQ(fieldOf(first(s.machine, "start"), "settings"), "/etc/talvex/a.conf");
    // The log gives the alarm as hours and minutes, though the settings hold 22:30:00.
    EXPECT_EQ(fieldOf(first(s.machine, "settings"), "alarm-1"), "22:30");
    // The stray key was read by the watch: the first pass took it, not Esc.
    EXPECT_EQ(s.program.watch.callCount, 0);
}

TEST(SettingsKeys, EscStillEndsTheStartUpWithoutAWordToTheModem) {
    StartOptions options;
    options.settingsKeys =
        settingsKeys({"5551234", "#", "5559876", "23:58", "23:59", "5", "1", "2400"});
    Session s(sim::localMicros(2026, 12, 20, 10, 0, 0), options);
    // Two seconds in, the start-up is still running; the test above presses Esc at 60, when the
    // watch has begun.
    s.machine.press(s.at(2), sim::escKey());
    EXPECT_EQ(s.run(), 0);
    EXPECT_TRUE(s.machine.modem().received.empty());
    // Comparing the full list also proves that no settings were logged and no line was opened.
    EXPECT_EQ(names(s.machine), (std::vector<std::string>{"start", "exit"}));
}

// A call with its full page, then an alarm page, then Esc.
TEST(EventLog, ASessionRecordsEveryEventInOrder) {
    Session s;
    TypedConfig c;
    c.alarm1 = "1010";
    c.returnDelay = "00";
    s.typeConfig(c);
    // The ring at one minute leaves time for the call's page to finish before the 10:10 alarm, and
    // Esc comes after the alarm's page.
    s.modem().ringCall(s.at(60));
    s.machine.press(s.at(1200), sim::escKey());
    EXPECT_EQ(s.run(), 0);

    std::vector<std::string> want = {"start",   "settings", "line-opened", "command",   "reply",
                                     "command", "reply",    "call",        "page-begin"};
    // The caller rings on during the pager delay: once for the ringing.
    want.insert(want.end(), {"command", "reply", "ring-during-page"});
    // With the pair before the ring, this makes six commands for the call's page, as many as the
    // alarm's page has below.
    for (int i = 0; i < 5; ++i) want.insert(want.end(), {"command", "reply"});
    want.insert(want.end(), {"page-end", "page-begin"});
    for (int i = 0; i < 6; ++i) want.insert(want.end(), {"command", "reply"});
    // The last command and reply are the modem's reset on the way out.
    want.insert(want.end(), {"page-end", "alarm-sent", "command", "reply", "exit"});
    // Must stop the test on a mismatch, because the checks below use fixed indexes into these 41
    // events.
    ASSERT_EQ(names(s.machine), want);

    const auto& ev = s.machine.events;
    EXPECT_EQ(fieldOf(ev[0].event, "version"), "D1.0");
    EXPECT_EQ(fieldOf(ev[0].event, "settings"), "keyboard");
    EXPECT_EQ(ev[1].event.fields, (decltype(LogEvent::fields){{"pager-number", "5551234"},
                                                              {"pager-end-code", "#"},
                                                              {"return-number", "5559876"},
                                                              {"alarm-1", "10:10"},
                                                              {"alarm-2", "23:59"},
                                                              {"return-delay", "0"},
                                                              {"port", "1"},
                                                              {"speed", "2400"}}));
    EXPECT_EQ(fieldOf(ev[2].event, "device"), "/dev/simS0");
    EXPECT_EQ(fieldOf(ev[2].event, "speed"), "2400");
    EXPECT_EQ(fieldOf(ev[3].event, "text"), "ATZ");
    EXPECT_EQ(fieldOf(ev[4].event, "command"), "ATZ");
    EXPECT_EQ(fieldOf(ev[4].event, "result"), "OK");
    EXPECT_EQ(fieldOf(ev[7].event, "number"), "1");
    EXPECT_EQ(fieldOf(ev[8].event, "for"), "call");
    EXPECT_EQ(fieldOf(ev[8].event, "number"), "1");
    EXPECT_EQ(fieldOf(ev[11].event, "call"), "1");
    EXPECT_EQ(fieldOf(ev[12].event, "text"), "ATDT5551234;");
    // Each command is logged once it has gone out, its reply when the wait ends.
    for (std::size_t i = 3; i + 1 < ev.size(); ++i) {
        if (ev[i].event.name != "command") continue;
        // The reply has to be the very next event, so an event logged between a command and its
        // reply fails here.
        EXPECT_EQ(fieldOf(ev[i + 1].event, "command"), fieldOf(ev[i].event, "text"));
        EXPECT_LE(ev[i].at, ev[i + 1].at);
    }
    // Nine events up to the first page-begin, three with the ring, ten for five command pairs and
    // one page-end fill indexes 0 to 22, so the alarm's page begins at 23.
    const LogEvent& alarmBegin = ev[23].event;
    EXPECT_EQ(fieldOf(alarmBegin, "for"), "alarm");
    EXPECT_EQ(fieldOf(alarmBegin, "alarm"), "1");
    EXPECT_GE(s.machine.events[23].at, sim::localMicros(2026, 12, 20, 10, 10, 0));
    EXPECT_EQ(fieldOf(ev[36].event, "alarm"), "1");
    EXPECT_EQ(ev.back().event.fields,
              (decltype(LogEvent::fields){{"status", "0"}, {"why", "esc"}}));
}

TEST(EventLog, AReplyWaitThatEndsByItsTimeOutOrAFailureSaysSo) {
    Session s;
    s.typeConfig();
    // No value means the modem stays silent, so the wait for ATZ runs out; every other command
    // gets a failure answer.
    s.modem().responder = [](const std::string& line) -> std::optional<std::string> {
        if (line == "ATZ") return std::nullopt;  // silent
        return std::string("\r\nNO DIALTONE\r\n");
    };
    s.machine.requestEnd(s.at(120), 15);
    // An end by signal gives 128 plus the signal's number, here 143, which the exit event repeats.
    EXPECT_EQ(s.run(), 128 + 15);
    std::vector<std::string> results;
    for (const auto& e : s.machine.events)
        if (e.event.name == "reply") results.push_back(fieldOf(e.event, "result"));
    // Exactly two replies: ending by the signal adds no third. The log joins the words of the
    // modem's answer with a hyphen.
    EXPECT_EQ(results, (std::vector<std::string>{"timeout", "NO-DIALTONE"}));
    EXPECT_EQ(
        s.machine.events.back().event.fields,
        (decltype(LogEvent::fields){{"status", "143"}, {"why", "signal"}, {"signal", "SIGTERM"}}));
}

TEST(EventLog, AMissingDeviceIsLoggedWithItsCauseAndKeptForTheExit) {
    Session s;
    s.machine.removePort(1);
    s.typeConfig();
    s.machine.press(s.at(15), sim::escKey());  // still in the start-up: the trap takes it
    // Esc decides the status, so the run ends with 0 in spite of the device error.
    EXPECT_EQ(s.run(), 0);
    const LogEvent& error = first(s.machine, "device-error");
    EXPECT_EQ(error.fields, (decltype(LogEvent::fields){{"number", "68"},
                                                        {"device", "/dev/simS0"},
                                                        {"cause", "No such file or directory"}}));
    // The fault must still be held after run() returns, since the message below is built from it
    // alone.
    ASSERT_TRUE(s.program.recovery.lastFault);
    EXPECT_EQ(
        deviceErrorMessage(*s.program.recovery.lastFault),
        "talvex: /dev/simS0: No such file or directory (set TALVEX_COM1 to the modem's device)");
}

}  // namespace
}  // namespace talvex::testing
