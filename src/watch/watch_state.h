// What the monitor loop keeps between its passes.
#pragma once

#include <string>

namespace talvex {

struct WatchState {
    int callCount = 0;       // calls detected since the start
    int nextAlarm = 1;       // 1 or 2; 3 once both alarms have been sent
    std::string ringBuffer;  // read by the loop since the last detection
    std::string lastKey;     // the key read at the end of the previous pass

    // The buffer is trimmed to its tail so that a "RING" split across two
    // reads is still found.
    static constexpr std::size_t ringBufferLimit = 256;
};

}  // namespace talvex
