// Opening the line and initialising the modem, and the paced command sender
// through which every text reaches the modem.
#pragma once

#include <string>

#include "services/traps.h"

namespace talvex {

class Runtime;
struct Settings;
class ReplyWaiter;

class ModemLink {
public:
    static constexpr float characterGap = 0.0625f;  // before every character
    static constexpr float commandPause = 1.25f;    // after the line end

    ModemLink(Runtime& rt, const Settings& settings, ReplyWaiter& replies)
        : rt_(rt), settings_(settings), replies_(replies) {}

    // Installs the device error handler, opens the line from the port text
    // (retried until it opens), resets and initialises the modem.
    void startModemLink(Traps::Handler onDeviceError);
    // "ATZ", then the initialisation command, each with its reply wait: at
    // start-up, and again on a line taken up after a loss, since a modem
    // that has been away has lost its settings.
    void setUpModem();
    // Drains what the modem sent, writes the command one paced character at
    // a time, then the carriage return and the pause.
    void sendCommand(std::string command);

    // The code 0 and each character written by the current or latest send.
    std::string lastSent;

private:
    Runtime& rt_;
    const Settings& settings_;
    ReplyWaiter& replies_;
};

}  // namespace talvex
