#!/usr/bin/env bash
# Ends the session under the Windows tarvel.exe as it counts down under Wine
# against the Linux substitute host, the way Windows does at a log-off and at a
# shutdown: endsession.exe finds tarvel's window and sends it
# WM_QUERYENDSESSION and WM_ENDSESSION, after an end that another program
# cancels. Then Ctrl+C, which Wine makes of SIGINT. Each time tarvel must stop
# cleanly: one line naming the request, the button deleted from every screen
# before it disconnects, status 6. Prints how long each stop took.
#   windows_endsession_test.sh TARVEL_EXE ENDSESSION_EXE TARVEL_HOST
set -euo pipefail
exe=$(realpath "$1")
endsession=$(realpath "$2")
host=$(realpath "$3")
source "$(dirname "$0")/../scripts/lib/host.sh"
work=$(mktemp -d)
HOST_PID=
TARVEL_PID=
trap 'for pid in $TARVEL_PID $HOST_PID; do kill "$pid" 2>/dev/null || true; done; rm -rf "$work"' EXIT
fail() { echo "windows end-session test: $*" >&2; exit 1; }
# Debian's wine64 package keeps its loader out of PATH.
wine=$(command -v wine64 || ls /usr/lib/wine/wine64 2>/dev/null || command -v wine) || fail "Wine is not installed"

# An hour away: only the stop ends the countdown.
event=$(( $(date -u +%s) + 3600 ))

stop_case() {  # log-off | shutdown | Ctrl+C
    local how=$1 run status started helper=0
    run=$work/$(printf '%s' "$how" | tr -c 'a-zA-Z-' _)
    mkdir "$run"
    start_host "$host" "$run/host.out" --exit-on-disconnect --log "$run/packets.log" \
        || fail "$how: the substitute host did not start"
    printf '[connection]\nserver 127.0.0.1\nport %s\n[timer]\ntimer_string Race starts in\nevent_date %s\nevent_time %s\n' \
        "$HOST_PORT" "$(date -u -d "@$event" +%F)" "$(date -u -d "@$event" +%H:%M)" >"$run/config.ini"
    printf '/restart\r\n' >"$run/timeout_commands.txt"
    # timeout hands a SIGINT on to Wine; in the foreground, once: otherwise it
    # sends it to its process group too, and Wine may see a second Ctrl+C.
    (cd "$run" && TZ=UTC exec timeout --foreground 120 "$wine" "$exe" 2>"$run/console.txt") &
    TARVEL_PID=$!
    # The window is made before the countdown starts: the first button says
    # both.
    grep -q -m 1 ' ISP_BTN ' < <(timeout 60 tail -n +1 -f --pid="$TARVEL_PID" "$run/packets.log") \
        || fail "$how: tarvel.exe did not count down: $(cat "$run/console.txt")"
    started=$(date +%s%N)
    if [ "$how" = Ctrl+C ]; then
        kill -INT "$TARVEL_PID"
    else
        "$wine" "$endsession" "$how" >"$run/endsession.txt" 2>&1 || helper=$?
        tr -d '\r' <"$run/endsession.txt"
        [ "$helper" -eq 0 ] || fail "$how: endsession.exe failed; tarvel.exe said: $(cat "$run/console.txt")"
    fi
    status=0
    wait "$TARVEL_PID" || status=$?
    echo "windows end-session test: $how: tarvel.exe ended $(( ($(date +%s%N) - started) / 1000000 )) ms after the request"
    TARVEL_PID=
    # The host ends with its client.
    [ "$status" -eq 6 ] || kill "$HOST_PID" 2>/dev/null || true
    wait "$HOST_PID" || true
    HOST_PID=
    tr -d '\r' <"$run/console.txt" >"$run/console.lf"
    cat "$run/console.lf"
    [ "$status" -eq 6 ] || fail "$how: tarvel.exe ended with status $status, not 6"
    grep -q "^Stopped by $how at [^,]*, before the event step: the event commands were not sent\$" "$run/console.lf" \
        || fail "$how: no line saying that $how stopped tarvel before the event step"
    [ "$(grep -c '^Stopped by' "$run/console.lf")" -eq 1 ] || fail "$how: more than one stop"
    [ "$(grep -c ' ISP_BTN ' "$run/packets.log")" -ge 1 ] || fail "$how: no button"
    tail -n 1 "$run/packets.log" | grep -q ' ISP_BFN ' || fail "$how: the last packet is not IS_BFN"
    grep -q 'client 1: disconnected' "$run/host.out" || fail "$how: the host did not see tarvel disconnect"
    echo "windows end-session test: $how: stopped cleanly, status 6"
}

stop_case log-off
stop_case shutdown
stop_case Ctrl+C
