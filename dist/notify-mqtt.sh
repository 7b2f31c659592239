#!/bin/sh
# TALVEX notify program: each event published to an MQTT broker with
# mosquitto_pub(1), on the topic talvex/EVENT (talvex/call, talvex/page-end,
# ...), its fields as a JSON object ({"event":"call","time":"...",
# "number":"1","caller":"5550147",...}: every TALVEX_ variable, lower-cased
# without the prefix, each value a string).
#
#     install -m 755 notify-mqtt.sh /usr/local/bin/talvex-notify
#     NOTIFY_MQTT_HOST=broker.lan talvex --notify /usr/local/bin/talvex-notify ...
#
# or "notify = /usr/local/bin/talvex-notify" in the settings file. TALVEX
# passes on its own environment but no TALVEX_ variable of it, so this
# program's settings are named NOTIFY_:
#
#   NOTIFY_MQTT_HOST   the broker (default: localhost)
#   NOTIFY_MQTT_PORT   its port (default: 1883)
#   NOTIFY_MQTT_TOPIC  the topic's first part (default: talvex)
#   NOTIFY_MQTT_ARGS   more arguments for mosquitto_pub, split at blanks
#                      (for instance "-u talvex -P secret" or "--cafile
#                      /etc/talvex/ca.pem -p 8883")
#   NOTIFY_EVENTS      the events to publish, separated by blanks (default:
#                      all)
#
# Messages go with QoS 1; mosquitto_pub's errors go into the event log.
set -eu

event=${TALVEX_EVENT:?not run by talvex}
case " ${NOTIFY_EVENTS:-$event} " in
    *" $event "*) ;;
    *) exit 0 ;;
esac

value=''
names=$(env | sed -n 's/^\(TALVEX_[A-Z0-9_]*\)=.*/\1/p' | sort -u)

json_text() {
    printf '%s' "$1" | tr -d '\000-\037' | sed 's/\\/\\\\/g; s/"/\\"/g'
}

json='{' sep=''
for name in $names; do
    eval "value=\${$name-}"
    key=$(printf '%s' "${name#TALVEX_}" | tr '[:upper:]' '[:lower:]')
    json="$json$sep\"$key\":\"$(json_text "$value")\""
    sep=','
done

# shellcheck disable=SC2086 # NOTIFY_MQTT_ARGS is split at blanks on purpose
exec mosquitto_pub -h "${NOTIFY_MQTT_HOST:-localhost}" -p "${NOTIFY_MQTT_PORT:-1883}" \
    -q 1 -t "${NOTIFY_MQTT_TOPIC:-talvex}/$event" -m "$json}" ${NOTIFY_MQTT_ARGS:-}
