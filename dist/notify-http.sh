#!/bin/sh
# TALVEX notify program: each event POSTed to a web address with curl(1),
# its fields as a JSON object ({"event":"call","time":"...","number":"1",
# "caller":"5550147",...}: every TALVEX_ variable, lower-cased without the
# prefix, each value a string) or as a form.
#
#     install -m 755 notify-http.sh /usr/local/bin/talvex-notify
#     NOTIFY_URL=https://hooks.example.org/talvex talvex --notify /usr/local/bin/talvex-notify ...
#
# or "notify = /usr/local/bin/talvex-notify" in the settings file. TALVEX
# passes on its own environment but no TALVEX_ variable of it, so this
# program's settings are named NOTIFY_:
#
#   NOTIFY_URL          where to POST (required)
#   NOTIFY_HTTP_FORMAT  json (the default) or form
#                       (application/x-www-form-urlencoded)
#   NOTIFY_CURL_ARGS    more arguments for curl, split at blanks (for
#                       instance "-H Authorization:Bearer-xyz" or "--cacert
#                       /etc/talvex/ca.pem")
#   NOTIFY_EVENTS       the events to send, separated by blanks (default: all)
#
# curl gives up after 20 seconds, within the 30 that TALVEX gives a run; its
# errors go into the event log, and a failure is logged as notify-status.
set -eu

event=${TALVEX_EVENT:?not run by talvex}
url=${NOTIFY_URL:?set NOTIFY_URL to where the events go}
case " ${NOTIFY_EVENTS:-$event} " in
    *" $event "*) ;;
    *) exit 0 ;;
esac

value=''
# The names of the event's variables: letters, digits and '_' only.
names=$(env | sed -n 's/^\(TALVEX_[A-Z0-9_]*\)=.*/\1/p' | sort -u)

# A JSON string's inside: backslashes and quotes escaped, controls dropped.
json_text() {
    printf '%s' "$1" | tr -d '\000-\037' | sed 's/\\/\\\\/g; s/"/\\"/g'
}

# shellcheck disable=SC2086 # NOTIFY_CURL_ARGS is split at blanks on purpose
set -- -fsS --max-time 20 ${NOTIFY_CURL_ARGS:-}
if [ "${NOTIFY_HTTP_FORMAT:-json}" = form ]; then
    for name in $names; do
        eval "value=\${$name-}"
        key=$(printf '%s' "${name#TALVEX_}" | tr '[:upper:]' '[:lower:]')
        set -- "$@" --data-urlencode "$key=$value"
    done
else
    json='{' sep=''
    for name in $names; do
        eval "value=\${$name-}"
        key=$(printf '%s' "${name#TALVEX_}" | tr '[:upper:]' '[:lower:]')
        json="$json$sep\"$key\":\"$(json_text "$value")\""
        sep=','
    done
    set -- "$@" -H 'Content-Type: application/json' --data-binary "$json}"
fi
curl "$@" -o /dev/null "$url"
