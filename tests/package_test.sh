#!/usr/bin/env bash
# Builds the .debs, unpacks them into a throw-away root, checks what each holds
# and depends on, runs the maintainer scripts against stand-in commands, runs
# the installed tarvel against the installed substitute host, and checks the
# systemd unit, its timer and the sysusers entry when systemd's tools are
# there, and the packages with lintian when it is installed.
#   package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
HOST_PID=
trap 'if [ -n "$HOST_PID" ]; then kill "$HOST_PID" 2>/dev/null || true; fi; rm -rf "$work"' EXIT
source "$source_dir/scripts/lib/host.sh"

fail() { echo "package test: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/package" >/dev/null) || fail "cpack failed in $build"
deb=$(ls "$work"/package/tarvel_*.deb) || fail "cpack made no tarvel package in $work/package"
host_deb=$(ls "$work"/package/tarvel-host_*.deb) || fail "cpack made no tarvel-host package in $work/package"
debs=$(ls "$work"/package/*.deb | wc -l)
[ "$debs" -eq 2 ] || fail "expected the packages tarvel and tarvel-host, cpack made: $(ls "$work/package"/*.deb)"
root=$work/root
host_root=$work/host-root
dpkg -x "$deb" "$root"
dpkg -x "$host_deb" "$host_root"

# What each package holds, and what it must leave to the other.
for file in usr/bin/tarvel usr/share/man/man1/tarvel.1.gz \
            usr/share/doc/tarvel/config.ini usr/share/doc/tarvel/timeout_commands.txt \
            usr/share/doc/tarvel/examples/night/config.ini usr/share/doc/tarvel/examples/night/race2.txt \
            usr/share/doc/tarvel/README.md usr/share/doc/tarvel/doc/architecture.md \
            usr/share/doc/tarvel/copyright usr/share/doc/tarvel/changelog.gz \
            usr/lib/systemd/system/tarvel@.service usr/lib/systemd/system/tarvel@.timer \
            usr/lib/sysusers.d/tarvel.conf; do
    [ -f "$root/$file" ] || fail "$file is missing from $(basename "$deb")"
done
for file in usr/bin/tarvel-host usr/share/man/man1/tarvel-host.1.gz \
            usr/bin/tarvel-rehearse usr/share/man/man1/tarvel-rehearse.1.gz \
            usr/share/doc/tarvel-host/copyright usr/share/doc/tarvel-host/changelog.gz; do
    [ -f "$host_root/$file" ] || fail "$file is missing from $(basename "$host_deb")"
done
[ ! -e "$root/usr/bin/tarvel-host" ] || fail "$(basename "$deb") carries the substitute host usr/bin/tarvel-host"
[ ! -e "$host_root/usr/bin/tarvel" ] || fail "$(basename "$host_deb") carries usr/bin/tarvel"
# The rehearsal runs the tarvel beside it: the host's package needs tarvel's.
[[ $(dpkg-deb -f "$host_deb" Depends) == *tarvel\ \(=* ]] \
    || fail "$(basename "$host_deb") does not depend on the same version of tarvel: $(dpkg-deb -f "$host_deb" Depends)"
for field in Depends Recommends Suggests Pre-Depends; do
    [[ $(dpkg-deb -f "$deb" "$field") != *tarvel-host* ]] || fail "tarvel's $field names tarvel-host"
done
# The packaged tarvel is stripped: its symbols are those of the build's.
if command -v nm >/dev/null && [ "$(nm -C "$build/timer/tarvel" | grep -c InSimHost)" -gt 0 ]; then
    fail "tarvel carries the substitute host"
fi
for package in "$deb" "$host_deb"; do
    depends=$(dpkg-deb -f "$package" Depends)
    for library in libqt5core5a libqt5network5; do
        [[ $depends == *"$library"* ]] || fail "$(basename "$package"): Depends lacks $library: $depends"
    done
    [ "$(dpkg-deb -f "$package" Section)" = net ] \
        || fail "$(basename "$package") is in section $(dpkg-deb -f "$package" Section), not net"
done
for program in "$root/usr/bin/tarvel" "$host_root/usr/bin/tarvel-host" "$host_root/usr/bin/tarvel-rehearse"; do
    if command -v file >/dev/null; then
        [[ $(file "$program") == *', stripped'* ]] || fail "$program is not stripped: $(file "$program")"
    fi
done

# Manual pages and changelogs: gzip -9n of the sources, byte for byte, so that
# two builds give the same package.
compare_compressed() {
    gzip -9n -c "$1" | cmp -s - "$2" || fail "$2 is not gzip -9n of $1"
}
compare_compressed "$source_dir/doc/tarvel.1" "$root/usr/share/man/man1/tarvel.1.gz"
compare_compressed "$source_dir/doc/tarvel-host.1" "$host_root/usr/share/man/man1/tarvel-host.1.gz"
compare_compressed "$source_dir/doc/tarvel-rehearse.1" "$host_root/usr/share/man/man1/tarvel-rehearse.1.gz"
compare_compressed "$source_dir/packaging/changelog" "$root/usr/share/doc/tarvel/changelog.gz"
compare_compressed "$source_dir/packaging/changelog" "$host_root/usr/share/doc/tarvel-host/changelog.gz"
if command -v man >/dev/null; then
    for page in "$root/usr/share/man/man1/tarvel.1.gz" "$host_root/usr/share/man/man1/tarvel-host.1.gz" \
                "$host_root/usr/share/man/man1/tarvel-rehearse.1.gz"; do
        man --warnings -l "$page" 2>&1 >/dev/null | grep . && fail "$page has formatting warnings"
        man -l "$page" >/dev/null 2>&1 || fail "$page does not format"
    done
fi
# tarvel-host's manual page names every option the program lists.
gzip -dc "$host_root/usr/share/man/man1/tarvel-host.1.gz" >"$work/tarvel-host.1"
for option in $("$host_root/usr/bin/tarvel-host" --help; "$host_root/usr/bin/tarvel-host" --help-tests); do
    [[ $option == --[a-z]* ]] || continue
    option=${option%%[^a-z-]*}
    grep -qF -- "${option//-/\\-}" "$work/tarvel-host.1" \
        || fail "tarvel-host lists the option $option, which its manual page does not describe"
done
# The changelog's latest entry is the version packaged.
version=$(dpkg-deb -f "$deb" Version)
changelog_version=$(gzip -dc "$root/usr/share/doc/tarvel/changelog.gz" | sed -n '1s/^tarvel (\([^)]*\)).*/\1/p')
[ "$changelog_version" = "$version" ] \
    || fail "the changelog's latest entry is version '$changelog_version', the package is $version"
# Machine-readable copyright with the licence of LICENSE.
for copyright in "$root/usr/share/doc/tarvel/copyright" "$host_root/usr/share/doc/tarvel-host/copyright"; do
    [ "$(head -n 1 "$copyright")" = 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ] \
        || fail "$copyright is not in the machine-readable format"
    grep -qx 'Copyright: [0-9-]* tarvel maintainers' "$copyright" || fail "$copyright names no copyright holder"
    grep -qx 'License: Expat' "$copyright" || fail "$copyright does not give the Expat (MIT) licence"
    # The licence's text, after the last License: Expat, with its paragraph
    # marks taken back, is LICENSE's.
    awk '/^License: Expat$/ { text = ""; next } { text = text $0 "\n" } END { printf "%s", text }' "$copyright" \
        | sed -e 's/^ \.$//' -e 's/^ //' >"$work/licence"
    sed -n '/^Permission is hereby granted/,$p' "$source_dir/LICENSE" | cmp -s - "$work/licence" \
        || fail "the licence text in $copyright differs from LICENSE"
done

# The unit: the program this install put there, and what restarts it.
unit=$root/usr/lib/systemd/system/tarvel@.service
for line in 'ExecStart=/usr/bin/tarvel' 'Type=notify' 'DynamicUser=yes' 'User=tarvel-%i' 'SupplementaryGroups=tarvel' \
            'Restart=on-failure' 'RestartSec=10s' 'RestartPreventExitStatus=1 3 4 5 7 8 9 10 11 12 255' \
            'SuccessExitStatus=6' 'StateDirectory=tarvel/%i' 'WorkingDirectory=/etc/tarvel/%i' 'Environment=TARVEL_BOOT_ID=%b' \
            'CapabilityBoundingSet=' 'SystemCallErrorNumber=EPERM' \
            'TemporaryFileSystem=/etc/tarvel:ro' 'BindReadOnlyPaths=/etc/tarvel/%i'; do
    grep -qx "$line" "$unit" || fail "the packaged unit lacks the line $line"
done
# The timer: its schedule comes in each host's drop-in, and no missed night
# is run late.
timer=$root/usr/lib/systemd/system/tarvel@.timer
for line in '[Timer]' 'AccuracySec=1s' 'WantedBy=timers.target'; do
    grep -qxF "$line" "$timer" || fail "the packaged timer lacks the line $line"
done
! grep -E '^(OnCalendar|OnActiveSec|OnBootSec|OnStartupSec|OnUnitActiveSec|OnUnitInactiveSec|Persistent)=' "$timer" \
    || fail "the packaged timer has a schedule of its own, or Persistent="
# An install elsewhere gets a unit that starts the program installed there,
# and the install writes nothing into the build tree but CMake's own manifest.
touch "$work/before-install"
cmake --install "$build" --prefix "$work/local" >/dev/null
grep -qx "ExecStart=$work/local/bin/tarvel" "$work/local/lib/systemd/system/tarvel@.service" \
    || fail "an install into $work/local has a unit that does not start $work/local/bin/tarvel"
cmp -s "$timer" "$work/local/lib/systemd/system/tarvel@.timer" \
    || fail "an install into $work/local has no tarvel@.timer beside the unit, or another one than the package's"
written=$(find "$build" -newer "$work/before-install" -type f ! -name 'install_manifest*.txt' \
               ! -path "$build/Testing/*" | head -n 5)
[ -z "$written" ] || fail "cmake --install wrote into the build tree: $written"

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
start_host "$host_root/usr/bin/tarvel-host" "$work/host.out" --exit-on-disconnect --log "$work/packets.log" \
    || fail "the installed substitute host did not start"
mkdir "$work/run"
sed -e "s/^port .*/port $HOST_PORT/" -e "s/^event_date .*/event_date 2020-01-01/" -e "/^late_limit /d" \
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
    # Without a drop-in the timer has no trigger, and systemd refuses it.
    verdict=$(systemd-analyze verify --man=no --root="$root" 'tarvel@lfs1.timer' 2>&1) \
        && fail "systemd-analyze verify took tarvel@lfs1.timer without a schedule"
    [[ $verdict == *'Timer unit lacks value setting'* ]] \
        || fail "systemd-analyze verify refused tarvel@lfs1.timer for another reason: $verdict"
    mkdir -p "$root/etc/systemd/system/tarvel@lfs1.timer.d"
    printf '[Timer]\nOnCalendar=Sun 19:30 Europe/Helsinki\n' >"$root/etc/systemd/system/tarvel@lfs1.timer.d/override.conf"
    systemd-analyze verify --man=no --root="$root" 'tarvel@lfs1.timer' \
        || fail "systemd-analyze verify refused tarvel@lfs1.timer with the README's drop-in"
    exposure=$(systemd-analyze security --offline=true --root="$root" 'tarvel@lfs1.service' 2>/dev/null \
               | sed -n 's/.*Overall exposure level for tarvel@lfs1.service: \([0-9.]*\).*/\1/p')
    echo "systemd-analyze security: exposure $exposure"
    awk -v e="$exposure" 'BEGIN { exit !(e != "" && e <= 2.0) }' || fail "exposure $exposure is above 2.0"
fi

if command -v lintian >/dev/null; then
    # Run as root it warns that it is; that line says nothing about the packages.
    lintian --fail-on error "$deb" "$host_deb" >"$work/lintian" 2>&1 || status=$?
    grep -v '^running with root privileges' "$work/lintian" || true
    [ "${status:-0}" -eq 0 ] || fail "lintian found errors in $(basename "$deb") or $(basename "$host_deb")"
else
    echo "skipped: lintian is not installed (Debian package lintian; scripts/install-deps test installs it)"
fi
echo "package test passed: $(basename "$deb") $(basename "$host_deb")"
