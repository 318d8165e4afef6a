#!/usr/bin/env bash
# scripts/check-folders against small trees of its own: it passes the order,
# and fails, naming the include, on an edge against the order, on a circle in
# one tier, on the wire telling people something, and on a folder it does not
# place.
set -euo pipefail
check=$(cd "$(dirname "$0")/.." && pwd)/scripts/check-folders
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
fail() { echo "check-folders test: $*" >&2; exit 1; }

source() {  # FILE INCLUDED...: a source file of the tree with those includes
    local file=$tree/$1
    shift
    mkdir -p "$(dirname "$file")"
    : >"$file"
    for included in "$@"; do echo "#include \"$included\"" >>"$file"; done
}
refused() {  # WORDS: check-folders fails, and says WORDS
    local said
    if said=$("$check" "$tree" 2>&1); then fail "accepted a tree it should refuse ($1)"; fi
    [[ $said == *"$1"* ]] || fail "said \"$said\", not \"$1\""
}

source main.cpp session/Session.h night/Night.h
source session/Session.cpp night/Night.h platform/Clock.h
source night/Night.cpp record/Record.h time/Time.h
source record/Record.cpp config/Config.h
"$check" "$tree" || fail "refused a tree in its order"

source record/Up.cpp night/Night.h
refused "record/Up.cpp uses night/, which stands above record/"
rm "$tree/record/Up.cpp"

source config/Back.cpp record/Record.h
refused "in a circle: record -> config -> record"
rm "$tree/config/Back.cpp"

source report/Console.h
source insim/Link.cpp report/Console.h
refused "insim/Link.cpp uses report/"
rm "$tree/insim/Link.cpp"

source stray/Thing.cpp
refused "timer/stray/ is in no tier"
