#!/usr/bin/env bash
# `make` on a build folder that another CMake generator configured carries on
# with that generator instead of failing on the mismatch; a new folder is
# configured lean, `make configure-full` turns every switch on in the same
# folder, and `make configure` leaves them on.
# Usage: reuses-build-folder.sh SOURCE_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "reuses-build-folder: $*" >&2; exit 1; }

switches=(ZUV_BUILD_TESTS ZUV_BUILD_BENCH ZUV_BUILD_FIRMWARE ZUV_BUILD_REMOTE)
lean=()
for switch in "${switches[@]}"; do
    lean+=("-D$switch=OFF")
done
cached() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }
# Every switch of FOLDER is VALUE (ON or OFF).
switches_are() {
    local switch
    for switch in "${switches[@]}"; do
        [ "$(cached "$1" "$switch")" = "$2" ] ||
            fail "$3: $switch è «$(cached "$1" "$switch")», non $2"
    done
}

for generator in "Unix Makefiles" Ninja; do
    folder="$work/${generator// /-}"
    cmake -S "$source_dir" -B "$folder" -G "$generator" "${lean[@]}" >"$work/first.log" 2>&1 ||
        { cat "$work/first.log" >&2; fail "la prima configurazione con $generator non è riuscita"; }
    make -C "$source_dir" --no-print-directory BUILD_DIR="$folder" configure >"$work/make.log" 2>&1 ||
        { cat "$work/make.log" >&2; fail "make configure su una cartella di $generator non è riuscito"; }
    kept=$(cached "$folder" CMAKE_GENERATOR)
    [ "$kept" = "$generator" ] || fail "la cartella di $generator ora usa $kept"
done

# A new folder gets Ninja, and the switches off: the simulator alone.
configure() {
    make -C "$source_dir" --no-print-directory BUILD_DIR="$work/new" "$1" >"$work/make.log" 2>&1 ||
        { cat "$work/make.log" >&2; fail "make $1 su $work/new non è riuscito"; }
}
configure configure
[ "$(cached "$work/new" CMAKE_GENERATOR)" = Ninja ] || fail "una cartella nuova non usa Ninja"
switches_are "$work/new" OFF "una cartella nuova"
# What `make test` configures it with, and what `make run` finds there later.
configure configure-full
switches_are "$work/new" ON "dopo make configure-full"
configure configure
switches_are "$work/new" ON "make configure dopo make configure-full"
echo "reuses-build-folder: ok"
