#!/usr/bin/env bash
# Builds the .deb, unpacks it into a throw-away root, checks what it holds and
# what it depends on, runs the installed tarvel against the installed substitute
# host, and checks the systemd unit when systemd-analyze is there.
#   package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
HOST_PID=
trap 'if [ -n "$HOST_PID" ]; then kill "$HOST_PID" 2>/dev/null || true; fi; rm -rf "$work"' EXIT
source "$(dirname "$0")/../scripts/lib/host.sh"

fail() { echo "package test: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/package" >/dev/null)
deb=$(ls "$work"/package/tarvel_*.deb)
root=$work/root
dpkg -x "$deb" "$root"

for file in usr/bin/tarvel usr/bin/tarvel-host usr/share/man/man1/tarvel.1 \
            usr/share/doc/tarvel/config.ini usr/share/doc/tarvel/timeout_commands.txt \
            usr/lib/systemd/system/tarvel@.service usr/lib/sysusers.d/tarvel.conf; do
    [ -e "$root/$file" ] || fail "$file is missing from the package"
done
# The unit: the program this install put there, and what restarts it.
unit=$root/usr/lib/systemd/system/tarvel@.service
for line in 'ExecStart=/usr/bin/tarvel' 'Type=exec' 'DynamicUser=yes' 'User=tarvel-%i' 'SupplementaryGroups=tarvel' \
            'Restart=on-failure' 'RestartSec=10s' 'RestartPreventExitStatus=1 3 4 5 7 8 9 10 255' \
            'SuccessExitStatus=6' 'StateDirectory=tarvel/%i' 'WorkingDirectory=/etc/tarvel/%i'; do
    grep -qx "$line" "$unit" || fail "the packaged unit lacks the line $line"
done
if command -v nm >/dev/null && nm -C "$root/usr/bin/tarvel" 2>/dev/null | grep -q InSimHost; then
    fail "the installed tarvel carries the substitute host"
fi
# An install elsewhere gets a unit that starts the program installed there,
# and the install writes nothing into the build tree but CMake's own manifest.
touch "$work/before-install"
cmake --install "$build" --prefix "$work/local" >/dev/null
grep -qx "ExecStart=$work/local/bin/tarvel" "$work/local/lib/systemd/system/tarvel@.service" \
    || fail "an install into $work/local has a unit that does not start $work/local/bin/tarvel"
written=$(find "$build" -newer "$work/before-install" -type f ! -name 'install_manifest*.txt' \
               ! -path "$build/Testing/*" | head -n 5)
[ -z "$written" ] || fail "cmake --install wrote into the build tree: $written"
depends=$(dpkg-deb -f "$deb" Depends)
for package in libqt5core5a libqt5network5; do
    [[ $depends == *"$package"* ]] || fail "Depends lacks $package: $depends"
done
man -l "$root/usr/share/man/man1/tarvel.1" >/dev/null 2>&1 || [ ! -x "$(command -v man)" ] \
    || fail "the manual page does not format"

# The maintainer scripts, run against stand-ins that note each call.
stubs=$work/stubs
mkdir "$stubs"
for command in systemd-sysusers groupadd groupdel delgroup deluser getent systemctl; do
    printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n[ "%s" != getent ] || exit "${GETENT_STATUS:-0}"\n' \
        "$command" "$work" "$command" >"$stubs/$command"
    chmod +x "$stubs/$command"
done
dpkg-deb -e "$deb" "$work/control"
run_script() {  # SCRIPT ARGUMENT [PATH]
    : >"$work/calls"
    PATH=${3:-$stubs} /bin/sh "$work/control/$1" "$2" || fail "$1 $2 ended with status $?"
}
run_script postinst configure
grep -qx 'systemd-sysusers tarvel.conf' "$work/calls" \
    || fail "postinst configure did not apply the sysusers entry: $(cat "$work/calls")"
grep -q '^groupadd' "$work/calls" && fail "postinst made the group with groupadd although systemd-sysusers is there"
# Without systemd-sysusers: groupadd, only when the group is missing.
mkdir "$work/no-sysusers"
for command in groupadd getent systemctl; do ln -s "$stubs/$command" "$work/no-sysusers/$command"; done
GETENT_STATUS=2 run_script postinst configure "$work/no-sysusers"
grep -qx 'groupadd --system tarvel' "$work/calls" \
    || fail "postinst without systemd-sysusers did not run groupadd --system tarvel: $(cat "$work/calls")"
GETENT_STATUS=0 run_script postinst configure "$work/no-sysusers"
grep -q '^groupadd' "$work/calls" && fail "postinst ran groupadd although the group tarvel exists"
for argument in remove purge; do
    run_script postrm "$argument"
    grep -E '^(groupdel|delgroup|deluser)' "$work/calls" && fail "postrm $argument deletes the group tarvel"
done

if command -v systemd-sysusers >/dev/null; then
    # The sysusers entry, applied to a root of its own: a system group tarvel.
    sysroot=$work/sysroot
    mkdir -p "$sysroot/etc" "$sysroot/usr/lib/sysusers.d"
    cp "$root/usr/lib/sysusers.d/tarvel.conf" "$sysroot/usr/lib/sysusers.d/"
    echo 'root:x:0:0:root:/root:/bin/sh' >"$sysroot/etc/passwd"
    echo 'root:x:0:' >"$sysroot/etc/group"
    systemd-sysusers --root="$sysroot" tarvel.conf >/dev/null 2>&1 || fail "systemd-sysusers refused tarvel.conf"
    gid=$(sed -n 's/^tarvel:x:\([0-9]*\):.*/\1/p' "$sysroot/etc/group")
    [ -n "$gid" ] && [ "$gid" -gt 0 ] && [ "$gid" -lt 1000 ] \
        || fail "the sysusers entry made no system group tarvel: $(cat "$sysroot/etc/group")"
    ! grep -q '^tarvel:' "$sysroot/etc/passwd" || fail "the sysusers entry made a user tarvel"
fi

# The installed programs, in a folder with the installed example files.
start_host "$root/usr/bin/tarvel-host" "$work/host.out" --exit-on-disconnect --log "$work/packets.log" \
    || fail "the installed substitute host did not start"
mkdir "$work/run"
sed -e "s/^port .*/port $HOST_PORT/" -e "s/^event_date .*/event_date 2020-01-01/" \
    "$root/usr/share/doc/tarvel/config.ini" >"$work/run/config.ini"
cp "$root/usr/share/doc/tarvel/timeout_commands.txt" "$work/run/"
(cd "$work/run" && timeout 20 "$root/usr/bin/tarvel") || fail "the installed tarvel ended with status $?"
wait "$HOST_PID" || true
HOST_PID=
messages=$(grep -c ' ISP_MST ' "$work/packets.log" || true)
[ "$messages" -eq 2 ] || fail "expected the 2 example commands, the host got $messages"

if command -v systemd-analyze >/dev/null; then
    # verify needs the system's own units beside ours.
    mkdir -p "$root/etc/systemd/system"
    cp -r /lib/systemd/system/. "$root/usr/lib/systemd/system/"
    systemd-analyze verify --man=no --root="$root" 'tarvel@lfs1.service' || fail "systemd-analyze verify failed"
    exposure=$(systemd-analyze security --offline=true --root="$root" 'tarvel@lfs1.service' 2>/dev/null \
               | sed -n 's/.*Overall exposure level for tarvel@lfs1.service: \([0-9.]*\).*/\1/p')
    echo "systemd-analyze security: exposure $exposure"
    awk -v e="$exposure" 'BEGIN { exit !(e != "" && e <= 2.0) }' || fail "exposure $exposure is above 2.0"
fi
echo "package test passed: $(basename "$deb")"
