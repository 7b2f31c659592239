// The configuration screen: the form, the blinking exit notice, and the
// entry of every setting in its fixed order, each value tested the moment
// it is typed.
#pragma once

#include <functional>
#include <string>

#include "screen/clock_text.h"
#include "screen/field_editors.h"
#include "shared/settings.h"
#include "shared/version.h"

namespace talvex {

class Runtime;

// " PRESS ` Esc ' TO EXIT ", 23 characters.
extern const char* const kExitNoticeText;

// The port text of a port ("1" or "2") at a speed: "COM1:2400,N,8,1,ASC".
std::string portSpecFor(const std::string& comPort, const std::string& baudRate);

class ConfigScreen {
public:
    ConfigScreen(Runtime& rt, Settings& settings, FieldEditors& editors, ClockText& clock)
        : rt_(rt), settings_(settings), editors_(editors), clock_(clock) {}

    void setFixedSettings();
    void showConfigScreen();
    // Opens the console channel on its first call.
    void showExitNotice();
    void enterSettings();

private:
    // Edits a digit field until its value passes the test; a rejected value
    // gets the short beep and the field is typed again.
    int acceptedValue(int row, int column, int length, const std::function<bool(int)>& accepted);

    Runtime& rt_;
    Settings& settings_;
    FieldEditors& editors_;
    ClockText& clock_;
};

}  // namespace talvex
