// The double-line frame around rows 1..23, the banner shown at start and at
// exit, the burst of random tones, and the clearing of the frame's inside.
#pragma once

#include <string>

namespace talvex {

class Runtime;

struct FrameTexts {
    std::string frameTop, frameBottom, frameSide;
    std::string boxTop, boxBottom, boxSide;  // the call log box
};

// The credit lines of the banner, fixed when the program is built.
struct Credits {
    std::string ident, maker, street, city;
    static Credits builtIn();
};

class ScreenFrame {
public:
    explicit ScreenFrame(Runtime& rt, Credits credits = Credits::builtIn())
        : rt_(rt), credits_(std::move(credits)) {}

    void buildFrameTexts();
    void drawFrame();
    void showSplash();
    void playTones();
    void clearInterior();

    FrameTexts texts;

    // The column where a text of n characters starts when centred.
    static int centredColumn(std::size_t n) { return 40 - static_cast<int>((n + 1) / 2); }

private:
    Runtime& rt_;
    Credits credits_;
};

}  // namespace talvex
