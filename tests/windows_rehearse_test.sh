#!/usr/bin/env bash
# Rehearses the example night with the Windows zip under Wine, as an admin
# there would: tarvel-rehearse.exe on a copy of examples/night at 30 times the
# wall's speed from two minutes before qualifying, on tarvel's own rehearsal
# clock (there is no faketime on Windows). The night of about fifty minutes
# ends with status 0 and its summary in a few minutes at most, each
# session's result kept beside the rehearsal's record; the real state folder
# holds no record of it.
#   windows_rehearse_test.sh ZIP
set -euo pipefail
zip=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "windows rehearsal test: $*" >&2; exit 1; }
wine=$(command -v wine64 || ls /usr/lib/wine/wine64 2>/dev/null || command -v wine) || fail "Wine is not installed"

(cd "$work" && python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall()' "$zip")
package=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'tarvel-*')
[ -f "$package/tarvel-rehearse.exe" ] || fail "tarvel-rehearse.exe is missing from $(basename "$zip")"
cp -r "$package/examples/night" "$work/night"
status=0
started=$(date +%s)
(cd "$work" && TZ=UTC timeout 600 "$wine" "$package/tarvel-rehearse.exe" night --from "2031-05-17 19:28" --speed 30 \
    </dev/null >"$work/rehearsal.txt" 2>&1) || status=$?
took=$(( $(date +%s) - started ))
grep -v 'button for connection' "$work/rehearsal.txt" | tail -n 25
[ "$status" -eq 0 ] || fail "tarvel-rehearse.exe ended with status $status"
tr -d '\r' <"$work/rehearsal.txt" >"$work/lines.txt"
grep -q '^This is a rehearsal: it connects to the substitute host at 127\.0\.0\.1 port [0-9]*, not to 127\.0\.0\.1 port 29999' \
    "$work/lines.txt" || fail "no line saying that the rehearsal connects to its own host"
grep -q '^The night ends with status 0:$' "$work/lines.txt" || fail "no summary with status 0"
for step in event race1 race2; do
    grep -q "^  $step: at 2031-05-17 .*: done\(, .*\)\?$" "$work/lines.txt" \
        || fail "the summary does not say that $step was done"
    [ -f "$work/night/rehearsal/results/2031-05-17-$step.csv" ] || fail "no result file for $step"
done
[ -f "$work/night/rehearsal/event_step.ini" ] || fail "the rehearsal kept no record in night/rehearsal"
[ ! -e "$work/night/event_step.ini" ] || fail "the rehearsal wrote the real night's record"
echo "windows rehearsal test: the example night at x30 ended with status 0 after $took s (the night's clock: about 50 minutes)"
