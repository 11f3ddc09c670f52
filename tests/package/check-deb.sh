#!/usr/bin/env bash
# Builds the Debian package from a finished build and checks what it declares
# and what it installs; lintian and appstreamcli must find no error and no
# warning in it, whatever it holds.
# Usage: check-deb.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# What the tools leave in the temporary folder (lintian's ELF cache) goes
# with this one.
export TMPDIR=$work

fail() { echo "check-deb: $*" >&2; exit 1; }

for tool in lintian:lintian appstreamcli:appstream man:man-db desktop-file-validate:desktop-file-utils \
            objdump:binutils; do
    command -v "${tool%%:*}" >/dev/null ||
        fail "manca ${tool%%:*}: installare il pacchetto ${tool#*:} (scripts/install-deps test)"
done

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log" >&2; fail "cpack non è riuscito a costruire il pacchetto"; }
deb=$(ls "$work"/out/*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || fail "nessun .deb prodotto"

# Every library the programs load is declared, under the name that this
# release's package of it has: found from the build's own programs, never
# written here.
owner() {
    local path=$1 candidate
    for candidate in "$path" "$(realpath "$path")" "${path#/usr}" "/usr${path#/usr}"; do
        dpkg-query -S "$candidate" 2>/dev/null | sed -n '1s/:.*//p' | grep . && return 0
    done
    return 1
}
root=$work/root
dpkg-deb -x "$deb" "$root"
depends=$(dpkg-deb -f "$deb" Depends)
needed=(fonts-wine tigervnc-standalone-server novnc)
for program in "$root"/usr/bin/*; do
    # The libraries it names itself (NEEDED), where the loader finds them.
    sonames=$(objdump -p "$program" | awk '$1 == "NEEDED" {print $2}')
    while read -r soname path; do
        grep -qx -- "$soname" <<<"$sonames" || continue
        package=$(owner "$path") || fail "nessun pacchetto installato fornisce $path"
        needed+=("$package")
    done < <(ldd "$program" | sed -n 's/^[[:space:]]*\([^ ]*\) => \(\/[^ ]*\) .*/\1 \2/p')
done
for package in $(printf '%s\n' "${needed[@]}" | sort -u); do
    grep -q "\(^\|, \)$package\b" <<<"$depends" || fail "Depends non dichiara $package: $depends"
done
# Qt's private interfaces would tie the package to one exact Qt build
# (qt6-base-abi), uninstallable after any Qt update until it is rebuilt.
! grep -q "qt6-base-abi" <<<"$depends" || fail "Depends lega il pacchetto a una sola versione di Qt: $depends"
[ "$(dpkg-deb -f "$deb" Package)" = zuv-robot ] || fail "nome del pacchetto inatteso"
# ... and this release can satisfy them: the package installs here.
if ! report=$(apt-get install --simulate --no-install-recommends "$deb" 2>&1); then
    echo "$report" >&2
    fail "il pacchetto non si installerebbe su questo sistema"
fi

files=$(dpkg-deb -c "$deb" | awk '{print $NF}')
expected=(
    ./usr/bin/zuv-robot
    ./usr/bin/zuv-robot-sim
    ./usr/bin/zuv-robot-remoto
    ./usr/bin/zuv-robot-comando
    ./usr/share/dbus-1/interfaces/it.zuv.Robot1.xml
    ./usr/lib/systemd/user/zuv-robot-remoto.service
    ./usr/share/applications/zuv-robot.desktop
    ./usr/share/applications/zuv-robot-sim.desktop
    ./usr/share/doc/zuv-robot/zuv-robot-bridge.hex
    ./usr/share/doc/zuv-robot/zuv-robot.conf.example
    ./usr/lib/udev/rules.d/60-zuv-robot-ftdi.rules
    ./etc/security/limits.d/zuv-robot.conf
)
for size in 16 32 48 64 128 256; do
    expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/zuv-robot.png")
done
for f in "${expected[@]}"; do
    grep -qx -- "$f" <<<"$files" || fail "manca $f nel pacchetto"
done

for entry in "$root"/usr/share/applications/*.desktop; do
    desktop-file-validate "$entry" || fail "voce del menu non valida: $entry"
    exec_name=$(sed -n 's/^Exec=//p' "$entry")
    [ -x "$root/usr/bin/$exec_name" ] || fail "$entry lancia $exec_name, che il pacchetto non installa"
done
for program in zuv-robot zuv-robot-sim zuv-robot-remoto zuv-robot-comando; do
    if ldd "$root/usr/bin/$program" | grep -q 'not found'; then
        ldd "$root/usr/bin/$program" >&2
        fail "$program ha librerie mancanti"
    fi
done
# Every program has its manual page, which man reads without a warning.
for program in "$root"/usr/bin/*; do
    page="$root/usr/share/man/man1/$(basename "$program").1.gz"
    [ -f "$page" ] || fail "manca la pagina di manuale di $(basename "$program")"
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "pagina di manuale $(basename "$page"): $warnings"
done

# Software centres read the AppStream metadata.
metainfo=("$root"/usr/share/metainfo/*.metainfo.xml)
[ -f "${metainfo[0]}" ] || fail "nessun file AppStream in usr/share/metainfo"
for file in "${metainfo[@]}"; do
    if ! report=$(appstreamcli validate --no-net --no-color "$file" 2>&1) ||
        grep -q '^[EW]:' <<<"$report"; then
        echo "$report" >&2
        fail "appstreamcli trova errori o avvertimenti in $(basename "$file")"
    fi
done

# The whole package, as Debian judges it: informational tags may stay.
if ! report=$(lintian --fail-on error,warning "$deb" 2>&1) || grep -q '^[EW]:' <<<"$report"; then
    echo "$report" >&2
    fail "lintian trova errori o avvertimenti nel pacchetto"
fi

# Real-time steps for the zuv-robot group: its limit a conffile, and the
# group made by postinst when it is missing, and only then (groupadd and
# getent are stand-ins that note what they are asked).
control=$work/control
dpkg-deb -e "$deb" "$control"
grep -qx /etc/security/limits.d/zuv-robot.conf "$control/conffiles" ||
    fail "/etc/security/limits.d/zuv-robot.conf non è un conffile"
grep -Eqx '@zuv-robot[[:space:]]+-[[:space:]]+rtprio[[:space:]]+1' \
    "$root/etc/security/limits.d/zuv-robot.conf" || fail "il limite del gruppo zuv-robot non è rtprio 1"
stubs=$work/stubs
mkdir "$stubs"
printf '#!/bin/sh\necho "groupadd $*" >>"%s/calls"\n' "$stubs" >"$stubs/groupadd"
for known in no yes; do
    printf '#!/bin/sh\n[ %s = yes ]\n' "$known" >"$stubs/getent"
    chmod +x "$stubs/groupadd" "$stubs/getent"
    rm -f "$stubs/calls"
    PATH=$stubs:$PATH sh "$control/postinst" configure || fail "postinst configure non riesce"
    calls=$(cat "$stubs/calls" 2>/dev/null || true)
    wanted=$([ $known = no ] && echo "groupadd --system zuv-robot" || true)
    [ "$calls" = "$wanted" ] || fail "postinst con il gruppo già presente=$known chiama: '$calls'"
done

identify_size=$(file -b "$root/usr/share/icons/hicolor/48x48/apps/zuv-robot.png")
grep -q '48 x 48' <<<"$identify_size" || fail "icona 48x48 di misura sbagliata: $identify_size"
# The bridge's firmware, ready for avrdude: Intel HEX records ending with the end-of-file record.
hex=$root/usr/share/doc/zuv-robot/zuv-robot-bridge.hex
tr -d '\r' <"$hex" | grep -qvx ':[0-9A-F]*' && fail "firmware del ponte non in formato Intel HEX: $hex"
[ "$(tail -1 "$hex" | tr -d '\r')" = ":00000001FF" ] || fail "firmware del ponte incompleto: $hex"
echo "check-deb: $(basename "$deb") ok ($(wc -l <<<"$files") voci)"
