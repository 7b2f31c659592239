"""An alarm time already past when watching begins pages at once with the
alarm code, marks the alarm SENT and leaves the Esc notice alone."""

from cases import check, run
from scenario import (ALARM, AWAITING, NOTICE, NOTICE_COL, NOTICE_ROW, STATUS_COL, STATUS_ROW,
                      Config, Session, quiet_alarm, type_configuration)


def alarm_at_midnight_fires_at_once(build):
    later = quiet_alarm(120)
    cfg = Config(alarm1=("00", "00"), alarm2=later, return_delay="00")
    with Session(build) as s:
        type_configuration(s.tmux, cfg)
        s.tmux.wait_at(STATUS_ROW, STATUS_COL, ALARM, 60)
        display = s.sim.wait_event("PAGER DISPLAY: ", 90)
        check(display.text == "PAGER DISPLAY: 9995559876#",
              "the pager shows %r; an alarm sends the alarm code, the return number and the "
              "end code" % display.text)
        screen = s.tmux.wait_at(20, 26, "SENT", 60)
        check(screen.shows(20, 19, "00:00"), "alarm 1 time", screen)
        check(screen.at(21, 26, 4) == "    ", "alarm 2 must not be SENT yet", screen)
        check(screen.shows(NOTICE_ROW, NOTICE_COL, NOTICE), "an alarm leaves the notice alone",
              screen)
        check(not screen.contains("CALLS"), "an alarm is not a call", screen)
        s.tmux.wait_at(STATUS_ROW, STATUS_COL, AWAITING, 10)
        sent = s.sim.commands()
        check(sent == ["ATZ", "ATS0=0 S7=255 V1 E0 Q0", "ATH0", "ATDT5551234;", "ATX1",
                       "ATDT9995559876#;", "ATH0", "ATH0"],
              "commands of the start-up and an alarm page: %r" % sent)
        s.tmux.key("Escape")
        check(s.tmux.exit_status(40) == 0, "exit status after Esc")


if __name__ == "__main__":
    run(alarm_at_midnight_fires_at_once)
