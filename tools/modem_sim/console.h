// The simulator's own terminal: single keys in, a summary of events out.
// When stdin is not a terminal, its lines are control commands instead.
#pragma once

#include <termios.h>

#include <string>
#include <string_view>
#include <vector>

#include "far_end.h"
#include "quirks.h"

namespace modemsim {

class Console {
public:
    explicit Console(bool summary);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // -1 once there is nothing (more) to read.
    int inputFd() const { return mode_ == Mode::none ? -1 : 0; }
    // Reads what is waiting and turns it into control command lines.
    std::vector<std::string> readCommands(const Quirks& q, const FarEnd& farEnd);
    void say(std::string_view text);
    bool summary() const { return summary_; }

private:
    enum class Mode { none, keys, lines };
    Mode mode_ = Mode::none;
    bool summary_ = false;
    bool restore_ = false;
    termios saved_{};
    std::string pending_;
};

}  // namespace modemsim
