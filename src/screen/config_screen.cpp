#include "screen/config_screen.h"

#include "screen/places.h"
#include "services/errors.h"
#include "services/runtime.h"
#include "shared/form_fields.h"
#include "shared/page.h"

namespace talvex {

const char* const kExitNoticeText = " PRESS ` Esc ' TO EXIT ";

namespace {

// The decimal number the digits spell; 0 for an empty text.
int digitValue(const std::string& text) {
    // Summed as a double so that a long run of digits cannot overflow an int before toInt16
    // converts it. Other characters are skipped, not treated as the end of the number.
    double v = 0;
    for (char c : text)
        if (c >= '0' && c <= '9') v = v * 10 + (c - '0');
    return toInt16(v);
}

}  // namespace

void ConfigScreen::setFixedSettings() {
    settings_.pagerDelay = kPagerDelaySeconds;
    settings_.alarmCode = "999";
    settings_.callCode = "111";
}

void ConfigScreen::showConfigScreen() {
    auto& con = rt_.console;
    con.writeLineAt(1, 37, " TALVEX ");
    con.writeLineAt(23, 34, std::string(" VERSION ") + kVersion + " ");
    con.writeLineAt(dateLine.row, dateLine.col, rt_.clock.dateText());
    // This replaces clockText, so it must run before the text is written.
    clock_.makeClockText();
    con.writeLineAt(clockLine.row, clockLine.col, clock_.clockText);
    con.writeLineAt(7, 5, "PAGER INFORMATION");
    con.writeLineAt(9, 5, "Telephone Number: *******");
    con.writeLineAt(10, 5, "Pager End Code: *");
    con.writeLineAt(12, 5, "RETURN CALL INFO");
    con.writeLineAt(14, 5, "Call Detected Code: " + settings_.callCode);
    con.writeLineAt(15, 5, "Call Return Number: *******");
    con.writeLineAt(17, 5, "ALARM DETAILS");
    con.writeLineAt(19, 5, "Alarm Code: " + settings_.alarmCode);
    con.writeLineAt(20, 5, "Alarm Time 1: **:**");
    con.writeLineAt(21, 5, "Alarm Time 2: **:**");
    con.writeLineAt(7, 39, "PAGER DIALING INFO");
    con.moveCursor(9, 39, 0);
    con.writeText("Pager Dialing Delay (Sec.): ");
    con.writeNumberLine(settings_.pagerDelay);
    con.writeLineAt(10, 39, "Return Number Dialing Delay (Sec.): **");
    con.writeLineAt(12, 39, "MODEM INFORMATION");
    con.writeLineAt(14, 39, "COM Port: *");
    con.writeLineAt(15, 39, "Baud Rate: ****");
}

void ConfigScreen::showExitNotice() {
    auto& con = rt_.console;
    if (!con.consoleChannelOpen()) con.openConsoleChannel();
    // ESC[5m turns on blinking and ESC[7m reverse video. The ESC[0m after the notice ends both, or
    // later output on this channel would keep them.
    con.consoleWriteLine("\x1b[5m");
    con.consoleWriteLine("\x1b[7m");
    con.moveCursor(exitNoticeLine.row, exitNoticeLine.col, 0);
    con.consoleWriteLine(kExitNoticeText);
    con.consoleWriteLine("\x1b[0m");
}

int ConfigScreen::acceptedValue(int row, int column, int length,
                                const std::function<bool(int)>& accepted) {
    // Only an accepted value leaves the loop. Code 27 ends the edit but is tested like a full
    // field: with nothing typed the value is 0, which the port test rejects. On return fieldText
    // still holds the accepted text, and enterSettings relies on that.
    for (;;) {
        editors_.editDigitField(row, column, length);
        int value = digitValue(editors_.fieldText);
        if (accepted(value)) return value;
        rt_.sound.shortBeep();
    }
}

void ConfigScreen::enterSettings() {
    auto typed = [&](FormEntry entry, bool digits) {
        const FormField& f = fieldOf(entry);
        if (digits)
            editors_.editDigitField(f.row, f.col, f.width);
        else
            editors_.editTextField(f.row, f.col, f.width);
        return editors_.fieldText;
    };
    // A number typed until it is accepted; `offset` columns into the field.
    auto number = [&](FormEntry entry, const std::function<bool(int)>& accepted, int offset = 0) {
        const FormField& f = fieldOf(entry);
        return acceptedValue(f.row, f.col + offset, f.width, accepted);
    };
    settings_.pagerNumber = typed(FormEntry::pagerNumber, true);
    settings_.pagerEndCode = typed(FormEntry::pagerEndCode, false);
    settings_.returnNumber = typed(FormEntry::returnNumber, true);

    auto hour = [](int v) { return v >= 0 && v <= 23; };
    auto minute = [](int v) { return v >= 0 && v <= 59; };
    for (int alarm = 1; alarm <= 2; ++alarm) {
        const FormEntry entry = alarm == 1 ? FormEntry::alarm1 : FormEntry::alarm2;
        number(entry, hour);
        // Copied now because the minute edit clears fieldText. The text is kept instead of the
        // returned int so that a leading zero survives: 07 stays "07".
        std::string hourText = editors_.fieldText;
        // Offset 3 skips the two hour digits and the colon.
        number(entry, minute, 3);
        settings_.alarmTime[alarm] = hourText + ":" + editors_.fieldText + ":00";
    }
    auto& alarms = settings_.alarmTime;
    // These are text comparisons: with two-digit hours and minutes, text order is time order, as
    // "07:30:00" sorts before "19:05:00". After a swap both fields are redrawn without the
    // seconds, so the screen matches the stored order. Equal times stay as they are.
    if (alarms[2] < alarms[1]) {
        std::swap(alarms[1], alarms[2]);
        for (const FormEntry entry : {FormEntry::alarm1, FormEntry::alarm2}) {
            const FormField& f = fieldOf(entry);
            rt_.console.writeLineAt(f.row, f.col,
                                    alarms[entry == FormEntry::alarm1 ? 1 : 2].substr(0, 5));
        }
    }

    settings_.returnDelay = number(FormEntry::returnDelay, [](int v) { return v >= 0 && v <= 99; });
    number(FormEntry::port, [](int v) { return v == 1 || v == 2; });
    settings_.comPort = editors_.fieldText;
    number(FormEntry::speed, [](int v) { return v == 300 || v == 1200 || v == 2400; });
    // Typing 0300 passes the test as 300, but the text still has its zero. It is dropped here so
    // that the port text reads "COM1:300,N,8,1,ASC".
    settings_.baudRate = editors_.fieldText == "0300" ? "300" : editors_.fieldText;

    // portSpec is a separate string and does not follow later changes, so port and speed must both
    // be final here.
    settings_.portSpec = portSpecFor(settings_.comPort, settings_.baudRate);
}

std::string portSpecFor(const std::string& comPort, const std::string& baudRate) {
    return "COM" + comPort + ":" + baudRate + ",N,8,1,ASC";
}

}  // namespace talvex
