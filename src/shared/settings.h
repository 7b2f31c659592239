// The one record of settings for the run: filled on the configuration
// screen before the serial line is opened, only read afterwards.
#pragma once

#include <array>
#include <string>

namespace talvex {

struct Settings {
    float pagerDelay = 0;   // seconds before the pager is dialed
    std::string alarmCode;  // sent at an alarm time
    std::string callCode;   // sent after a call
    std::string pagerNumber;
    std::string pagerEndCode;  // one key (two characters for an extended key)
    std::string returnNumber;
    // alarmTime[1] and alarmTime[2] ("hh:mm:00"); alarmTime[1] is never the
    // greater as text. Index 0 is unused so the numbers read as on screen.
    std::array<std::string, 3> alarmTime;
    int returnDelay = 0;   // seconds between dialing and the code
    std::string comPort;   // "1" or "2"
    std::string baudRate;  // "300", "1200" or "2400"
    std::string portSpec;  // "COM1:2400,N,8,1,ASC"
};

}  // namespace talvex
