// The Esc key trap and the periodic trap (raising, switching, delivery at
// check points, nesting) and the error trap with its retried steps.
#include <functional>
#include <string>
#include <vector>

#include "services/clock.h"
#include "services_fixture.h"

namespace talvex {
namespace {

using sim::seconds;
using test::ServicesTest;

// One second of periodic interval: 18 ticks.
const Micros kOneSecondPeriod = static_cast<Micros>(18 * kTickMicros) + 1;

// Handlers append to log, so one comparison checks both which of them ran and in what order.
struct TrapsTest : ServicesTest {
    std::vector<std::string> log;

    // Takes Esc with no shift, lock or modifier. The handler comes last, and an Esc taken before
    // it is set is kept for it.
    void armEsc(Traps::Handler h) {
        rt.traps.defineKeyTrap(0, 1);
        rt.traps.keyTrapOn();
        rt.traps.setKeyTrapHandler(std::move(h));
    }
    // Setting the interval restarts the count, so the first event comes a full interval after this
    // call, however long the trap was on before.
    void armPeriodic(long secondsInterval, Traps::Handler h) {
        rt.periodicTrapOn();
        rt.setPeriodicTrap(secondsInterval, std::move(h));
    }
    // The name is copied into the handler, but log is reached through this, so the handler must
    // not outlive the fixture.
    Traps::Handler logs(std::string what) {
        return [this, what] { log.push_back(what); };
    }
};

TEST_F(TrapsTest, QueuedEventsAreDeliveredOldestFirstOnePerCheckPoint) {
    armEsc(logs("esc"));
    armPeriodic(1, logs("periodic"));
    pass(kOneSecondPeriod);  // periodic raised first
    press(sim::escKey());
    EXPECT_TRUE(log.empty());  // raising only queues
    rt.checkPoint();
    EXPECT_EQ(log, (std::vector<std::string>{"periodic"}));
    rt.checkPoint();
    EXPECT_EQ(log, (std::vector<std::string>{"periodic", "esc"}));
    // Both events are used up, so a further check point has nothing to deliver.
    rt.checkPoint();
    EXPECT_EQ(log.size(), 2u);

    // The other order.
    log.clear();
    press(sim::escKey());
    pass(kOneSecondPeriod);
    rt.checkPoint();
    rt.checkPoint();
    EXPECT_EQ(log, (std::vector<std::string>{"esc", "periodic"}));
}

TEST_F(TrapsTest, TwoRaisesBeforeDeliveryGiveOneEvent) {
    armEsc(logs("esc"));
    press(sim::escKey());
    // A trap remembers that it was raised, not how often, so this second press adds nothing to the
    // first.
    press(sim::escKey());
    rt.checkPoint();
    rt.checkPoint();
    EXPECT_EQ(log, (std::vector<std::string>{"esc"}));
}

TEST_F(TrapsTest, HandlersNestForOtherTrapsOnlyAndTheirOwnEventWaits) {
    int escRuns = 0;
    armPeriodic(1, logs("periodic"));
    // The handler raises both traps while it runs. Only the periodic one may interrupt it; a
    // second Esc run inside the first would show in log between "esc 1 begins" and "esc 1 ends".
    armEsc([&] {
        int run = ++escRuns;
        log.push_back("esc " + std::to_string(run) + " begins");
        EXPECT_EQ(rt.traps.keyTrap().state, Traps::State::busy);
        if (run == 1) {
            press(sim::escKey());    // own trap: only pending
            pass(kOneSecondPeriod);  // the other trap: queued
            rt.checkPoint();         // delivers the periodic event
            rt.checkPoint();         // nothing: the Esc waits
        }
        log.push_back("esc " + std::to_string(run) + " ends");
    });
    // Makes the period start here, so that it ends inside the handler's own pass and not before
    // the Esc is delivered.
    rt.traps.periodicTrapOff();
    rt.periodicTrapOn();  // count restarted, no event yet
    press(sim::escKey());
    rt.checkPoint();
    EXPECT_EQ(log, (std::vector<std::string>{"esc 1 begins", "periodic", "esc 1 ends"}));
    // The end of the handler turns busy back into on. The waiting Esc is not run at that moment
    // but at the next check point.
    EXPECT_EQ(rt.traps.keyTrap().state, Traps::State::on);
    rt.checkPoint();
    EXPECT_EQ(log.back(), "esc 2 ends");
    EXPECT_EQ(escRuns, 2);
    rt.checkPoint();
    EXPECT_EQ(escRuns, 2);
}

TEST_F(TrapsTest, SwitchingOffDropsAnEventNotYetDelivered) {
    armEsc(logs("esc"));
    armPeriodic(1, logs("periodic"));
    press(sim::escKey());
    pass(kOneSecondPeriod);
    ASSERT_TRUE(rt.traps.eventQueued());
    // Switching off discards the event itself, not just its delivery: switching on again below
    // brings nothing back.
    rt.traps.keyTrapOff();
    rt.traps.periodicTrapOff();
    EXPECT_FALSE(rt.traps.eventQueued());
    rt.traps.keyTrapOn();
    rt.periodicTrapOn();
    rt.checkPoint();
    EXPECT_TRUE(log.empty());

    // While off, Esc goes to the type-ahead.
    rt.traps.keyTrapOff();
    press(sim::escKey());
    rt.checkPoint();
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(rt.console.readKeyNoWait(), "\x1b");
}

TEST_F(TrapsTest, HandlerSwitchingItsTrapOffLeavesItsPendingEventUndelivered) {
    int runs = 0;
    armEsc([&] {
        ++runs;
        press(sim::escKey());  // pending while busy
        // This drops the Esc that became pending two lines up, so switching the trap on later
        // finds nothing to deliver.
        rt.traps.keyTrapOff();
    });
    press(sim::escKey());
    rt.checkPoint();
    rt.traps.keyTrapOn();
    rt.checkPoint();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(rt.traps.eventQueued());
}

TEST_F(TrapsTest, PeriodicEventComes273TicksAfterTheIntervalIsSetAndThenEvery273) {
    std::vector<Micros> fired;
    rt.periodicTrapOn();
    pass(seconds(5));  // the count restarts when the interval is set
    Micros t0 = m.now();
    // 15 s make 15 * 18.2 = 273 ticks. Were the count still running from periodicTrapOn, the first
    // event would come about 9.99 s after t0 instead of 14.99 s.
    rt.setPeriodicTrap(15, [&] { fired.push_back(m.now()); });
    // 46 s hold three events, the last at about 44.98 s, but not a fourth at about 59.98 s.
    Micros end = t0 + seconds(46);
    while (m.now() < end) {
        // Sleeping only takes events in; the check point runs the handler. sleepUntil has to
        // return when the event is raised, or the handler would run too late for the 1 ms
        // tolerance.
        rt.checkPoint();
        rt.sleepUntil(end);
    }
    ASSERT_EQ(fired.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        // 273 ticks are 14.99466 s.
        double expected = (k + 1) * 14'994'660.0;
        EXPECT_NEAR(static_cast<double>(fired[k] - t0), expected, 1000.0);
    }
}

TEST_F(TrapsTest, PeriodicCountStopsWhileOffAndStartsAfreshWhenSwitchedOn) {
    std::vector<Micros> fired;
    armPeriodic(15, [&] { fired.push_back(m.now()); });
    pass(seconds(10));
    rt.traps.periodicTrapOff();
    // Had the count merely paused, with 10 s already used, the event would come about 4.99 s after
    // the trap is switched on again. A full 14.99 s shows a fresh start.
    pass(seconds(20));
    Micros on = m.now();
    rt.periodicTrapOn();
    Micros end = on + seconds(16);
    while (m.now() < end) {
        rt.checkPoint();
        rt.sleepUntil(end);
    }
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_NEAR(static_cast<double>(fired[0] - on), 14'994'660.0, 1000.0);
}

TEST_F(TrapsTest, PeriodicIntervalOutsideOneSecondToADayIsError5) {
    // The values just outside the range at both ends, and a negative one; the two accepted calls
    // below are the limits themselves.
    for (long n : {0L, -1L, 86401L}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(test::errorOf([&] { rt.setPeriodicTrap(n, [] {}); }), errIllegalFunctionCall);
    }
    // An interval can be set while the trap is off, as it is here.
    EXPECT_EQ(test::errorOf([&] { rt.setPeriodicTrap(86400, [] {}); }), 0);
    EXPECT_EQ(test::errorOf([&] { rt.setPeriodicTrap(1, [] {}); }), 0);
}

TEST_F(TrapsTest, EscWithAnyShiftLockOrModifierReachesTheTypeAhead) {
    armEsc(logs("esc"));
    struct Case {
        const char* name;
        std::uint8_t state;
    };
    const Case cases[] = {
        {"Caps Lock", keyCapsLock},
        {"Num Lock", keyNumLock},
        {"Shift", keyLeftShift | keyRightShift},
        {"Ctrl", keyCtrl},
        {"Alt", keyAlt},
    };
    // Each key is read back before the next case, so the type-ahead holds just the key under test.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        press(sim::escKey(c.state));
        rt.checkPoint();
        EXPECT_TRUE(log.empty());
        // The character is the same as for a plain Esc; only the shift state decides whether the
        // trap takes the key.
        EXPECT_EQ(rt.console.readKeyNoWait(), "\x1b");
    }
    // A plain Esc is taken and never read.
    press(sim::escKey());
    rt.checkPoint();
    EXPECT_EQ(log, (std::vector<std::string>{"esc"}));
    EXPECT_EQ(rt.console.readKeyNoWait(), "");
    // Other keys pass.
    press(sim::key('q'));
    rt.checkPoint();
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(rt.console.readKeyNoWait(), "q");
}

TEST_F(TrapsTest, TheDefinedKeyIsTheOneTaken) {
    rt.traps.defineKeyTrap(0, 59);
    rt.traps.keyTrapOn();
    rt.traps.setKeyTrapHandler(logs("F1"));
    // Defining another key frees Esc: it stays in the type-ahead although the trap is on.
    press(sim::escKey());
    press(sim::extendedKey(59));
    rt.checkPoint();
    EXPECT_EQ(log, (std::vector<std::string>{"F1"}));
    // F1 arrived second but was taken by the trap, so Esc is the only key left to read.
    EXPECT_EQ(rt.console.readKeyNoWait(), "\x1b");
    EXPECT_EQ(rt.console.readKeyNoWait(), "");
}

TEST_F(TrapsTest, KeyTakenBeforeTheHandlerIsSetIsDeliveredOnceItIs) {
    rt.traps.defineKeyTrap(0, 1);
    rt.traps.keyTrapOn();
    press(sim::escKey());
    // With no handler to run, the check point must leave the event pending and not use it up.
    rt.checkPoint();
    EXPECT_EQ(rt.console.readKeyNoWait(), "");  // taken all the same
    EXPECT_TRUE(rt.traps.keyTrap().pending);
    rt.traps.setKeyTrapHandler(logs("esc"));
    // Setting the handler is enough to make the pending event deliverable; no new key press is
    // needed.
    EXPECT_TRUE(rt.traps.eventQueued());
    rt.checkPoint();
    EXPECT_EQ(log, (std::vector<std::string>{"esc"}));
}

TEST_F(TrapsTest, FailedStepRunsAgainAfterTheErrorHandler) {
    int attempts = 0;
    std::vector<int> seen;
    // Each failed attempt runs this handler once, so seen lists the errors in order: 24 from
    // attempt 1, 62 from attempt 2. Attempt 3 succeeds.
    rt.traps.setErrorTrap([&] {
        seen.push_back(rt.traps.currentErrorNumber());
        EXPECT_TRUE(rt.traps.errorHandlerRunning());
        if (seen.size() == 1) Traps::retryFailedStep();
        // The second time the handler just returns; that retries as well.
    });
    // The step hands on the value of the attempt that succeeded, here 42.
    int result = rt.step("read reply", [&] {
        ++attempts;
        if (attempts == 1) throw DeviceError{errDeviceTimeout};
        if (attempts == 2) throw DeviceError{errInputPastEnd};
        return 42;
    });
    EXPECT_EQ(result, 42);
    EXPECT_EQ(attempts, 3);
    EXPECT_EQ(seen, (std::vector<int>{24, 62}));
    // The error number lasts only while an error is being handled; after the successful retry it
    // is 0 again.
    EXPECT_EQ(rt.traps.currentErrorNumber(), 0);
    EXPECT_FALSE(rt.traps.errorHandlerRunning());
}

TEST_F(TrapsTest, EventsRaisedDuringTheErrorHandlerWaitForTheRetry) {
    armEsc(logs("esc"));
    armPeriodic(1, logs("periodic"));
    rt.traps.setErrorTrap([&] {
        log.push_back("handler");
        // One period raises one event; the half-second wait further down is too short for a
        // second.
        pass(kOneSecondPeriod);  // periodic raised
        press(sim::escKey());    // then Esc
        // Check points inside the handler deliver nothing.
        rt.waitElapsed(rt.clock.secondsSinceMidnight(), 0.5f);
        rt.checkPoint();
        Traps::retryFailedStep();
    });
    int attempts = 0;
    // Nothing is queued when the step begins, so the first attempt runs at once.
    rt.step("write byte", [&] {
        log.push_back("attempt " + std::to_string(++attempts));
        if (attempts == 1) throw DeviceError{errDeviceTimeout};
    });
    // The check point before the retried step delivers the oldest event;
    // the next one waits for the next check point.
    EXPECT_EQ(log, (std::vector<std::string>{"attempt 1", "handler", "periodic", "attempt 2"}));
    rt.checkPoint();
    EXPECT_EQ(log.back(), "esc");
}

// An error inside the error handler ends the program with that error,
// named where it arose: at the handler's own step, or, for a service that
// fails in the handler outside any step of its own, at the step the
// handler was retrying.
TEST_F(TrapsTest, ErrorInsideTheHandlerEndsTheProgramNamingWhereItArose) {
    struct Case {
        const char* what;
        std::function<void()> before;  // the machine as the case needs it
        std::function<void()> fail;    // in the handler
        const char* where;
    };
    const Case cases[] = {
        {"in a step of its own", [] {},
         [&] { rt.step("send reset command", [] { throw DeviceError{errDeviceTimeout}; }); },
         "send reset command"},
        {"a service failing directly",
         [&] {
             rt.serial.openSerialLine("COM1:2400,N,8,1,ASC");
             m.modem(1).cts = false;
         },
         [&] { rt.serial.serialWrite("A"); },  // times out: not inside a step of its own
         "read reply"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        rt.traps.setErrorTrap([&] {
            c.fail();
            Traps::retryFailedStep();
        });
        int attempts = 0;
        try {
            rt.step("read reply", [&] {
                ++attempts;
                throw DeviceError{errDeviceIO};
            });
            ADD_FAILURE() << "no FatalError";
        } catch (const FatalError& e) {
            EXPECT_EQ(e.number, errDeviceTimeout);
            EXPECT_EQ(e.where, c.where);
        }
        EXPECT_EQ(attempts, 1);
        EXPECT_FALSE(rt.traps.errorHandlerRunning());
    }
}

TEST_F(TrapsTest, ErrorWithNoHandlerEndsTheProgram) {
    int attempts = 0;
    try {
        // With no error trap set, the first DeviceError becomes a FatalError straight away, and
        // the action is not tried again.
        rt.step("open line", [&] {
            ++attempts;
            throw DeviceError{errBadFileName};
        });
        ADD_FAILURE() << "no FatalError";
    } catch (const FatalError& e) {
        EXPECT_EQ(e.number, errBadFileName);
        EXPECT_EQ(e.where, "open line");
        EXPECT_EQ(errorMessage(e.number), "Bad file name");
    }
    EXPECT_EQ(attempts, 1);
}

TEST_F(TrapsTest, StepPassesACheckPointBeforeItsAction) {
    armEsc(logs("esc"));
    press(sim::escKey());
    // The Esc is already queued, so its handler runs inside this call, ahead of the action.
    rt.step("show clock", [&] { log.push_back("action"); });
    EXPECT_EQ(log, (std::vector<std::string>{"esc", "action"}));
}

TEST_F(TrapsTest, NoEventIsDeliveredOnceTheProgramEnds) {
    armEsc(logs("esc"));
    press(sim::escKey());
    // endProgram leaves by throwing. The Esc queued before it stays undelivered, even at a check
    // point passed afterwards.
    EXPECT_THROW(rt.endProgram(), ProgramEnd);
    rt.checkPoint();
    EXPECT_TRUE(log.empty());
}

TEST(ErrorMessages, Table) {
    struct Case {
        int number;
        const char* message;
    };
    const Case cases[] = {
        {5, "Illegal function call"},   {6, "Overflow"},
        {7, "Out of memory"},           {24, "Device timeout"},
        {55, "File already open"},      {57, "Device I/O error"},
        {62, "Input past end of file"}, {64, "Bad file name"},
        {68, "Device unavailable"},     {69, "Communication-buffer overflow"},
    };
    // The number is appended so that a failure names its row. The comparison is by text only
    // because errorMessage gives a string type; two char pointers would be compared as addresses.
    for (const Case& c : cases) EXPECT_EQ(errorMessage(c.number), c.message) << c.number;
}

}  // namespace
}  // namespace talvex
