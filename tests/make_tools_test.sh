#!/bin/sh
# make_tools_test.sh SOURCE_DIR: `make tools` and the README's commands for
# making shows, as a newcomer meets them in a fresh copy of the source.
#
# `make tools` prints what the README shows and nothing else, and leaves the
# paths the README names for it. Then the README's own steps before the
# commands (its indented lines in "## The tools") and every command it gives
# for the tools (each indented line that starts with a tool's name) run as
# written, one after another, in a folder of a show's files, and each ends
# with status 0. Synopses (lines with "[") and the programs that wait for a
# person at the terminal are left out. KEEP=1 leaves the work folder for a
# look.
set -u
source_dir=$(cd "$1" && pwd)
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrum-make-tools.XXXXXX") || exit 1
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
readme=$source_dir/README.md
copy=$work/kestrum
"$source_dir/tests/fresh-copy" "$source_dir" "$copy" || exit 1
# No configuration of this machine's user is read, and no display is used.
mkdir "$work/home"
unset DISPLAY

# The indented lines of a README section, comments after "#" cut off.
section_commands() {
    awk -v section="$1" '
        /^## / { in_section = ($0 == section) }
        in_section && /^    [^ ]/ { sub(/^    /, ""); sub(/[ \t]+#.*$/, ""); print }' "$readme"
}

# The README's transcript of a command: the fenced lines after "$ COMMAND".
readme_transcript() {
    awk -v command="$ $1" '
        /^```/ { if (in_block) exit; next }
        $0 == command { in_block = 1; next }
        in_block { print }' "$readme"
}


# This test may run under make: the inner make must not take it for a
# sub-make.
(cd "$copy" && exec env -u MAKEFLAGS -u MAKELEVEL -u MFLAGS HOME="$work/home" make tools \
    >"$work/out" 2>"$work/err" </dev/null)
status=$?
[ $status -eq 0 ] || fail "make tools ended with status $status"
readme_transcript "make tools" >"$work/expected"
[ -s "$work/expected" ] || fail "the README shows no output of make tools"
diff -u "$work/expected" "$work/out" || fail "make tools's output differs from the README's"
if [ -s "$work/err" ]; then
    cat "$work/err"
    fail "make tools wrote on standard error"
fi
paths=$("$source_dir/tests/readme-paths" "$readme" "make tools")
[ -n "$paths" ] || fail "the README names no paths for make tools"
for path in $paths; do
    [ -e "$copy/$path" ] || fail "README: $path is not there after make tools"
done

# A show's files, as the README's commands expect them: a frame text of eight
# short frames, a tune and a GIF.
show=$work/show
mkdir "$show"
for frame in 1 2 3 4 5 6 7 8; do
    printf '3\n'
    for row in 1 2 3 4 5 6 7 8 9 10 11 12 13; do
        [ "$row" -eq "$frame" ] && printf 'frame %s\n' "$frame" || printf '\n'
    done
done >"$show/frames.txt"
cp "$source_dir/demo/tune.mid" "$show/tune.mid"
ffmpeg -v error -f lavfi -i testsrc2=size=160x120:rate=10:duration=1 "$show/clip.gif" ||
    fail "cannot make the GIF"

# The README's steps, then its commands, as one script run in the copy: the
# steps change the shell (PATH), so they run in the same shell as the
# commands.
{
    echo 'run() {'
    echo '    printf "%s\n" "$1" >>"$LOG"'
    echo '    timeout 600 sh -c "$1" </dev/null >>"$LOG" 2>&1'
    echo '    status=$?'
    echo '    [ $status -eq 0 ] || { cat "$LOG"; echo "FAIL: README: \"$1\" ended with status $status"; exit 1; }'
    echo '    : >"$LOG"'
    echo '}'
    section_commands "## The tools" | while IFS= read -r step; do
        printf '%s\n' "$step"
    done
    printf 'cd %s || exit 1\n' "'$show'"
    grep -E '^    kestrum-[a-z]+ ' "$readme" | sed -e 's/^    //' -e 's/[ \t]\{1,\}#.*$//' |
        grep -v '\[' | grep -v -e '--watch' -e '^kestrum-edit ' |
        while IFS= read -r command; do
            # shellcheck disable=SC2016
            printf 'run '\''%s'\''\n' "$(printf '%s' "$command" | sed "s/'/'\\\\''/g")"
        done
    echo 'echo done'
} >"$work/walk.sh"
commands=$(grep -c '^run ' "$work/walk.sh")
[ "$commands" -ge 10 ] || fail "only $commands of the README's commands found"
(cd "$copy" && exec env -u MAKEFLAGS -u MAKELEVEL -u MFLAGS HOME="$work/home" LOG="$work/log" \
    sh "$work/walk.sh" >"$work/walk.out" 2>&1)
tail -n 1 "$work/walk.out" | grep -qx 'done' || {
    cat "$work/walk.out"
    fail "the README's commands did not all work"
}
echo "$commands commands of the README run"

[ $failures -eq 0 ]
