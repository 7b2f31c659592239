// The named places on the 80 x 25 screen that several parts of the program
// write to. Rows and columns count from 1.
#pragma once

namespace talvex {

struct ScreenPlace {
    int row;
    int col;
};

// The spaced-out caption naming the current activity (25 characters).
inline constexpr ScreenPlace statusLine{5, 28};
// "I N I T I A L I Z I N G" (23 characters), covered by the first caption.
inline constexpr ScreenPlace initializingLine{5, 30};
// Modem replies and error messages; never cleared before a new one.
inline constexpr ScreenPlace messageLine{22, 32};
// The blinking " PRESS ` Esc ' TO EXIT " notice (23 characters).
inline constexpr ScreenPlace exitNoticeLine{22, 50};
inline constexpr int exitNoticeLength = 23;
// The date, written once, and the 12-hour clock text.
inline constexpr ScreenPlace dateLine{3, 5};
inline constexpr ScreenPlace clockLine{3, 69};
// The countdown figure under the middle of the caption; the wipe starts one
// column to its left.
inline constexpr ScreenPlace countdownLine{6, 39};
inline constexpr ScreenPlace countdownWipe{6, 38};
// Where the cursor rests between writes and at the exit: the bottom border.
inline constexpr ScreenPlace restLine{23, 1};

}  // namespace talvex
