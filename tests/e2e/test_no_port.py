"""A serial device that is not there: the opening fails with error 68 again
and again, Esc still ends the program, and a device that appears later is
taken up without a restart."""

from cases import check, run
from scenario import (AWAITING, MESSAGE_COL, MESSAGE_ROW, STATUS_COL, STATUS_ROW, Config,
                      Session, quiet_alarm, type_configuration)

ERROR_68 = " Error #  68 " + " " * 16
# The opening is tried again once a second: in this long at least two tries
# fail, each of which could have ended the program or left the error line.
RETRIES = 2.5


def missing_device_then_escape(build):
    cfg = Config(alarm1=quiet_alarm(60), alarm2=quiet_alarm(60))
    with Session(build, sim=False) as s:
        type_configuration(s.tmux, cfg)
        screen = s.tmux.wait_at(MESSAGE_ROW, MESSAGE_COL, ERROR_68, 15)
        pid = s.tmux.program_pid()
        screen = s.tmux.hold(lambda sc: sc.shows(MESSAGE_ROW, MESSAGE_COL, ERROR_68)
                             and not sc.contains(AWAITING), RETRIES)
        check(screen is None, "the error should stay on the message line while the opening is "
              "retried, and nothing be watched without a line", screen)
        check(s.tmux.program_pid() == pid, "the program should keep retrying, not end")
        s.tmux.key("Escape")
        status = s.tmux.exit_status(20)
        check(status == 0, "exit status %d after Esc while the port is missing" % status)


def device_appears_later(build):
    cfg = Config(alarm1=quiet_alarm(60), alarm2=quiet_alarm(60))
    with Session(build, sim=False) as s:
        type_configuration(s.tmux, cfg)
        s.tmux.wait_at(MESSAGE_ROW, MESSAGE_COL, ERROR_68, 15)
        s.sim.start()
        s.sim.wait_for(lambda: s.sim.commands()[:2] == ["ATZ", "ATS0=0 S7=255 V1 E0 Q0"], 30,
                       "the reset and set-up commands once the device is there")
        s.tmux.wait_at(STATUS_ROW, STATUS_COL, AWAITING, 30)


if __name__ == "__main__":
    run(missing_device_then_escape, device_appears_later)
