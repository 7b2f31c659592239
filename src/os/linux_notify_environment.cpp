#include "os/linux_notify_environment.h"

#include <algorithm>
#include <ctime>
#include <iterator>

#include "text/log_line.h"

extern char** environ;

namespace talvex {
namespace {

constexpr std::string_view kNotified[] = {
    "call",        "page-begin",       "page-end",   "page-cut",    "page-abandoned", "page-retry",
    "missed-call", "ring-during-page", "alarm-sent", "device-lost", "device-back",    "clock-step",
    "exit"};

constexpr std::string_view kPrefix = "TALVEX_";

std::string variableName(std::string_view field) {
    std::string name(kPrefix);
    for (unsigned char c : field) {
        if (c >= 'a' && c <= 'z')
            name += static_cast<char>(c - 'a' + 'A');
        else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            name += static_cast<char>(c);
        else
            name += '_';
    }
    return name;
}

// What the service manager says to this process alone: a child that took
// it for its own would speak for the service.
constexpr std::string_view kManagers[] = {"NOTIFY_SOCKET=", "WATCHDOG_PID=", "WATCHDOG_USEC="};

}  // namespace

// The local time now as the log stamps it: "2026-12-21T03:35:12+01:00".
std::string eventTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const LocalStamp stamp{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,  local.tm_hour,
                           local.tm_min,         local.tm_sec,     local.tm_gmtoff};
    const std::string line = logLine(stamp, LogEvent{});
    return line.substr(0, line.find(' '));
}

// The environment of a child: this program's own, less every TALVEX_
// variable it had, so that those a program sees are the event's alone, and
// less the service manager's.
std::vector<std::string> environmentWith(
    const std::vector<std::pair<std::string, std::string>>& variables) {
    std::vector<std::string> out;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string_view entry(*e);
        if (entry.starts_with(kPrefix)) continue;
        if (std::any_of(std::begin(kManagers), std::end(kManagers),
                        [&](std::string_view m) { return entry.starts_with(m); }))
            continue;
        out.emplace_back(entry);
    }
    for (const auto& [name, value] : variables) out.push_back(name + "=" + value);
    return out;
}

bool notifiesOf(std::string_view eventName) {
    return std::find(std::begin(kNotified), std::end(kNotified), eventName) != std::end(kNotified);
}

std::vector<std::pair<std::string, std::string>> notifyVariables(const LogEvent& event,
                                                                 const std::string& time,
                                                                 std::uint64_t seq,
                                                                 const std::string& device) {
    std::vector<std::pair<std::string, std::string>> out = {
        {"TALVEX_EVENT", event.name}, {"TALVEX_TIME", time}, {"TALVEX_SEQ", std::to_string(seq)}};
    auto has = [&out](const std::string& name) {
        return std::any_of(out.begin(), out.end(), [&](const auto& v) { return v.first == name; });
    };
    auto add = [&](std::string name, const std::string& value) {
        if (!has(name)) out.emplace_back(std::move(name), value);
    };
    for (const auto& [key, value] : event.fields) add(variableName(key), value);
    if (!device.empty()) add("TALVEX_DEVICE", device);
    return out;
}

}  // namespace talvex
