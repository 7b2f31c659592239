// The Linux backend of the platform: the controlling terminal for screen and
// keyboard, serial device nodes for the modem, the VT speaker, the clock and
// the signals that ask the program to end.
//
// main() builds one before anything else and keeps it until the end:
//
//     std::unique_ptr<LinuxPlatform> platform = makeLinuxPlatform();  // throws
//     ... run the program; it unwinds when platform->endRequested() != 0 ...
//     const int signal = platform->endRequested();
//     platform.reset();  // every SerialDevice must be gone before this
//     if (signal != 0) reraiseSignal(signal);
//
// The destructor (or restoreTerminal()) puts the terminal back; fatal
// signals and exit() without unwinding do so too.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "os/linux_clock.h"
#include "os/linux_event_sink.h"
#include "os/linux_notify_program.h"
#include "os/linux_serial.h"
#include "os/linux_service_manager.h"
#include "os/linux_signals.h"
#include "os/linux_terminal.h"
#include "seam/platform.h"
#include "terminal/key_decoder.h"
#include "terminal/render.h"

namespace talvex {

class LinuxPlatform final : public Platform {
public:
    // terminal: the screen and the keyboard are the terminal of standard
    // input and output. none: there are none (--check, which needs no
    // terminal): nothing is shown, no key comes, the speaker is silent, and
    // SIGINT ends the program as SIGTERM does; the rest is as with one.
    enum class Screen { terminal, none };

    // Throws std::runtime_error (with a message for the user) when the
    // screen is the terminal and there is none.
    explicit LinuxPlatform(Screen screen = Screen::terminal);
    ~LinuxPlatform() override;

    // Puts the terminal back as it was, leaving the screen as drawn and the
    // prompt on a fresh line below the frame. Idempotent; later presents
    // are not shown.
    void restoreTerminal();
    // Where logEvent writes from now on (the log file, the journal);
    // without one it writes nothing.
    void setEventLog(std::unique_ptr<EventSink> log) { log_ = std::move(log); }
    // Who runs the notify program at each event logged from now on, its
    // lines going into the event log set before; its children are reaped
    // in wait() and given their grace at the end.
    void setNotifier(std::unique_ptr<NotifyRunner> runner);
    // Ends the notify runs now, as the end does (NotifyRunner::finish), while
    // what their numbers' keeper logs can still be logged.
    void finishNotifier() {
        if (notify_) notify_->finish();
    }
    // Each event is also handed here as it is logged (--test-page says
    // them on standard output).
    void setEcho(std::function<void(const LogEvent&)> echo) { echo_ = std::move(echo); }
    // Run at the end of each wait with the monotonic time: work that rides
    // on the wakeups the program has anyway (a failed save tried again).
    void setWakeupTask(std::function<void(Micros now)> task) { wakeupTask_ = std::move(task); }
    // The modem's device named directly (--device, the settings key): it
    // opens whatever the port, in place of the port's TALVEX_COMn device.
    void setDevice(std::string path) { device_ = std::move(path); }
    // What the exit says of the lines the log lost; empty when none was.
    std::string eventLogLoss() const { return log_ ? log_->lossMessage() : ""; }

    Micros now() override;
    Micros monotonic() override;
    void wait(Micros deadline) override;
    std::optional<KeyPress> takeKey() override;
    void present(const Frame& frame) override;
    void bell() override;
    void startTone(int hertz) override;
    void stopTone() override;
    OpenResult openSerial(int port, int baud) override;
    int endRequested() override;
    void logEvent(const LogEvent& event) override;
    // To the service manager, when NOTIFY_SOCKET names one; every wait that
    // returns is a keep-alive.
    void reportStatus(const std::string& status, bool watching) override;
    // To the service manager: the program has begun to end (STOPPING=1),
    // also said by itself once a signal has asked it to.
    void reportEnding() override;

private:
    // How long a terminal may take to answer the keyboard-protocol query.
    // Every terminal answers at once; only one that ignores the query waits.
    static constexpr int keyboardQueryTimeoutMs = 300;

    void takeSignals();
    void noticeEnd();
    void readKeys(short revents);
    void draw();

    SignalWatch signals_;  // first: handlers are in place before the terminal goes raw
    std::optional<LinuxTerminal> terminal_;  // none without a screen
    KeyDecoder keys_;
    WallStepWatch wallSteps_;
    std::shared_ptr<SerialPollSet> serial_ = std::make_shared<SerialPollSet>();
    RenderOptions render_;
    std::optional<Frame> wanted_;  // the frame the program last presented
    std::optional<Frame> shown_;   // what the terminal shows, when it shows a frame
    int rows_ = Frame::rows;
    int cols_ = Frame::cols;
    int noticeRows_ = 0;  // the size the too-small notice was drawn for
    int noticeCols_ = 0;
    bool endReported_ = false;  // a wait has returned for the request to end
    bool restored_ = false;     // also: there is no terminal
    std::string device_;        // named directly; empty: the port's
    // The lock files of the devices opened or tried, for the end.
    std::set<std::string> lockFiles_;
    std::unique_ptr<EventSink> log_;
    std::function<void(const LogEvent&)> echo_;
    std::function<void(Micros)> wakeupTask_;
    std::unique_ptr<NotifyRunner> notify_;
    std::unique_ptr<ServiceNotifier> manager_ = ServiceNotifier::fromEnvironment();
};

std::unique_ptr<LinuxPlatform> makeLinuxPlatform(
    LinuxPlatform::Screen screen = LinuxPlatform::Screen::terminal);

}  // namespace talvex
