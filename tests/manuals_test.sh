#!/bin/sh
# manuals_test.sh MAN_DIR: the manual pages as this build writes them (every
# page in MAN_DIR, with the build's paths filled in). Each renders without a
# warning at 60 and 80 columns, describes each of its options once, and names
# every other program of kestrum in SEE ALSO.
set -u
man_dir=$1
programs="kestrum(6) kestrum-pack(1) kestrum-convert(1) kestrum-record(1) kestrum-edit(1)"
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

pages=$(ls "$man_dir"/*.[1-9] 2>/dev/null)
[ -n "$pages" ] || fail "no manual pages in $man_dir"
for page in $pages; do
    name=${page##*/}
    for width in 60 80; do
        warnings=$(MANWIDTH=$width man --warnings -l "$page" 2>&1 >/dev/null)
        [ -z "$warnings" ] || fail "$name at $width columns: $warnings"
    done

    # The options an item of OPTIONS describes: the words of its tag (the
    # line after .TP) that begin with a dash.
    described=$(awk '
        /^\.SH / { in_options = ($0 == ".SH OPTIONS") }
        in_options && tag {
            for (i = 2; i <= NF; i++) {
                word = $i
                gsub(/^"+/, "", word)
                if (word ~ /^\\-/) { gsub(/\\-/, "-", word); gsub(/[",]+$/, "", word); print word }
            }
        }
        { tag = in_options && $0 == ".TP" }' "$page")
    twice=$(printf '%s\n' "$described" | sort | uniq -d | tr '\n' ' ')
    [ -z "$twice" ] || fail "$name describes more than once: $twice"

    see_also=$(MANWIDTH=80 man -l "$page" 2>/dev/null | sed -n '/^SEE ALSO/,/^[A-Z]/p' | tr -s ' \n' '  ')
    self=${name%.*}
    for program in $programs; do
        [ "${program%(*}" = "$self" ] && continue
        case $see_also in
        *"$program"*) ;;
        *) fail "$name: SEE ALSO leaves out $program" ;;
        esac
    done
done
[ $failures -eq 0 ]
