// Waiting for the modem lines of a serial port to change instead of reading
// them over and over. One helper thread per port blocks in TIOCMIWAIT and
// wakes the platform's poll through an eventfd; it only waits and signals.
// The lines are read, and acted on, by the main thread, the only one that
// touches the program's state.
//
// A change that comes after the helper's look at the counts but before the
// driver's wait has begun is counted before the wait and does not end it
// (the driver compares with its counts at the start of the wait); the
// caller reads the lines once more a moment after each wake, and after the
// start, for such a change.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace talvex {

// How often the watched lines (DSR and CTS) have changed, as the driver
// counts it (TIOCGICOUNT).
struct LineChanges {
    int dsr = 0;
    int cts = 0;
    friend bool operator==(const LineChanges&, const LineChanges&) = default;
};

// The driver's counts; nullopt where it keeps none (pseudo-terminals, some
// USB adapters).
std::optional<LineChanges> lineChanges(int fd);

class LineWatch {
public:
    // Starts the helper on the serial device fd. `since` are the counts read
    // before the caller last read the lines: a change after that read wakes
    // the poll even when it came before the helper's first wait. Null when
    // no helper can be started (no eventfd or thread).
    static std::unique_ptr<LineWatch> start(int fd, LineChanges since);
    // Stops the helper, wherever it is, and joins it. The device must still
    // be open.
    ~LineWatch();
    LineWatch(const LineWatch&) = delete;
    LineWatch& operator=(const LineWatch&) = delete;

    // Readable when the lines have changed (or the wait returned) since the
    // last take(), or the helper has ended.
    int fd() const { return event_; }
    // True when fd() was signalled since the last call (and clears it).
    bool take();
    // The helper has ended for good: the device cannot be waited on
    // (TIOCMIWAIT or TIOCGICOUNT failed: not supported, or the device hung
    // up; or the wait kept returning without a change). The caller then
    // reads the lines itself.
    bool ended() const { return ended_.load(); }

    // How many times in a row a wait may return without a change before the
    // helper gives up on the device, rather than spin.
    static constexpr int maxEmptyWakes = 8;

private:
    LineWatch(int fd, int event, LineChanges since);
    void run();
    void signal();

    const int device_;
    const int event_;
    const LineChanges since_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> ended_{false};
    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;  // guarded by mutex_
    std::thread thread_;
};

}  // namespace talvex
