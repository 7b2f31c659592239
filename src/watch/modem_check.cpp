#include "watch/modem_check.h"

#include <algorithm>
#include <iterator>

#include "modem/commands.h"
#include "modem/modem_link.h"
#include "modem/reply_waiter.h"
#include "screen/config_screen.h"
#include "services/errors.h"
#include "services/runtime.h"
#include "shared/settings.h"

namespace talvex {
namespace {

// The platform the check runs on, passed through, with the events it logs
// seen on their way: the line opened, each reply, the caller ID command.
class EventTap final : public Platform {
public:
    EventTap(Platform& inner, std::function<void(const LogEvent&)> seen)
        : inner_(inner), seen_(std::move(seen)) {}

    Micros now() override { return inner_.now(); }
    Micros monotonic() override { return inner_.monotonic(); }
    void wait(Micros deadline) override { inner_.wait(deadline); }
    std::optional<KeyPress> takeKey() override { return inner_.takeKey(); }
    void present(const Frame& frame) override { inner_.present(frame); }
    void bell() override { inner_.bell(); }
    void startTone(int hertz) override { inner_.startTone(hertz); }
    void stopTone() override { inner_.stopTone(); }
    OpenResult openSerial(int port, int baud) override { return inner_.openSerial(port, baud); }
    int endRequested() override { return inner_.endRequested(); }
    void logEvent(const LogEvent& event) override {
        seen_(event);
        inner_.logEvent(event);
    }
    void reportStatus(const std::string& status, bool watching) override {
        inner_.reportStatus(status, watching);
    }

private:
    Platform& inner_;
    std::function<void(const LogEvent&)> seen_;
};

std::string fieldOf(const LogEvent& event, const std::string& key) {
    for (const auto& [k, v] : event.fields)
        if (k == key) return v;
    return {};
}

bool triedForCallerId(const std::string& command) {
    return std::find(std::begin(callerIdCommands), std::end(callerIdCommands), command) !=
           std::end(callerIdCommands);
}

// A reply as a finding, and as the problem when it is not OK.
std::string replyText(const std::string& result, long seconds) {
    if (result == "OK") return "OK";
    if (result == "timeout") return "no answer within " + std::to_string(seconds) + " seconds";
    if (result == "ERROR") return "answered ERROR";
    return "answered " + result;
}

}  // namespace

ModemCheck::Outcome ModemCheck::run() {
    Outcome out;
    bool callerIdTaken = false;
    std::string device;
    // The first reply that was not OK; the caller ID commands that
    // caller-id = on tries in turn may be refused, as long as one is taken.
    std::string notOk;
    EventTap tap(platform_, [&](const LogEvent& event) {
        if (event.name == "line-opened") {
            device = fieldOf(event, "device");
            say_("device", device + ": opened at " + fieldOf(event, "speed") +
                               " bit/s for this program alone, DTR and RTS on");
        } else if (event.name == "reply") {
            const std::string command = fieldOf(event, "command");
            const std::string result = fieldOf(event, "result");
            say_(command, replyText(result, ReplyWaiter::replyTimeout));
            const bool mayBeRefused = options_.callerId == "on" && triedForCallerId(command);
            if (result != "OK" && !mayBeRefused && notOk.empty())
                notOk =
                    device + ": " + command + ": " + replyText(result, ReplyWaiter::replyTimeout);
        } else if (event.name == "caller-id") {
            const std::string command = fieldOf(event, "command");
            callerIdTaken = command != "none";
            say_("caller ID",
                 callerIdTaken ? command + " taken" : "the modem took none of the commands");
        }
    });

    Runtime rt(tap);
    Settings settings;
    settings.comPort = comPort_;
    settings.baudRate = baudRate_;
    settings.portSpec = portSpecFor(comPort_, baudRate_);
    ReplyWaiter replies(rt);
    ModemLink link(rt, settings, options_, replies);
    try {
        try {
            // Once, with no error handler: what fails is a finding, not a
            // step to retry.
            rt.serial.openSerialLine(settings.portSpec);
            link.setUpModem();
            if (notOk.empty() && options_.callerId == "on" && !callerIdTaken)
                notOk = device + ": the modem took none of the caller ID commands";
            out.answered = notOk.empty();
            out.problem = notOk;
        } catch (const DeviceError& e) {  // the opening
            out.fault = rt.serial.faultBehind(e.number);
            say_("device", (out.fault->device.empty() ? "port " + comPort_ : out.fault->device) +
                               ": cannot be opened: " + out.fault->cause);
        } catch (const FatalError& e) {  // a write's handshake, a damaged byte
            out.fault = rt.serial.faultBehind(e.number);
            say_("device", rt.serial.devicePath() + ": " + std::string(errorMessage(e.number)) +
                               " in " + e.where + ": " + out.fault->cause);
        } catch (const LineLost&) {
            out.problem = rt.serial.devicePath() + ": the device was lost";
            say_("device", out.problem);
        } catch (const EndRequested& e) {
            out.signal = e.signal;
        }
        // As at the exit: the closing byte, the output drained, DTR off.
        rt.endProgram(0);
    } catch (const ProgramEnd&) {
    }
    if (out.answered)
        say_("modem", "answered OK; the line is closed, DTR dropped");
    else if (out.fault && out.fault->number == errDeviceUnavailable)
        say_("modem", "not reached");
    else if (out.signal == 0)
        say_("modem", "did not answer OK");
    return out;
}

}  // namespace talvex
