#!/bin/sh
# make_play_test.sh SOURCE_DIR BUILD_DIR: the README's two commands as a
# newcomer meets them. Runs with DISPLAY set to a private X server.
#
# `make play` runs in a fresh copy of the source (no build trees): it prints
# one line per step and the result and nothing else, builds nothing but what
# it plays, and plays the demo until a key ends it. Afterwards each path the
# README names for `make play` is there in the copy. The paths it names for
# `make test` are looked for in the source's own trees when this runs from
# `make test` (in its default tree, BUILD_DIR = SOURCE_DIR/build): `make test`
# has built every tree by then.
set -u
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrum-make-play.XXXXXX") || exit 1
make_pid=""
trap '[ -z "$make_pid" ] || kill "$make_pid" 2>/dev/null; rm -rf "$work"' EXIT

# A fresh clone's files, with the work not yet committed.
copy=$work/kestrum
"$source_dir/tests/fresh-copy" "$source_dir" "$copy" || exit 1

# The player's sound goes nowhere (no sound card needed), and no
# configuration of this machine's user is read.
mkdir "$work/home"
cp "$source_dir/scripts/capture-allegro.cfg" "$work/home/allegro.cfg"
# This test may run under make: the inner make must not take it for a
# sub-make.
(cd "$copy" && exec env -u MAKEFLAGS -u MAKELEVEL -u MFLAGS HOME="$work/home" \
    ALSA_CONFIG_PATH="$source_dir/scripts/alsa-capture.conf" make play \
    >"$work/out" 2>"$work/err" </dev/null) &
make_pid=$!

# The player's window, once it is seen, gets a key.
root=$(xdotool search --maxdepth 0 --name '^')
seen=false
tries=0
while kill -0 "$make_pid" 2>/dev/null && [ $tries -lt 6000 ]; do
    if xdotool search --onlyvisible --name '^' 2>/dev/null | grep -qvx "$root"; then
        seen=true
        break
    fi
    sleep 0.1
    tries=$((tries + 1))
done
$seen || fail "the demo was not shown"
# Keys sent in the player's first moments are lost: one a second until it ends.
tries=0
while kill -0 "$make_pid" 2>/dev/null && [ $tries -lt 30 ]; do
    xdotool key space
    sleep 1
    tries=$((tries + 1))
done
wait "$make_pid"
status=$?
make_pid=""
[ $status -eq 0 ] || fail "make play ended with status $status"

cat >"$work/expected" <<'EOF'
Building the player and the demo show in build-synth/
Playing the demo show, build-synth/demo/kestrum.dat, with build-synth/kestrum (any key ends it)
The show is over.
EOF
diff -u "$work/expected" "$work/out" || fail "make play's output differs"
# Nothing on standard error: not even the sound library's own complaints on
# a machine without sound.
if [ -s "$work/err" ]; then
    cat "$work/err"
    fail "make play wrote on standard error"
fi

# Only the tree it plays, and in it no test program and no manual page.
trees=$(cd "$copy" && ls -d build* 2>/dev/null | tr '\n' ' ')
[ "$trees" = "build-synth " ] || fail "make play made the trees: $trees"
extra=$(cd "$copy/build-synth" && find . -type f \( -name '*_test' -o -name '*.gz' \) | head -n 5)
[ -z "$extra" ] || fail "make play built more than it plays: $extra"

paths=$("$source_dir/tests/readme-paths" "$source_dir/README.md" "make play")
[ -n "$paths" ] || fail "the README names no paths for make play"
for path in $paths; do
    [ -e "$copy/$path" ] || fail "README: $path is not there after make play"
done

paths=$("$source_dir/tests/readme-paths" "$source_dir/README.md" "make test")
[ -n "$paths" ] || fail "the README names no paths for make test"
if [ "$build_dir" = "$source_dir/build" ]; then
    for path in $paths; do
        [ -e "$source_dir/$path" ] || fail "README: $path is not there after make test"
    done
else
    echo "not run by make test: the paths after make test are not checked"
fi

[ $failures -eq 0 ]
