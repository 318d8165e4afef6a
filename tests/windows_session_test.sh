#!/usr/bin/env bash
# Runs the Windows tarvel.exe under Wine against the Linux substitute host: the
# handshake, the countdown buttons, keep-alives answered, the commands sent
# once and confirmed, status 0; then a refused connection, status 2. The event
# is the next whole minute at least ten seconds ahead, so this takes up to 70 s.
#   windows_session_test.sh TARVEL_EXE TARVEL_HOST
set -euo pipefail
exe=$(realpath "$1")
host=$(realpath "$2")
source "$(dirname "$0")/../scripts/lib/host.sh"
work=$(mktemp -d)
HOST_PID=
trap 'if [ -n "$HOST_PID" ]; then kill "$HOST_PID" 2>/dev/null || true; fi; rm -rf "$work"' EXIT
fail() { echo "windows session test: $*" >&2; exit 1; }
# Debian's wine64 package keeps its loader out of PATH.
wine=$(command -v wine64 || ls /usr/lib/wine/wine64 2>/dev/null || command -v wine) || fail "Wine is not installed"

event=$(( ($(date -u +%s) + 10 + 59) / 60 * 60 ))
start_host "$host" "$work/host.out" --exit-on-disconnect --keepalive 1 --log "$work/packets.log" \
    || fail "the substitute host did not start"
mkdir "$work/run"
printf '[connection]\nserver 127.0.0.1\nport %s\n[timer]\ntimer_string Race starts in\nevent_date %s\nevent_time %s\n' \
    "$HOST_PORT" "$(date -u -d "@$event" +%F)" "$(date -u -d "@$event" +%H:%M)" >"$work/run/config.ini"
printf '/msg Good luck\r\n/restart\r\n' >"$work/run/timeout_commands.txt"
echo "tarvel.exe counts down to $(date -u -d "@$event" +%T) UTC"
status=0
(cd "$work/run" && TZ=UTC timeout 150 "$wine" "$exe" 2>"$work/console.txt") || status=$?
# The host ends with its client; after a failure it may never have had one.
[ "$status" -eq 0 ] || kill "$HOST_PID" 2>/dev/null || true
wait "$HOST_PID" || true
HOST_PID=
cat "$work/console.txt"
[ "$status" -eq 0 ] || fail "tarvel.exe ended with status $status"
grep -q '^LFS confirmed the event commands' "$work/console.txt" || fail "no confirmation line"
count() { grep -c " $1 " "$work/packets.log" || true; }
[ "$(count ISP_ISI)" -eq 1 ] || fail "expected one IS_ISI"
[ "$(count ISP_BTN)" -ge 5 ] || fail "expected the countdown buttons, got $(count ISP_BTN)"
[ "$(count ISP_MST)" -eq 2 ] || fail "expected the 2 commands once each, got $(count ISP_MST)"
[ "$(count TINY_NONE)" -ge 3 ] || fail "expected keep-alives answered, got $(count TINY_NONE)"
grep -q ' ISP_MST 440d00002f6d736720476f6f64206c75636b00' "$work/packets.log" || fail "the first command is not /msg Good luck"
echo "windows session test: countdown, keep-alives, commands and confirmation: status 0"

# Nothing listens on the host's port any more.
mkdir "$work/refused"
sed "s/^port .*/port $HOST_PORT/" "$work/run/config.ini" >"$work/refused/config.ini"
status=0
(cd "$work/refused" && TZ=UTC timeout 60 "$wine" "$exe" 2>"$work/refused.txt") || status=$?
cat "$work/refused.txt"
[ "$status" -eq 2 ] || fail "a refused connection ended with status $status, not 2"
grep -q '^ERROR:  QAbstractSocket::ConnectionRefusedError' "$work/refused.txt" || fail "no refusal line"
grep -q '^The event commands were not sent' "$work/refused.txt" || fail "no line saying the commands were not sent"
echo "windows session test: refused connection: status 2"
