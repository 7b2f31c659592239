// The Linux backend in a real (pseudo-)terminal: raw mode, keys, drawing,
// sizes, and the terminal put back on every way out.
#include "os/linux_platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "os/pty_session.h"
#include "terminal/cp437.h"
#include "terminal/render.h"

namespace talvex {
namespace {

using testing::PtySession;

constexpr Micros minute = 60'000'000;
const std::string restoreText = "\x1b[0m\x1b[?25h";
// Once a frame was drawn, every way out ends with the cursor on the frame's
// bottom border (row 23, column 1) and one line end, so that the shell's
// prompt comes below the frame.
const std::string belowFrame = "\x1b[23;1H\r\n";

Frame frameWith(const std::string& text, int cursorCol = 1) {
    Frame frame;
    for (std::size_t i = 0; i < text.size(); ++i)
        frame.at(1, static_cast<int>(i) + 1).ch = static_cast<std::uint8_t>(text[i]);
    frame.cursorRow = 23;
    frame.cursorCol = cursorCol;
    return frame;
}

// In the child: keys as text, one per line, until 'q'.
void reportKeysUntilQ(LinuxPlatform& platform) {
    for (;;) {
        platform.wait(platform.now() + minute);
        while (auto key = platform.takeKey()) {
            if (key->text == "q") return;
            std::string line;
            for (unsigned char c : key->text) line += std::to_string(c) + ' ';
            PtySession::reportLine(line + "state " + std::to_string(key->state));
        }
    }
}

// The whole first frame, as the platform draws it.
bool expectFrame(PtySession& session, const Frame& frame) {
    return session.expect(renderFrame(nullptr, frame, RenderOptions{}));
}

bool isRaw(const termios& t) {
    return (t.c_lflag & (ICANON | ECHO | ISIG)) == 0 && (t.c_oflag & OPOST) == 0 &&
           (t.c_iflag & (ICRNL | IXON)) == 0;
}

TEST(LinuxPlatform, RunsRawTakesKeysAndPutsTheTerminalBack) {
    PtySession session(25, 80, [] {
        setenv("LC_ALL", "C.UTF-8", 1);
        LinuxPlatform platform;
        platform.present(frameWith("READY", 5));
        reportKeysUntilQ(platform);
        return 0;
    });
    const termios before = session.initialSettings();
    ASSERT_FALSE(isRaw(before));
    ASSERT_TRUE(session.answerKeyboardQuery(true));
    ASSERT_TRUE(session.expect("\x1b[>1u")) << "kitty keys pushed";
    ASSERT_TRUE(expectFrame(session, frameWith("READY", 5)));
    EXPECT_TRUE(isRaw(session.settings()));

    // Ctrl+C and Ctrl+Z are keys, not signals; Esc comes as kitty's CSI 27 u
    // with Caps Lock; F1 the xterm way.
    session.type("a\x03\x1a\x1b[27;65u\x1bOPq");
    const int status = session.finish();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(session.report(), "97 state 0\n3 state 4\n26 state 4\n27 state 64\n0 59 state 0\n");
    // Keyboard mode popped, attributes off, cursor shown, and the prompt
    // below the frame although the cursor stood at column 5.
    EXPECT_EQ(session.rest(), "\x1b[<u" + restoreText + belowFrame);
    const termios after = session.settings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
}

TEST(LinuxPlatform, WithoutKittyKeysNothingIsPushedOrPopped) {
    PtySession session(25, 80, [] {
        LinuxPlatform platform;
        platform.present(frameWith("READY", 1));
        reportKeysUntilQ(platform);
        return 0;
    });
    ASSERT_TRUE(session.answerKeyboardQuery(false));
    ASSERT_TRUE(expectFrame(session, frameWith("READY", 1)));
    session.type("q");
    const int status = session.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(session.rest(), restoreText + belowFrame);
    EXPECT_EQ(session.output().find("\x1b[>1u"), std::string::npos);
}

TEST(LinuxPlatform, APromptAfterTextBelowTheFrameGoesUnderThatText) {
    // An error that ended the program left its message on row 24 and the
    // cursor at the start of row 25: the prompt goes there, not over it.
    for (int col : {1, 7}) {
        PtySession session(25, 80, [col] {
            LinuxPlatform platform;
            Frame frame = frameWith("READY", col);
            frame.cursorRow = 25;
            platform.present(frame);
            return 0;
        });
        ASSERT_TRUE(session.answerKeyboardQuery(false));
        ASSERT_TRUE(session.expect("READY"));
        const int status = session.finish();
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(session.rest().substr(session.rest().find(restoreText)),
                  restoreText + (col == 1 ? "" : "\r\n"))
            << col;
    }
}

TEST(LinuxPlatform, DrawsGlyphsForTheLocale) {
    struct Case {
        const char* locale;
        std::string box;
    } cases[] = {
        {"C.UTF-8", std::string(cp437Utf8(201))},
        {"C", std::string(1, cp437Ascii(201))},
    };
    for (const Case& c : cases) {
        PtySession session(25, 80, [&] {
            setenv("LC_ALL", c.locale, 1);
            LinuxPlatform platform;
            Frame frame = frameWith(" READY");
            frame.at(1, 1).ch = 201;
            platform.present(frame);
            return 0;
        });
        ASSERT_TRUE(session.answerKeyboardQuery(false));
        EXPECT_TRUE(session.expect(c.box + "READY")) << c.locale;
        session.finish();
    }
}

TEST(LinuxPlatform, ShowsANoticeWhileTooSmallAndRedrawsWholeOnResize) {
    PtySession session(24, 80, [] {
        setenv("LC_ALL", "C.UTF-8", 1);
        LinuxPlatform platform;
        platform.present(frameWith("READY"));
        reportKeysUntilQ(platform);
        return 0;
    });
    ASSERT_TRUE(session.answerKeyboardQuery(false));
    ASSERT_TRUE(session.expect(renderTooSmall(24, 80)));
    session.resize(25, 80);
    const Frame frame = frameWith("READY");
    const std::string full = renderFrame(nullptr, frame, RenderOptions{});
    ASSERT_TRUE(session.expect(full)) << "the kept frame, drawn anew once it fits";
    session.resize(30, 100);
    ASSERT_TRUE(session.expect(full)) << "a resize may have scrambled the screen";
    session.resize(20, 60);
    ASSERT_TRUE(session.expect(renderTooSmall(20, 60)));
    session.type("q");
    session.finish();
}

TEST(LinuxPlatform, ResumedAfterAStopFromOutsideItIsRawAgainAndRedraws) {
    PtySession session(25, 80, [] {
        LinuxPlatform platform;
        platform.present(frameWith("READY"));
        reportKeysUntilQ(platform);
        return 0;
    });
    ASSERT_TRUE(session.answerKeyboardQuery(false));
    ASSERT_TRUE(expectFrame(session, frameWith("READY")));
    const termios raw = session.settings();
    session.signal(SIGSTOP);
    // Meanwhile the shell has the terminal and sets it up its own way.
    termios cooked = raw;
    cooked.c_lflag |= ICANON | ECHO | ISIG;
    ASSERT_EQ(tcsetattr(session.masterFd(), TCSANOW, &cooked), 0);
    session.signal(SIGCONT);
    ASSERT_TRUE(expectFrame(session, frameWith("READY")));
    EXPECT_TRUE(isRaw(session.settings()));
    session.type("q");
    const int status = session.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(LinuxPlatform, ARequestToEndWakesTheWaitAndEndsByTheSignalAfterUnwinding) {
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
        PtySession session(25, 80, []() -> int {
            int signal = 0;
            {
                LinuxPlatform platform;
                platform.present(frameWith("READY"));
                while ((signal = platform.endRequested()) == 0)
                    platform.wait(platform.now() + minute);
                PtySession::reportLine("unwound by " + std::to_string(signal));
            }
            reraiseSignal(signal);
        });
        ASSERT_TRUE(session.answerKeyboardQuery(false));
        ASSERT_TRUE(expectFrame(session, frameWith("READY")));
        session.signal(sig);
        const int status = session.finish();
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_EQ(session.report(), "unwound by " + std::to_string(sig) + "\n");
        EXPECT_EQ(session.rest(), restoreText + belowFrame);
        EXPECT_FALSE(isRaw(session.settings()));
    }
}

// A second request while the program ends (two SIGTERMs at once, a stop
// and a hang-up) lets the ending run to its end: the line closed, the lock
// removed, the exit logged, the notify runs given their grace.
TEST(LinuxPlatform, ASecondRequestToEndLetsTheEndingFinish) {
    PtySession session(25, 80, []() -> int {
        int signal = 0;
        {
            LinuxPlatform platform;
            platform.present(frameWith("READY"));
            while ((signal = platform.endRequested()) == 0) platform.wait(platform.now() + minute);
            platform.present(frameWith("ENDING"));
            // The ending's own work, during which the second request comes.
            for (;;) {
                platform.wait(platform.monotonic() + minute);
                if (auto key = platform.takeKey(); key && key->text == "q") break;
            }
            PtySession::reportLine("ended by " + std::to_string(platform.endRequested()));
        }
        reraiseSignal(signal);
    });
    ASSERT_TRUE(session.answerKeyboardQuery(false));
    ASSERT_TRUE(expectFrame(session, frameWith("READY")));
    session.signal(SIGTERM);
    // Two signals sent at once would arrive as one.
    ASSERT_TRUE(session.expect("ENDING"));
    session.signal(SIGHUP);
    session.signal(SIGTERM);
    session.type("q");
    const int status = session.finish();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM) << "ended as the first request asked";
    EXPECT_EQ(session.report(), "ended by " + std::to_string(SIGTERM) + "\n");
    EXPECT_TRUE(session.rest().ends_with(restoreText + belowFrame)) << session.rest();
    EXPECT_FALSE(isRaw(session.settings()));
}

// An ending that does not finish (a program stuck in a loop that never
// unwinds) is cut short once the grace after the second request is over,
// with the terminal put back.
TEST(LinuxPlatform, AnEndingStuckAfterASecondRequestEndsWhenItsGraceIsOver) {
    PtySession session(25, 80, []() -> int {
        SignalWatch signals(1);
        LinuxTerminal terminal(STDIN_FILENO, STDOUT_FILENO);
        terminal.frameShown();
        // The requests are let in only while it sleeps, so that one sent
        // just after READY is not taken before the sleep begins.
        sigset_t requests, others;
        sigemptyset(&requests);
        sigaddset(&requests, SIGTERM);
        sigaddset(&requests, SIGQUIT);
        sigprocmask(SIG_BLOCK, &requests, &others);
        terminal.write("READY");
        bool asked = false;
        for (;;) {
            sigsuspend(&others);
            if (!asked && signals.endSignal() != 0) terminal.write("ASKED");
            asked = asked || signals.endSignal() != 0;
        }
    });
    ASSERT_TRUE(session.expect("READY"));
    session.signal(SIGTERM);
    ASSERT_TRUE(session.expect("ASKED"));
    session.signal(SIGQUIT);
    const auto began = std::chrono::steady_clock::now();
    const int status = session.finish();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(900))
        << "not before the grace";
    EXPECT_TRUE(session.rest().ends_with(restoreText + belowFrame)) << session.rest();
    EXPECT_FALSE(isRaw(session.settings()));
}

// Without a screen (--check): no terminal needed, standard input from
// /dev/null and standard output a pipe; nothing is drawn or asked of a
// terminal there, waits end at their deadline, and SIGINT ends the run.
TEST(LinuxPlatform, WithoutAScreenNeedsNoTerminalAndSigintAsksToEnd) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        int status = 10;
        try {
            LinuxPlatform platform(LinuxPlatform::Screen::none);
            platform.present(frameWith("READY"));
            platform.bell();
            platform.startTone(440);
            const Micros before = platform.monotonic();
            platform.wait(before + 50'000);
            const bool waited = platform.monotonic() - before >= 50'000;
            const bool noKey = !platform.takeKey().has_value();
            raise(SIGINT);
            while (platform.endRequested() == 0) platform.wait(platform.monotonic() + minute);
            status = waited && noKey && platform.endRequested() == SIGINT ? 0 : 11;
        } catch (const std::exception&) {
            status = 12;
        }
        _exit(status);
    }
    close(out[1]);
    std::string written;
    char buffer[256];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0)
        written.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(written, "") << "nothing for a terminal on standard output";
}

TEST(LinuxPlatform, AFatalSignalPutsTheTerminalBackBeforeTheProcessDies) {
    for (int sig : {SIGSEGV, SIGABRT, SIGFPE, SIGBUS, SIGILL}) {
        PtySession session(25, 80, [sig] {
            LinuxPlatform platform;
            platform.present(frameWith("READY"));
            raise(sig);
            return 0;
        });
        ASSERT_TRUE(session.answerKeyboardQuery(false));
        ASSERT_TRUE(expectFrame(session, frameWith("READY")));
        const int status = session.finish();
        ASSERT_TRUE(WIFSIGNALED(status)) << sig << " " << status;
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_EQ(session.rest(), restoreText + belowFrame) << sig;
        EXPECT_FALSE(isRaw(session.settings())) << sig;
    }
}

TEST(LinuxPlatform, ExitWithoutUnwindingStillPutsTheTerminalBack) {
    PtySession session(25, 80, [] {
        static LinuxPlatform* platform = new LinuxPlatform;
        platform->present(frameWith("READY"));
        std::exit(3);
        return 0;
    });
    ASSERT_TRUE(session.answerKeyboardQuery(false));
    ASSERT_TRUE(expectFrame(session, frameWith("READY")));
    const int status = session.finish();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(session.rest(), restoreText + belowFrame);
    EXPECT_FALSE(isRaw(session.settings()));
}

TEST(LinuxPlatform, AClosedTerminalEndsTheProgramByHangUp) {
    PtySession session(25, 80, []() -> int {
        int signal = 0;
        {
            LinuxPlatform platform;
            platform.present(frameWith("READY"));
            while ((signal = platform.endRequested()) == 0) platform.wait(platform.now() + minute);
            platform.present(frameWith("GONE"));  // writes to a hung-up terminal are ignored
        }
        reraiseSignal(signal);
    });
    ASSERT_TRUE(session.answerKeyboardQuery(false));
    ASSERT_TRUE(session.expect("READY"));
    session.hangUp();
    const int status = session.finish();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGHUP);
}

// The far end of the modem's pseudo-terminal closes while the program
// sleeps: the wait returns with the device gone, and later waits sleep
// until something else happens (here a key) instead of spinning on the
// hang-up.
TEST(LinuxPlatform, AModemLineClosedAtTheFarEndIsSeenGoneByTheWaitWithoutSpinning) {
    const int modem = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(modem, 0);
    ASSERT_EQ(grantpt(modem), 0);
    ASSERT_EQ(unlockpt(modem), 0);
    ASSERT_EQ(setenv("TALVEX_COM1", ptsname(modem), 1), 0);
    PtySession session(25, 80, [modem]() -> int {
        close(modem);  // only the test holds the far end
        LinuxPlatform platform;
        platform.present(frameWith("READY"));
        auto line = platform.openSerial(1, 2400).device;
        if (!line) return 2;
        platform.present(frameWith("OPENED"));
        int waits = 0;
        while (!line->gone() && waits < 100) {
            platform.wait(platform.now() + minute);
            ReceivedByte none[4];
            line->receive(none, 4);
            ++waits;
        }
        PtySession::reportLine("gone after " + std::to_string(waits));
        platform.present(frameWith("GONE!!"));
        waits = 0;
        std::optional<KeyPress> key;
        while (!key && waits < 100) {
            platform.wait(platform.now() + minute);
            key = platform.takeKey();
            ++waits;
        }
        PtySession::reportLine("key after " + std::to_string(waits));
        return 0;
    });
    unsetenv("TALVEX_COM1");
    ASSERT_TRUE(session.answerKeyboardQuery(false));
    ASSERT_TRUE(expectFrame(session, frameWith("READY")));
    ASSERT_TRUE(session.expect("OPENED"));
    close(modem);
    ASSERT_TRUE(session.expect("GONE!!"));
    session.type("x");
    const int status = session.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(session.report(), "gone after 1\nkey after 1\n");
}

TEST(LinuxPlatform, RefusesToRunWithoutATerminal) {
    struct sigaction before {};
    sigaction(SIGTERM, nullptr, &before);
    const int savedStdin = dup(STDIN_FILENO);
    const int null = open("/dev/null", O_RDONLY);
    ASSERT_GE(null, 0);
    dup2(null, STDIN_FILENO);
    close(null);
    EXPECT_THROW(LinuxPlatform{}, std::runtime_error);
    dup2(savedStdin, STDIN_FILENO);
    close(savedStdin);
    // The handlers it had put in place are gone again.
    struct sigaction after {};
    sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

}  // namespace
}  // namespace talvex
