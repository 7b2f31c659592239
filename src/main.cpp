// TALVEX: watches a modem's line for calls and pages when one comes in, and
// at two alarm times. Started without arguments; everything is typed on its
// configuration screen.
#include <cstdio>
#include <exception>
#include <memory>

#include "os/linux_platform.h"
#include "watch/program.h"

int main() {
    std::unique_ptr<talvex::LinuxPlatform> platform;
    try {
        platform = talvex::makeLinuxPlatform();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "talvex: %s\n", e.what());
        return 1;
    }
    int status = 1;
    {
        // The program, and with it the serial line, goes before the platform.
        talvex::Program program(*platform);
        try {
            status = program.run();
        } catch (const std::exception& e) {
            platform->restoreTerminal();
            std::fprintf(stderr, "talvex: %s\n", e.what());
            status = 1;
        }
    }
    const int signal = platform->endRequested();
    platform.reset();
    if (signal != 0) talvex::reraiseSignal(signal);
    return status;
}
