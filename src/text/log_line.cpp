/*
 * Builds the text of a logged event: fieldValue quotes and escapes a value that needs it,
 * eventText joins the name and the fields, and logLine adds the stamp before and the line feed
 * after.
 */
#include "text/log_line.h"

#include <cstdio>
#include <cstdlib>

namespace talvex {
namespace {

bool needsQuotes(const std::string& v) {
    if (v.empty()) return true;
    for (unsigned char c : v)
        if (c <= ' ' || c == '"' || c == '\\' || c == 127) return true;
    return false;
}

std::string fieldValue(const std::string& v) {
    if (!needsQuotes(v)) return v;
    std::string out = "\"";
    // Read as unsigned, bytes from 128 up stay out of the control branch, so UTF-8 text passes
    // unescaped.
    for (unsigned char c : v) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < ' ' || c == 127) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

std::string logLine(const LocalStamp& s, const LogEvent& event) {
    // The sign is written apart from the digits: -1800 seconds gives "-00:30", where a signed hour
    // of 0 would lose its minus.
    const long offsetMinutes = std::labs(s.utcOffsetSeconds) / 60;
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", s.year,
                  s.month, s.day, s.hour, s.minute, s.second, s.utcOffsetSeconds < 0 ? '-' : '+',
                  offsetMinutes / 60, offsetMinutes % 60);
    return std::string(stamp) + " " + eventText(event) + "\n";
}

std::string eventText(const LogEvent& event) {
    std::string text = event.name;
    for (const auto& [key, value] : event.fields) text += " " + key + "=" + fieldValue(value);
    return text;
}

}  // namespace talvex
