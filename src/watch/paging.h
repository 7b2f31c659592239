// The two paging sequences and the on-screen countdown they share. Every
// command goes out through the paced sender and is followed by a reply
// wait; whatever the modem answers, the sequence goes on to its end.
#pragma once

#include <string>

#include "seam/platform.h"

namespace talvex {

class Runtime;
struct Settings;
class ModemLink;
class ReplyWaiter;
class ConfigScreen;

struct DialCommands {
    std::string alarmPageCommand;
    std::string dialPagerCommand;
    std::string callPageCommand;
    std::string hangUpCommand;
    std::string resultSetCommand;
};

class Paging {
public:
    Paging(Runtime& rt, const Settings& settings, ModemLink& link, ReplyWaiter& replies,
           ConfigScreen& config)
        : rt_(rt), settings_(settings), link_(link), replies_(replies), config_(config) {}

    void buildDialCommands();
    // Shows the whole seconds left at row 6 until more than `seconds` have
    // gone by, then wipes the figure.
    void countDown(float seconds);
    void pageForCall();
    void pageForAlarm();

    // A page that a loss of the line cut short, until it is made. It is
    // made again from its dial on the line taken up again: never the code
    // alone, which a freshly reset modem would dial as a telephone number.
    enum class Cut { none, call, alarm };
    Cut cut = Cut::none;
    // The cut call page: what was left of its pager delay when the line
    // was lost is counted down first (a loss must not shorten the delay),
    // then the page is made from its dial.
    void resumeCallPage();
    // The cut alarm page: its caption again, then the page from its dial.
    void resumeAlarmPage();

    DialCommands commands;

private:
    void callFromDial();
    void alarmFromDial();
    void send(const std::string& command);
    void showCaption(const char* caption);

    Runtime& rt_;
    const Settings& settings_;
    ModemLink& link_;
    ReplyWaiter& replies_;
    ConfigScreen& config_;
    Micros pagerDelayEnd_ = 0;  // monotonic; 0 while no pager delay is under way
};

}  // namespace talvex
