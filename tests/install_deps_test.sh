#!/usr/bin/env bash
# Runs scripts/install-deps against stand-ins for dpkg-query, apt-get,
# apt-cache, clang and sudo that install nothing and note what each profile
# asks for: the rehearsal gets only what building and rehearsing need.
#   install_deps_test.sh
set -euo pipefail
script=$(cd "$(dirname "$0")/.." && pwd)/scripts/install-deps
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "install-deps test: $*" >&2; exit 1; }

stubs=$work/stubs
mkdir "$stubs"
# Nothing is installed; apt-get notes the packages it is asked for.
printf '#!/bin/sh\nexit 1\n' >"$stubs/dpkg-query"
printf '#!/bin/sh\n[ "$1" = install ] || exit 0\nshift\nfor a; do case $a in -*) ;; *) echo "$a" >>"%s/asked" ;; esac; done\n' \
    "$work" >"$stubs/apt-get"
printf '#!/bin/sh\nexit 0\n' >"$stubs/apt-cache"
printf '#!/bin/sh\necho "Debian clang version 14.0.6"\n' >"$stubs/clang"
printf '#!/bin/sh\nexec "$@"\n' >"$stubs/sudo"
chmod +x "$stubs"/*

asked() {  # PROFILE...: the sorted packages install-deps asks apt-get for
    : >"$work/asked"
    PATH=$stubs:$PATH "$script" "$@" >/dev/null || fail "install-deps $* ended with status $?"
    sort -u "$work/asked" | tr '\n' ' ' | sed 's/ $//'
}

rehearsal=$(asked rehearsal)
[ "$rehearsal" = "cmake faketime g++ make qtbase5-dev tzdata" ] \
    || fail "install-deps rehearsal asks for: $rehearsal"
test_packages=" $(asked test) "
for package in cmake g++ make qtbase5-dev faketime tzdata clang libclang-rt-14-dev dpkg-dev file binutils lintian \
               chromium; do
    [[ $test_packages == *" $package "* ]] || fail "install-deps test does not ask for $package:$test_packages"
done
[ "$(asked)" = "$(asked test)" ] || fail "install-deps without a profile differs from install-deps test"
systemd_packages=" $(asked systemd) "
for package in systemd-container debootstrap dpkg-dev file; do
    [[ $systemd_packages == *" $package "* ]] || fail "install-deps systemd does not ask for $package:$systemd_packages"
done
[[ $systemd_packages != *" clang "* ]] || fail "install-deps systemd asks for clang:$systemd_packages"
[[ " $rehearsal " != *" chromium "* ]] || fail "install-deps rehearsal asks for chromium"
if PATH=$stubs:$PATH "$script" rehersal >/dev/null 2>"$work/error"; then
    fail "install-deps accepted the unknown profile rehersal"
fi
grep -q "unknown profile 'rehersal'" "$work/error" || fail "install-deps said for an unknown profile: $(cat "$work/error")"
echo "install-deps test passed"
