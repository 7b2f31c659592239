// --check: the modem's device opened as the watch opens it (with its
// locks), the modem set up as at the start (the reset, the initialisation,
// the settings file's modem-init and caller ID), and the line closed with
// DTR dropped as at the exit; what happened said one finding at a time.
// The same services and modem link the program runs on, over any platform;
// no screen is needed, and no wait is longer than the set-up's own.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "seam/platform.h"
#include "shared/device_fault.h"
#include "shared/modem_options.h"

namespace talvex {

class ModemCheck {
public:
    // A finding: what it is about ("device", "ATZ", "caller ID") and what
    // was found ("opened at 2400 bit/s", "OK").
    using Say = std::function<void(const std::string& label, const std::string& text)>;

    struct Outcome {
        // Every command of the set-up was answered OK (with caller-id = on:
        // one of its commands).
        bool answered = false;
        // When not: a device error (the opening, a handshake, the line
        // lost), said as at the exit; or a reply that was not OK.
        std::optional<DeviceFault> fault;
        std::string problem;  // "/dev/ttyS0: no answer to ATZ within 15 seconds"
        int signal = 0;       // a request to end cut the check short
    };

    // The port ("1" or "2") and the speed as the settings give them.
    ModemCheck(Platform& platform, std::string comPort, std::string baudRate, ModemOptions options,
               Say say)
        : platform_(platform),
          comPort_(std::move(comPort)),
          baudRate_(std::move(baudRate)),
          options_(std::move(options)),
          say_(std::move(say)) {}

    Outcome run();

private:
    Platform& platform_;
    std::string comPort_;
    std::string baudRate_;
    ModemOptions options_;
    Say say_;
};

}  // namespace talvex
