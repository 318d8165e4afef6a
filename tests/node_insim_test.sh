#!/usr/bin/env bash
# Our InSim wire read by node-insim, an InSim library written by others: its
# 4.x line speaks InSim 9 and its 6.x line InSim 10. For each, node-insim plays
# the LFS host for the real tarvel and decodes all it sends, and node-insim's
# client talks to tarvel-host and decodes its answers. The two versions come
# from the npm registry into the build folder, pinned by node_insim/'s lock.
#
#   node_insim_test.sh BUILD_DIR TARVEL TARVEL_HOST LIBFAKETIME
#
# Exits 77 (skipped), with one line saying why, when node or npm is missing
# or the registry cannot be reached for packages not yet installed.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1/node_insim
tarvel=$2
tarvel_host=$3
libfaketime=$4
source "$here/../scripts/lib/host.sh"

skip() { echo "skipped: $*"; exit 77; }
fail() { echo "node-insim test: $*" >&2; exit 1; }

command -v node >/dev/null || skip "node is not installed (Debian package nodejs)"
command -v npm >/dev/null || skip "npm is not installed (Debian package npm)"
node_major=$(node -p 'process.versions.node.split(".")[0]')
[ "$node_major" -ge 18 ] || skip "node $(node --version) is older than 18, which the wire script needs"

# The packages are installed again only when the lock changed since the last
# install, so a build folder that has them runs without the registry.
mkdir -p "$build"
if ! cmp -s "$here/node_insim/package-lock.json" "$build/installed-lock.json" || [ ! -d "$build/node_modules" ]; then
    npm ping --fetch-timeout=15000 --fetch-retries=1 >/dev/null 2>&1 \
        || skip "the npm registry cannot be reached, and node-insim is not installed in $build"
    cp "$here/node_insim/package.json" "$here/node_insim/package-lock.json" "$build/"
    rm -f "$build/installed-lock.json"
    npm_output=$(cd "$build" && npm ci --ignore-scripts --no-audit --no-fund 2>&1) \
        || fail "npm ci in $build failed: $npm_output"
    cp "$here/node_insim/package-lock.json" "$build/installed-lock.json"
fi

scratch=$(mktemp -d)
HOST_PID=
cleanup() {
    [ -n "$HOST_PID" ] && kill "$HOST_PID" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT

failed=0
wire() { node "$here/node_insim/wire.mjs" "$@" --modules "$build" || failed=1; }
host_fails() {  # WHAT: a check of what tarvel-host read failed
    echo "FAIL ($lib, InSim $version, tarvel-host reading node-insim): $1"
    host_failed=1
    failed=1
}
said() {  # TEXT: a line of the host's output holds it
    grep -qF -- "$1" "$host/output" || host_fails "no line \"$1\" in its output: $(cat "$host/output")"
}

for version in 9 10; do
    case $version in
        9) lib=node-insim-4 ;;
        10) lib=node-insim-6 ;;
    esac

    # tarvel to node-insim: the script writes tarvel's folder and runs it.
    work=$scratch/tarvel-$version
    mkdir "$work"
    wire lfs --lib "$lib" --version "$version" --tarvel "$tarvel" --libfaketime "$libfaketime" --work "$work"

    # node-insim to tarvel-host, with two people on the host and a keep-alive
    # a second so that one comes within the run.
    host=$scratch/host-$version
    mkdir "$host"
    echo s3cret >"$host/password"
    if ! start_host "$tarvel_host" "$host/output" --password-file "$host/password" --log "$host/packets" \
            --exit-on-disconnect --keepalive 1 --admin Anna --guest Bob --load 0 </dev/null; then
        fail "tarvel-host did not start: $(cat "$host/output")"
    fi
    host_failed=0
    wire host --lib "$lib" --version "$version" --port "$HOST_PORT" --password s3cret
    # The host ends with its client; should it not, it is stopped after 20 s.
    # The timer is killed outright, so that nothing of this shell's clean-up
    # can run in it before it becomes sleep.
    sleep 20 &
    timer=$!
    ended=
    wait -n -p ended "$HOST_PID" "$timer"
    host_status=$?
    if [ "$ended" = "$timer" ]; then
        kill "$HOST_PID"
        wait "$HOST_PID"
        host_fails "it did not end within 20 s of its client's disconnecting"
    else
        kill -KILL "$timer"
        wait "$timer" 2>/dev/null
    fi
    HOST_PID=

    # What the host made of node-insim's packets.
    [ "$host_status" -eq 0 ] || host_fails "it ended with status $host_status"
    said "IS_ISI from \"node-insim\", InSim $version"
    said "keep-alive answered"
    said "button for connection 255, click id 7, at 10,40 size 30x8: node-insim $version"
    said "command: /restart"
    said "closing the connection, as the client asked"
    # The log holds packets with Size in bytes; byte 8 of IS_ISI is the version.
    isi=$(awk '$2 == "ISP_ISI" { print $3; exit }' "$host/packets")
    [ "${isi:0:2}" = 2c ] && [ "${isi:16:2}" = "$(printf %02x "$version")" ] \
        || host_fails "it logged IS_ISI as \"$isi\", not 44 bytes with version $version at byte 8"
    [ "$host_failed" -eq 1 ] \
        || echo "ok ($lib, InSim $version, tarvel-host reading node-insim): IS_ISI with InSimVer $version, the keep-alive's answer, IS_BTN, IS_MST and TINY_CLOSE"

done

[ "$failed" -eq 0 ] || fail "node-insim read our wire differently (the FAIL lines above)"
echo "node-insim reads tarvel's and tarvel-host's wire for InSim 9 and 10"
