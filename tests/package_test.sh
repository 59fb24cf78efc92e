#!/bin/sh
# package_test.sh BUILD_DIR WITH_XVFB: installs the build into a staging
# folder and checks what lands where, renders the manual pages, and (as root)
# builds the Debian package, installs it, plays the installed demo show,
# records a second of it with the installed recorder, and removes the package
# again.
set -u
build=$1
with_xvfb=$2
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrum-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Installation into a staging folder.
DESTDIR="$work/stage" cmake --install "$build" --prefix /usr >/dev/null || fail "cmake --install"
(cd "$work/stage" && find . -type f | sort) >"$work/files"
# Every manual page of the source, in its section.
source_dir=$(dirname -- "$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd)")
{
    cat <<'LIST'
./usr/bin/kestrum-convert
./usr/bin/kestrum-edit
./usr/bin/kestrum-pack
./usr/bin/kestrum-record
./usr/games/kestrum
./usr/share/doc/kestrum/changelog.gz
./usr/share/doc/kestrum/copyright
./usr/share/games/kestrum/demo/kestrum.dat
./usr/share/games/kestrum/record/alsa-capture.conf
./usr/share/games/kestrum/record/capture-allegro.cfg
LIST
    for page in "$source_dir"/man/*.[1-9]; do
        name=${page##*/}
        echo "./usr/share/man/man${name##*.}/$name.gz"
    done
} | sort >"$work/expected"
if grep -q '^#define KESTRUM_SOFTWARE_SYNTH 1' "$build/generated/build_settings.h"; then
    echo ./usr/share/games/kestrum/patches.dat >>"$work/expected"
    sort -o "$work/expected" "$work/expected"
fi
diff -u "$work/expected" "$work/files" || fail "installed files differ"

# The manual pages render without a warning.
for page in "$work"/stage/usr/share/man/man*/*.gz; do
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man warns about $page: $warnings"
    MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q "EXIT STATUS" || fail "$page has no EXIT STATUS"
done

# The package: only as root, and never over a kestrum the system already has.
if [ "$(id -u)" -ne 0 ]; then
    echo "not root: the package is not installed"
    [ $failures -eq 0 ]
    exit $?
fi
if dpkg-query -W -f='${db:Status-Status}' kestrum 2>/dev/null | grep -q installed; then
    echo "a kestrum package is installed already: left alone"
    [ $failures -eq 0 ]
    exit $?
fi
(cd "$build" && cpack -G DEB -B "$work/package" >/dev/null) || fail "cpack"
deb=$(ls "$work"/package/kestrum_*_amd64.deb 2>/dev/null | head -n 1)
if [ -z "$deb" ]; then
    fail "no package built"
    exit 1
fi
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; fail "apt-get install"; }
dpkg -L kestrum >"$work/packaged" || fail "dpkg -L"
for path in /usr/games/kestrum /usr/bin/kestrum-pack /usr/bin/kestrum-convert /usr/bin/kestrum-record \
    /usr/share/games/kestrum/demo/kestrum.dat /usr/share/man/man1/kestrum-record.1.gz; do
    grep -qx "$path" "$work/packaged" || fail "package lacks $path"
done
/usr/bin/kestrum-pack --version | grep -q . || fail "kestrum-pack --version"
/usr/bin/kestrum-convert --version | grep -q . || fail "kestrum-convert --version"
/usr/bin/kestrum-record --help | grep -q '^usage: kestrum-record ' || fail "kestrum-record --help"

# The installed recorder finds the installed player and its own files: a
# second of the installed demo, recorded with no display of its own.
(unset DISPLAY KESTRUM && cd "$work" &&
    kestrum-record --seconds 1 -o "$work/demo.mp4" /usr/share/games/kestrum/demo) \
    >"$work/record.out" 2>"$work/record.err" || { cat "$work/record.err"; fail "kestrum-record"; }
[ "$(cat "$work/record.out")" = "$work/demo.mp4" ] || fail "kestrum-record printed: $(cat "$work/record.out")"
ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$work/demo.mp4" 2>/dev/null |
    grep -qx h264 || fail "kestrum-record wrote no video"

# Play the installed demo from a copy of its folder, end it with a key.
mkdir "$work/show"
cp /usr/share/games/kestrum/demo/kestrum.dat "$work/show/"
"$with_xvfb" sh -c '
    cd "$1" || exit 1
    /usr/games/kestrum >/dev/null 2>&1 &
    player=$!
    sleep 3
    kill -0 "$player" || exit 1
    xdotool key space
    wait "$player"
' sh "$work/show"
status=$?
[ $status -eq 0 ] || fail "the installed player ended with status $status"

DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -qq kestrum >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; fail "apt-get remove"; }
while read -r path; do
    case "$path" in
    /usr | /usr/bin | /usr/games | /usr/share | /usr/share/doc | /usr/share/games | /usr/share/man | /usr/share/man/man1 | /usr/share/man/man6 | /.) ;;
    *) [ ! -e "$path" ] || fail "left behind: $path" ;;
    esac
done <"$work/packaged"

[ $failures -eq 0 ]
