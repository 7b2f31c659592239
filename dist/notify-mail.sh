#!/bin/sh
# TALVEX notify program: each event mailed with sendmail(8).
#
#     install -m 755 notify-mail.sh /usr/local/bin/talvex-notify
#     talvex --notify /usr/local/bin/talvex-notify ...
#
# or "notify = /usr/local/bin/talvex-notify" in the settings file. TALVEX
# runs it with the event in TALVEX_EVENT, TALVEX_TIME, TALVEX_NUMBER and the
# other TALVEX_ variables of talvex(1), NOTIFY PROGRAM. It passes on its own
# environment but no TALVEX_ variable of it, so this program's settings are
# named NOTIFY_:
#
#   NOTIFY_MAIL_TO    the recipient (default: root)
#   NOTIFY_MAIL_FROM  the sender (default: sendmail's own)
#   NOTIFY_SENDMAIL   the sendmail program (default: /usr/sbin/sendmail)
#   NOTIFY_EVENTS     the events to mail, separated by blanks (default: all;
#                     for instance "call alarm-sent device-lost")
#
# Under the service unit a sendmail that hands the mail to a server over
# SMTP (msmtp's, for one) works once the drop-in lets the unit reach the
# network; a local mail system's (Postfix, Exim) needs privileges the unit
# does not give. What this prints goes into the event log.
set -eu

event=${TALVEX_EVENT:?not run by talvex}
case " ${NOTIFY_EVENTS:-$event} " in
    *" $event "*) ;;
    *) exit 0 ;;
esac

case $event in
    call)
        subject="call ${TALVEX_NUMBER:-}"
        if [ -n "${TALVEX_CALLER:-}" ]; then subject="$subject from $TALVEX_CALLER"; fi
        if [ -n "${TALVEX_NAME:-}" ]; then subject="$subject ($TALVEX_NAME)"; fi
        ;;
    page-begin | page-end | page-cut | page-abandoned | ring-during-page)
        subject="$event for ${TALVEX_FOR:-?} ${TALVEX_NUMBER:-${TALVEX_ALARM:-}}"
        if [ -n "${TALVEX_CALLER:-}" ]; then subject="$subject from $TALVEX_CALLER"; fi
        if [ -n "${TALVEX_NAME:-}" ]; then subject="$subject ($TALVEX_NAME)"; fi
        ;;
    alarm-sent) subject="alarm ${TALVEX_ALARM:-} sent" ;;
    device-lost | device-back) subject="$event ${TALVEX_DEVICE:-}" ;;
    exit) subject="exit, status ${TALVEX_STATUS:-?}" ;;
    *) subject=$event ;;
esac
# A header is one line: no control character of a value may start another.
subject=$(printf '%s' "TALVEX: $subject" | tr -d '\000-\037\177')

{
    printf 'To: %s\n' "${NOTIFY_MAIL_TO:-root}"
    if [ -n "${NOTIFY_MAIL_FROM:-}" ]; then printf 'From: %s\n' "$NOTIFY_MAIL_FROM"; fi
    printf 'Subject: %s\n' "$subject"
    printf 'Content-Type: text/plain; charset=UTF-8\n\n'
    env | grep '^TALVEX_' | sort
} | "${NOTIFY_SENDMAIL:-/usr/sbin/sendmail}" -t -oi
