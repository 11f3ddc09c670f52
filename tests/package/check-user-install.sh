#!/usr/bin/env bash
# `cmake --install BUILD --prefix ~/.local`, as a user without root installs:
# the programs land in the prefix, and zuv-robot-remoto's systemd user unit
# lands where systemd looks for that user's units and starts the program
# installed beside it, not one under /usr.
# Usage: check-user-install.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "check-user-install: $*" >&2; exit 1; }

command -v systemd-analyze >/dev/null ||
    fail "manca systemd-analyze, che dice dove systemd cerca le unità: installare il pacchetto" \
         "systemd (scripts/install-deps test)"

home=$work/home
prefix=$home/.local
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "cmake --install --prefix $prefix non è riuscito"; }

for program in zuv-robot zuv-robot-sim zuv-robot-remoto; do
    [ -x "$prefix/bin/$program" ] || fail "manca $prefix/bin/$program"
done

# Where this user's systemd looks, by its own word (XDG_DATA_HOME unset: the
# default, ~/.local/share).
searched=$(env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_RUNTIME_DIR HOME="$home" \
    systemd-analyze --user unit-paths 2>/dev/null) ||
    fail "systemd-analyze --user unit-paths non è riuscito"
units=$(find "$prefix" -name zuv-robot-remoto.service)
[ "$(wc -l <<<"$units")" -eq 1 ] && [ -n "$units" ] ||
    fail "l'unità zuv-robot-remoto.service non è installata una volta sola: ${units:-nessuna}"
grep -qxF "$(dirname "$units")" <<<"$searched" ||
    fail "l'unità è in $(dirname "$units"), dove systemd non cerca le unità dell'utente:" \
         $'\n'"$searched"
started=$(sed -n 's/^ExecStart=//p' "$units")
[ "$started" = "$prefix/bin/zuv-robot-remoto" ] ||
    fail "l'unità avvia «$started», non il programma installato, $prefix/bin/zuv-robot-remoto"
echo "check-user-install: ok ($units)"
