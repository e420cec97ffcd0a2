#!/usr/bin/env bash
# Checks what an installation of lmup puts on a system, in a temporary root:
#   check_install.sh install <build>   the tree `cmake --install --prefix /usr` makes
#   check_install.sh deb <build>       the contents and fields of the Debian package
# Either way the files must be in their standard places, the desktop entry must
# start lmup in the data folder, and the installed programs must find their
# interface file and string tables from where they are installed.
set -euo pipefail

mode=$1
build=$(cd "$2" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/lmup-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/root

fail() {
    echo "check_install ($mode): $*" >&2
    exit 1
}

case $mode in
install)
    DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
    ;;
deb)
    cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
        fail "cpack failed: $(cat "$work/cpack.log")"
    debs=("$work"/package/lmup_*.deb)
    [ -f "${debs[0]}" ] || fail "no package built"
    deb=${debs[0]}
    [ "$(dpkg-deb -f "$deb" Package)" = lmup ] || fail "package name"
    depends=$(dpkg-deb -f "$deb" Depends)
    for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6uitools6 libusb-1.0-0; do
        [[ ", $depends," == *", $lib "* || ", $depends," == *", $lib,"* ]] || fail "Depends lacks $lib: $depends"
    done
    dpkg-deb --ctrl-tarfile "$deb" | tar -tv | grep -Eq '^-rwxr-xr-x .* \./postinst$' ||
        fail "postinst missing or not executable"
    dpkg-deb -x "$deb" "$root"
    ;;
*)
    fail "unknown mode"
    ;;
esac

usr=$root/usr
for file in bin/lmup bin/lmup-sim; do
    [ -x "$usr/$file" ] || fail "missing program $file"
done
for file in share/lmup/resources/main/{MenuBar,SelectDialog,MainWindow,ProgressBarWindow}.ui \
    share/lmup/resources/strings/lmup_{en,ja}.qm \
    lib/udev/rules.d/70-lmup.rules \
    share/applications/lmup.desktop \
    share/icons/hicolor/scalable/apps/lmup.svg; do
    [ -f "$usr/$file" ] || fail "missing $file"
done
[ -d "$usr/share/lmup/data" ] || fail "no data folder"
[ -z "$(ls -A "$usr/share/lmup/data")" ] || fail "data files are the user's, none is installed"
grep -qx 'Path=/usr/share/lmup/data' "$usr/share/applications/lmup.desktop" ||
    fail "desktop entry does not start in the data folder"
grep -qx 'Exec=/usr/bin/lmup' "$usr/share/applications/lmup.desktop" || fail "desktop entry does not start lmup"
grep -q 'ATTR{manufacturer}=="Kestrova".*TAG+="uaccess"' "$usr/lib/udev/rules.d/70-lmup.rules" ||
    fail "udev rule does not give access to Kestrova printers"

# Each program, started from elsewhere with nothing pointing it at its
# resources, must load the tables from its installed tree (seen in its memory
# map once the first form is read), then wait in its selection dialog until
# SIGTERM, which it takes as the quit request: status 0. Without its resources
# it would end at once with the toolkit's code. The signal is sent once, as soon
# as the program catches it: one that comes before its event loop runs must
# still end it.
catches_term() { # SigCgt is a hexadecimal mask, bit 14 is SIGTERM
    local mask
    mask=$(awk '/^SigCgt:/ { print $2 }' "/proc/$1/status" 2>/dev/null) || return 1
    [ -n "$mask" ] && (((0x$mask >> 14) & 1))
}
for program in lmup lmup-sim; do
    (cd "$work" && exec env -u LMUP_RESOURCES QT_QPA_PLATFORM=offscreen LANGUAGE=ja "$usr/bin/$program") \
        >"$work/$program.log" 2>&1 &
    pid=$!
    table=$usr/share/lmup/resources/strings/lmup_ja.qm
    loaded=no
    for ((i = 0; i < 1200; ++i)); do
        if grep -qF "$table" "/proc/$pid/maps" 2>/dev/null && catches_term "$pid"; then
            loaded=yes
            break
        fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    if [ "$loaded" = yes ]; then
        kill -TERM "$pid" 2>/dev/null || true
        for ((i = 0; i < 300; ++i)); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.2
        done
    fi
    kill -KILL "$pid" 2>/dev/null || true
    status=0
    wait "$pid" || status=$?
    [ "$loaded" = yes ] || fail "$program never had $table loaded and SIGTERM caught (status $status): $(cat "$work/$program.log")"
    [ "$status" -eq 0 ] || fail "$program ended with status $status: $(cat "$work/$program.log")"
done
echo "check_install ($mode): ok"
