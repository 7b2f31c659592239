#include "text/journal_entry.h"

#include <cstdint>

#include "text/log_line.h"

namespace talvex {
namespace {

constexpr int priorityError = 3;
constexpr int priorityWarning = 4;
constexpr int priorityInfo = 6;

// An event's priority: its name, and a field with its value where only some
// of its kind are worth it (an empty field: any).
struct PriorityRule {
    std::string_view event;
    std::string_view field;
    std::string_view value;
    int priority;
};

constexpr PriorityRule kPriorityRules[] = {
    {"exit", "why", "error", priorityError},  // an error that ends the program
    {"start-failed", "", "", priorityError},  // the program did not start
    {"device-error", "", "", priorityWarning},
    {"device-lost", "", "", priorityWarning},           // the modem's line lost
    {"page-end", "result", "failed", priorityWarning},  // a page that did not reach the pager
    {"page-abandoned", "", "", priorityWarning},        // every dial cut: given up
    {"page-retry", "", "", priorityWarning},            // a try failed, the next one waits
    {"log-gap", "", "", priorityWarning},               // the log's lines lost
    {"state-not-saved", "", "", priorityWarning},       // a restart would lose the run's state
    {"notify-lost", "", "", priorityWarning},           // events a kill left unrun
};

bool matches(const PriorityRule& rule, const LogEvent& event) {
    if (rule.event != event.name) return false;
    if (rule.field.empty()) return true;
    for (const auto& [key, value] : event.fields)
        if (key == rule.field && value == rule.value) return true;
    return false;
}

void addItem(std::string& datagram, std::string_view name, std::string_view value) {
    if (value.find('\n') == std::string_view::npos) {
        datagram.append(name).append("=").append(value).append("\n");
        return;
    }
    datagram.append(name).append("\n");
    std::uint64_t size = value.size();
    for (int i = 0; i < 8; ++i, size >>= 8) datagram += static_cast<char>(size & 0xff);
    datagram.append(value).append("\n");
}

}  // namespace

int journalPriority(const LogEvent& event) {
    for (const PriorityRule& rule : kPriorityRules)
        if (matches(rule, event)) return rule.priority;
    return priorityInfo;
}

std::string journalFieldName(std::string_view field) {
    std::string name = "TALVEX_";
    for (char c : field) {
        if (c >= 'a' && c <= 'z')
            name += static_cast<char>(c - 'a' + 'A');
        else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            name += c;
        else
            name += '_';
    }
    // The journal takes names of at most 64 characters.
    if (name.size() > 64) name.resize(64);
    return name;
}

std::string journalDatagram(const LogEvent& event) {
    std::string datagram;
    addItem(datagram, "MESSAGE", eventText(event));
    addItem(datagram, "PRIORITY", std::to_string(journalPriority(event)));
    addItem(datagram, "SYSLOG_IDENTIFIER", "talvex");
    addItem(datagram, "TALVEX_EVENT", event.name);
    for (const auto& [key, value] : event.fields) addItem(datagram, journalFieldName(key), value);
    return datagram;
}

}  // namespace talvex
