#include "app/state_file.h"
#include "app/status_report.h"
#include "modes/modes.h"
#include "modes/standard_streams.h"
#include "os/linux_clock.h"
#include "os/linux_read_file.h"
#include "os/linux_run_lock.h"
#include "services/clock.h"

namespace talvex {

// Read as any other reader would: a running program is not touched, and
// its file, replaced whole, is always one state or the one before.
int statusMode(const Options& options, bool outputClosed) {
    std::string text, why;
    std::optional<RunState> state;
    if (readRegularFile(options.stateFile, settingsFileMax, text, why))
        state = parseStateText(text, why);
    if (!state) {
        say(options.stateFile + ": " + why);
        return errorStatus;
    }
    StatusContext context;
    context.now = localWallMicros();
    context.today = Clock::dateTextAt(context.now);
    context.utcOffset = utcOffsetAtLocal;
    if (const auto changed = fileChangedAtUtc(options.stateFile))
        context.writtenAt = localMicrosOfUtc(*changed);
    if (const auto holder = runLockHolder(options.stateFile)) {
        StatusContext::Watcher watcher{holder->pid, std::nullopt, holder->alarm1, holder->alarm2};
        if (holder->sinceUtc) watcher.since = localMicrosOfUtc(*holder->sinceUtc);
        context.watcher = watcher;
    }
    const auto lines = statusLines(*state, options.stateFile, context);
    return writeToStandardOutput(options.json ? statusJson(lines) : statusText(lines),
                                 outputClosed);
}

}  // namespace talvex
