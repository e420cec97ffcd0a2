#!/usr/bin/env bash
# Checks what an installation of lmup puts on a system, in a temporary root:
#   check_install.sh install <build>   the tree `cmake --install --prefix /usr` makes
#   check_install.sh deb <build>       the two Debian packages: their fields and
#                                      contents, and lintian clean of errors and warnings
# Either way the files must be in their standard places, the desktop entry and
# the metainfo must validate, the desktop entry must start lmup in the data
# folder, and the installed programs must find their interface file and string
# tables from where they are installed.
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
    sims=("$work"/package/lmup-sim_*.deb)
    [ -f "${debs[0]}" ] || fail "no lmup package built"
    [ -f "${sims[0]}" ] || fail "no lmup-sim package built"
    deb=${debs[0]}
    sim=${sims[0]}
    [ "$(dpkg-deb -f "$deb" Package)" = lmup ] || fail "package name"
    [ "$(dpkg-deb -f "$sim" Package)" = lmup-sim ] || fail "simulator package name"
    version=$(dpkg-deb -f "$deb" Version)
    depends=$(dpkg-deb -f "$deb" Depends)
    for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6uitools6 libusb-1.0-0; do
        [[ ", $depends," == *", $lib "* || ", $depends," == *", $lib,"* ]] || fail "Depends lacks $lib: $depends"
    done
    [[ ", $(dpkg-deb -f "$sim" Depends)," == *", lmup (= $version),"* ]] ||
        fail "lmup-sim does not depend on lmup $version: $(dpkg-deb -f "$sim" Depends)"
    [ -z "$(dpkg-deb -f "$deb" Homepage)" ] || fail "a Homepage that does not exist"
    # Each Description is its file, line for line: the summary, then the text
    # with the one leading space the control file puts before each line.
    linux=$(cd "$(dirname "$0")/../../resources/linux" && pwd)
    for pair in "$deb:lmup" "$sim:lmup-sim"; do
        described=$(dpkg-deb -f "${pair%%:*}" Description | sed '1!s/^ //')
        [ "$described" = "$(cat "$linux/${pair##*:}.description")" ] ||
            fail "the Description of ${pair##*:} is not its text: $described"
    done
    # Listings are read whole before they are searched: under pipefail, grep -q
    # leaving early would fail the writer with SIGPIPE and turn the check around.
    control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -tv)
    contents=$(dpkg-deb -c "$deb")
    sim_contents=$(dpkg-deb -c "$sim")
    grep -Eq '^-rwxr-xr-x .* \./postinst$' <<<"$control" || fail "postinst missing or not executable"
    # Each program in its own package, and the simulator's package holds nothing of lmup's.
    grep -q '/usr/bin/lmup-sim$' <<<"$contents" && fail "lmup-sim in the lmup package"
    grep -Eq '/usr/(bin/lmup|share/lmup/.*)$' <<<"$sim_contents" && fail "lmup's files in the lmup-sim package"
    for package in "$deb" "$sim"; do
        name=$(dpkg-deb -f "$package" Package)
        dpkg-deb -x "$package" "$work/$name"
        gzip -dc "$work/$name/usr/share/doc/$name/changelog.Debian.gz" >"$work/$name.changelog"
        changes=$(dpkg-parsechangelog -l "$work/$name.changelog" -S Version)
        [ "$changes" = "$version" ] || fail "$name: changelog.Debian is at $changes, the package at $version"
        dpkg-deb -x "$package" "$root"
    done
    # Errors and warnings fail; an override is allowed only with the reason on the line above it.
    for name in lmup lmup-sim; do
        overrides=$root/usr/share/lintian/overrides/$name
        [ -f "$overrides" ] || continue
        awk -v f="$name" 'NF && !/^#/ && prev !~ /^#/ { print f ": override without a reason: " $0; bad = 1 }
            { prev = $0 } END { exit bad }' "$overrides" >&2 || fail "lintian override without a reason"
    done
    lintian --fail-on error,warning --tag-display-limit 0 "$deb" "$sim" >"$work/lintian.log" 2>&1 ||
        fail "lintian: $(grep -v 'root privileges' "$work/lintian.log")"
    grep -v 'root privileges' "$work/lintian.log" || true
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
    lib/udev/rules.d/70-lmup.rules \
    share/applications/lmup.desktop \
    share/icons/hicolor/scalable/apps/lmup.svg; do
    [ -f "$usr/$file" ] || fail "missing $file"
done
for file in share/man/man1/lmup.1.gz share/man/man1/lmup-sim.1.gz \
    share/icons/hicolor/16x16/apps/lmup.svg share/icons/hicolor/24x24/apps/lmup.svg \
    share/metainfo/invalid.lmup.lmup.metainfo.xml \
    share/doc/lmup/copyright share/doc/lmup-sim/copyright; do
    [ -f "$usr/$file" ] || fail "missing $file"
done
# One string table is one language: each source table is installed built, and
# every language but English (the entries' own text) names the program in the
# desktop entry and the metainfo.
strings=$(cd "$(dirname "$0")/../../resources/strings" && pwd)
for table in "$strings"/lmup_*.ts; do
    language=$(basename "$table" .ts)
    language=${language#lmup_}
    [ -f "$usr/share/lmup/resources/strings/lmup_$language.qm" ] || fail "missing the string table lmup_$language.qm"
    [ "$language" = en ] && continue
    grep -q "^Name\[$language\]=" "$usr/share/applications/lmup.desktop" ||
        fail "the desktop entry has no Name[$language]"
    grep -qF "<name xml:lang=\"$language\">" "$usr/share/metainfo/invalid.lmup.lmup.metainfo.xml" ||
        fail "the metainfo has no name in $language"
done
# The shell completions where the shells look: bash-completion's completionsdir
# (its loader must find the file there by the command's name and take from it
# the completion of lmup) and zsh's vendor-completions folder.
completions=$(pkg-config --variable=completionsdir bash-completion 2>/dev/null) ||
    completions=/usr/share/bash-completion/completions
[ -f "$root$completions/lmup" ] || fail "missing the bash completion in $completions"
loaded=$(BASH_COMPLETION_USER_DIR=$work/none XDG_DATA_DIRS=$usr/share bash -c \
    'source /usr/share/bash-completion/bash_completion && __load_completion lmup && complete -p lmup' 2>&1) ||
    fail "bash-completion does not load the completion of lmup: $loaded"
[ "$loaded" = "complete -F _lmup lmup" ] || fail "bash-completion loads for lmup: $loaded"
[ "$(head -n 1 "$usr/share/zsh/vendor-completions/_lmup")" = "#compdef lmup" ] ||
    fail "missing the zsh completion in share/zsh/vendor-completions"
# Hints too: a category that wants another with it is a menu lmup does not show in.
if ! desktop-file-validate "$usr/share/applications/lmup.desktop" >"$work/desktop.log" 2>&1 ||
    [ -s "$work/desktop.log" ]; then
    fail "desktop entry: $(cat "$work/desktop.log")"
fi
# Only the id's unknown top-level domain (lmup.invalid, reserved) may be remarked on.
appstreamcli validate --no-net --pedantic "$usr/share/metainfo/invalid.lmup.lmup.metainfo.xml" >"$work/appstream.log" 2>&1 ||
    fail "metainfo: $(cat "$work/appstream.log")"
grep -E '^[EWIP]: ' "$work/appstream.log" | grep -v ': cid-maybe-not-rdns ' >&2 &&
    fail "metainfo: $(cat "$work/appstream.log")"
# What a software centre shows beside the program, and its newest release is the changelog's.
metainfo=$usr/share/metainfo/invalid.lmup.lmup.metainfo.xml
for tag in '<url type="homepage">' '<developer_name>' '<screenshot type="default">' '<image type="source">' '<caption>'; do
    grep -qF "$tag" "$metainfo" || fail "metainfo: no $tag"
done
changelog=$(cd "$(dirname "$0")/../../resources/linux" && pwd)/changelog
upstream=$(dpkg-parsechangelog -l "$changelog" -S Version)
released=$(date -u -d "$(dpkg-parsechangelog -l "$changelog" -S Date)" +%F)
newest=$(grep -o '<release [^>]*' "$metainfo" | head -n 1)
[ "$newest" = "<release version=\"${upstream%-*}\" date=\"$released\"" ] ||
    fail "metainfo: the newest release is $newest, the changelog's ${upstream%-*} of $released"
# The documentation: the user's README, short, and anything larger than 4 KiB
# compressed (Debian Policy 12.3).
readme=$usr/share/doc/lmup/README.md
[ -f "$readme" ] || fail "missing share/doc/lmup/README.md"
[ "$(head -n 1 "$readme")" = "# lmup: paper data for Kestrova LM printers" ] || fail "share/doc/lmup/README.md is not the user's README"
for topic in '.local/share/lmup/data' 'lmup --record' 'Show Details'; do
    grep -qF -- "$topic" "$readme" || fail "the user's README says nothing of $topic"
done
while IFS= read -r -d '' doc; do
    [ "$(stat -c %s "$doc")" -le 4096 ] || fail "${doc#"$usr"/} is larger than 4 KiB and not compressed"
done < <(find "$usr/share/doc" -type f ! -name '*.gz' ! -name copyright -print0)
# The data files are the user's: no data folder and nothing in one is installed.
[ ! -e "$usr/share/lmup/data" ] || fail "the package installs a data folder"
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
