#!/usr/bin/env bash
# `make` on a build folder that another CMake generator configured carries on
# with that generator instead of failing on the mismatch.
# Usage: reuses-build-folder.sh SOURCE_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "reuses-build-folder: $*" >&2; exit 1; }

for generator in "Unix Makefiles" Ninja; do
    folder="$work/${generator// /-}"
    cmake -S "$source_dir" -B "$folder" -G "$generator" -DBUILD_TESTING=OFF >"$work/first.log" 2>&1 ||
        { cat "$work/first.log" >&2; fail "la prima configurazione con $generator non è riuscita"; }
    make -C "$source_dir" --no-print-directory BUILD_DIR="$folder" configure >"$work/make.log" 2>&1 ||
        { cat "$work/make.log" >&2; fail "make configure su una cartella di $generator non è riuscito"; }
    kept=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$folder/CMakeCache.txt")
    [ "$kept" = "$generator" ] || fail "la cartella di $generator ora usa $kept"
done

# A new folder gets Ninja.
make -C "$source_dir" --no-print-directory BUILD_DIR="$work/new" CMAKE_FLAGS=-DBUILD_TESTING=OFF \
    configure >"$work/make.log" 2>&1 || { cat "$work/make.log" >&2; fail "make configure su una cartella nuova non è riuscito"; }
[ "$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$work/new/CMakeCache.txt")" = Ninja ] ||
    fail "una cartella nuova non usa Ninja"
echo "reuses-build-folder: ok"
