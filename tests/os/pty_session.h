// Runs a piece of the program in a child process whose controlling terminal
// is a fresh pseudo-terminal, with the test playing the terminal emulator on
// the master side: it reads what the child draws, types keys, resizes and
// sends signals. Nothing waits on the wall clock; the guards against a hung
// child only turn a hang into a failure.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>

namespace talvex::testing {

class PtySession {
public:
    // Starts body in the child on a rows x cols terminal; the child ends
    // with body's result as exit status. body may write lines for the test
    // to `report` with reportLine().
    PtySession(int rows, int cols, std::function<int()> body);
    ~PtySession();
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    // Reads the child's output until needle appears after what earlier calls
    // matched; false if the child ended (or hung) without writing it.
    bool expect(const std::string& needle);
    // Answers the keyboard-protocol query the platform sends at start, as a
    // terminal with (kitty) or without the kitty keyboard protocol.
    bool answerKeyboardQuery(bool kitty);
    void type(const std::string& bytes);
    void resize(int rows, int cols);
    void signal(int sig);
    // The terminal's settings now (those of the child's side).
    termios settings() const;
    // Its settings as the child began, before its body ran.
    const termios& initialSettings() const { return initial_; }
    int masterFd() const { return master_; }
    // Closes the terminal as a closed window does: the child is hung up.
    void hangUp();

    // Reads to the end of the child's output and reaps it; the wait status.
    int finish();
    const std::string& output() const { return output_; }
    // Everything after the last expect() match.
    std::string rest() const { return output_.substr(seen_); }
    const std::string& report() const { return report_; }

    // In the child: one line to the test.
    static void reportLine(const std::string& line);

private:
    bool readSome(int timeoutMs);

    int master_ = -1;
    int reportRead_ = -1;
    pid_t child_ = -1;
    std::string output_;
    std::size_t seen_ = 0;
    std::string report_;
    termios initial_{};
};

}  // namespace talvex::testing
