// talvex-modem-sim: a Hayes-compatible modem on a pseudo-terminal, for
// trying and testing the call watcher without a telephone line. The line it
// simulates has one pager on it, at --pager-number (5551234): only touch
// tones on a call to that number reach the pager's display.
#include <signal.h>
#include <stdio.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <string>

#include "console.h"
#include "options.h"
#include "simulator.h"
#include "transcript.h"

int main(int argc, char** argv) {
    std::string error;
    bool help = false;
    std::optional<modemsim::Options> options = modemsim::parseOptions(argc, argv, error, help);
    if (help) {
        fputs(modemsim::kHelpText, stdout);
        return 0;
    }
    if (!options) {
        fprintf(stderr, "talvex-modem-sim: %s\n", error.c_str());
        return 2;
    }

    // Signals arrive through a descriptor, so the one poll() sees them too.
    sigset_t handled;
    sigemptyset(&handled);
    for (int s : {SIGUSR1, SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&handled, s);
    sigprocmask(SIG_BLOCK, &handled, nullptr);
    signal(SIGPIPE, SIG_IGN);
    int signalFd = signalfd(-1, &handled, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signalFd < 0) {
        perror("talvex-modem-sim: signalfd");
        return 1;
    }

    modemsim::Transcript transcript(options->transcript);
    if (!transcript.ok()) {
        fprintf(stderr, "talvex-modem-sim: cannot write %s\n", options->transcript.c_str());
        return 1;
    }
    if (!options->pidFile.empty()) {
        if (FILE* f = fopen(options->pidFile.c_str(), "w")) {
            fprintf(f, "%d\n", static_cast<int>(getpid()));
            fclose(f);
        }
    }
    int status;
    {
        modemsim::Console console(!options->quiet && !transcript.toTerminal());
        modemsim::Simulator sim(*options, transcript, console);
        status = sim.run(signalFd);
    }
    if (!options->pidFile.empty()) unlink(options->pidFile.c_str());
    close(signalFd);
    return status;
}
