// The configuration form's eight entries as one table: the key a settings
// file gives it by (the log's too), where on the screen it is typed, and
// how many characters its field takes. The screen types into these
// places, the settings file reads and writes these keys and fills these
// widths, and the log names the entries so.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "shared/settings.h"

namespace talvex {

enum class FormEntry {
    pagerNumber,
    pagerEndCode,
    returnNumber,
    alarm1,
    alarm2,
    returnDelay,
    port,
    speed
};

struct FormField {
    FormEntry entry;
    const char* key;
    int row, col;  // the field's first cell; an alarm's hour (its minute 3 columns on)
    int width;     // characters typed (an alarm: the hour's two, then the minute's two)
};

// In the order the form types them.
// clang-format off
inline constexpr std::array<FormField, 8> formFields{{
    {FormEntry::pagerNumber,  "pager-number",   9, 23, 7},
    {FormEntry::pagerEndCode, "pager-end-code", 10, 21, 1},
    {FormEntry::returnNumber, "return-number",  15, 25, 7},
    {FormEntry::alarm1,       "alarm-1",        20, 19, 2},
    {FormEntry::alarm2,       "alarm-2",        21, 19, 2},
    {FormEntry::returnDelay,  "return-delay",   10, 75, 2},
    {FormEntry::port,         "port",           14, 49, 1},
    {FormEntry::speed,        "speed",          15, 50, 4},
}};
// clang-format on

constexpr const FormField& fieldOf(FormEntry entry) {
    return formFields[static_cast<std::size_t>(entry)];
}

constexpr bool fieldsInOrder() {
    for (std::size_t i = 0; i < formFields.size(); ++i)
        if (static_cast<std::size_t>(formFields[i].entry) != i) return false;
    return true;
}
static_assert(fieldsInOrder());

// An entry of accepted settings as text, as the log names it and a
// settings file writes it: as typed, an alarm as HH:MM, the return delay
// as its number.
inline std::string entryText(const Settings& s, FormEntry entry) {
    switch (entry) {
        case FormEntry::pagerNumber:
            return s.pagerNumber;
        case FormEntry::pagerEndCode:
            return s.pagerEndCode;
        case FormEntry::returnNumber:
            return s.returnNumber;
        case FormEntry::alarm1:
            return s.alarmTime[1].substr(0, 5);
        case FormEntry::alarm2:
            return s.alarmTime[2].substr(0, 5);
        case FormEntry::returnDelay:
            return std::to_string(s.returnDelay);
        case FormEntry::port:
            return s.comPort;
        case FormEntry::speed:
            return s.baudRate;
    }
    return {};
}

}  // namespace talvex
