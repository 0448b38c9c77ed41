#!/usr/bin/env bash
# Rows of the tables that plant a fault, as git's test suite has its cases. A row is a function in
# the file of its area, rows/AREA.sh, named for what it plants; `row NAME` runs it in a subshell,
# in a folder of its own, under set -e, so that the first command that fails ends it and is named,
# with its line. Its last lines are what it expects: `fails [STATUS] CMD...` must fail, and
# `says PATTERN` reads what it said. A row not as expected shows what it printed; $rows and $bad
# count them. A row that exits 77 cannot run on this host, and is skipped.
#   rows.sh SOURCE BUILD VERSION AREA ROW   row ROW of rows/AREA.sh, on the build BUILD of SOURCE
#   rows.sh list FILE                       the rows of FILE, as tests/CMakeLists.txt registers them
# A row file sources this for its helpers; download-check.sh runs the rows of rows/download.sh.
[ -z "${rows_loaded-}" ] || return 0
rows_loaded=1 rows=0 bad=0 status=0
rows_in() { sed -n 's/^\([A-Za-z0-9_.-]*\)() {.*/\1/p' "$1"; } # rows_in FILE
row() {
    local dir
    dir=$(mktemp -d) status=0 rows=$((rows + 1))
    (cd "$dir" && in_row "$1" "$dir.said") >"$dir.log" 2>&1 &
    wait $! || status=$?
    [ $status = 0 ] || cat "$dir.log"
    [ $status = 0 ] || [ $status = 77 ] || { bad=$((bad + 1)) && echo "not as expected: $1"; }
    rm -rf "$dir" "$dir.log" "$dir.said"
}
in_row() { # in_row NAME SAID, in the row's subshell: tools' messages are read in English
    said=$2 row_name=$1
    export LC_ALL=C && unset LANGUAGE
    set -eE && trap failed ERR
    "$1"
}
failed() { # the row's line that failed; not a command that failed in a subshell of it
    local i=1 file line
    [ "$BASH_SUBSHELL" = 1 ] || return 0
    until [ "${FUNCNAME[i]-$row_name}" = "$row_name" ]; do i=$((i + 1)); done
    file=${BASH_SOURCE[i]-} line=${BASH_LINENO[i - 1]}
    [ -n "$file" ] || { echo "row: failed: $BASH_COMMAND"; return 0; } # in a trap of the row's
    echo "row: failed at ${file#"$src"/tests/}:$line: $(sed -n "${line}s/^ *//p" "$file")"
}
fails() { # fails [STATUS] CMD...: CMD ends with STATUS, or else fails as a command does (1-125)
    local expected='' status=0
    [[ $1 != [0-9]* ]] || { expected=$1 && shift; }
    "$@" >"$said" 2>&1 || status=$?
    cat "$said"
    [ $status != 77 ] || [ "$expected" = 77 ] || exit 77 # it cannot run on this host
    if [ -n "$expected" ]; then
        [ $status != "$expected" ] || return 0
    elif [ $status -ge 1 ] && [ $status -le 125 ]; then
        return 0
    fi
    echo "row: '$*' was to fail${expected:+ with status $expected}, but $(ended $status)"
    return 1
}
ended() { # how a command ended, from its exit status
    case $1 in
        0) echo "it succeeded" ;;
        126) echo "it could not be executed (126)" ;;
        127) echo "it was not found (127)" ;;
        129 | 1[3-9][0-9] | 2[0-5][0-9]) echo "it was killed by SIG$(kill -l "$1") ($1)" ;;
        *) echo "it exited $1" ;;
    esac
}
says() { tr -s ' \n' ' ' <"$said" | grep -q -- "$1"; } # in lines a tool may have wrapped
edited() { # edited FILE SCRIPT: sed SCRIPT edits FILE in place, and must change it
    local before
    before=$(cksum <"$1")
    sed -i "$2" "$1"
    [ "$(cksum <"$1")" != "$before" ] || { echo "row: sed '$2' changed nothing in $1"; return 1; }
}
differ() { ! cmp -s "$1" "$2" || { echo "row: $2 is $1, byte for byte"; return 1; }; }
# dated ZIP EPOCH: every entry of ZIP is dated EPOCH in UTC, in the DOS field (to the even second
# below, all it holds) and in the extended timestamp.
dated() {
    local dos ut entries
    dos=$(LC_ALL=C date -u -d "@$(($2 - $2 % 2))" '+%Y %b %-d %H:%M:%S')
    ut=$(LC_ALL=C date -u -d "@$2" '+%Y %b %-d %H:%M:%S UTC')
    entries=$(zipinfo -1 "$1" | wc -l)
    LC_ALL=C TZ=UTC zipinfo -v "$1" | sed -n 's/^ *file last modified on (\(DOS\|UT\)[^:]*: *//p' |
        grep -v ' local$' | sort | uniq -c | xargs | grep -qxF "$entries $dos $entries $ut" ||
        { echo "$1 is not dated $dos (DOS) and $ut throughout:"; LC_ALL=C TZ=UTC zipinfo -T "$1"
          return 1; }
}
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; } # the build's setting VAR
pack() { cpack --config "$build/CPackConfig.cmake" -B "$PWD/pack" "$@"; }
unfilled() { mkdir -p "$1/cmake" && echo "\$Format:%H %ct\$" >"$1/cmake/export-commit.txt"; }
named() { # named DIR [PREFIX...]: packs what a build of DIR names, run by PREFIX
    "${@:2}" "$(command -v cmake)" -D source_dir="$1" -D binary_dir="$PWD/named" \
        -D version="$version" -D manifest="$src/cmake/factorial.exe.manifest" -D name_commit=ON \
        -P "$src/cmake/commit.cmake" && pack -D CPACK_COMMIT_FILE="$PWD/named/commit.txt"
}
without() { # without TOOLS CMD...: CMD where no TOOL can be found, nor started
    local userns=(-r)
    [ "$(id -u)" != 0 ] || userns=()
    unshare "${userns[@]}" -m true 2>/dev/null || return 77
    unshare "${userns[@]}" -m "$BASH" "$src/tests/rows.sh" mask "$@"
}
readme_names() { # readme_names README: every factorial-VERSION in README is $version
    local named
    named=$(grep -o 'factorial-[0-9][0-9.]*[0-9]' "$1" | sed 's/^factorial-//' | sort -u | xargs)
    [ "$named" = "$version" ] || { echo "README.md names factorial ${named:-of no version}," \
        "but CMakeLists.txt's project() declares $version: make them one"; return 1; }
}
# The release's rows run at the top of a checkout of SOURCE's files, committed.
checkout() {
    mkdir co && tar -C "$src" --exclude=./.git --exclude=./build --exclude=./dist -c . |
        tar -C co -x && cd co && git init -q && commit
}
commit() { git add -A && git -c user.name=r -c user.email=r@e.org commit -qm r --allow-empty; }
release() { bash tools/release.sh "$@"; }
suite() { printf '%s\n' "$@" >tests/CMakeLists.txt && commit; } # a quicker one, for a release
interrupt() { # interrupt SIGNAL: a release, sent SIGNAL once its test has started $daemon
    suite "add_test(NAME d COMMAND sh -c \"setsid -f $daemon && touch $PWD/d && sleep 60\")"
    bash tools/release.sh &
    local pid=$!
    until [ -e d ] || ! kill -0 $pid 2>/dev/null; do sleep 0.1; done
    [ -e d ] || { echo "row: the release ended before its test started $daemon"; return 1; }
    kill -"$1" $pid
    wait $pid
}
gone() { # no daemon is left some seconds later
    for _ in {1..50}; do pgrep -fx "$daemon" >/dev/null || return 0; sleep 0.2; done
    echo "row: $daemon is left"
    pkill -fx "$daemon" # and holds the row's output open
    return 1
}
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    case $1 in
        list) rows_in "$2" ;;
        mask) # mask TOOLS CMD..., in a mount namespace of its own: without's
            for tool in $2; do mount --bind /dev/null "$(command -v "$tool")"; done
            exec "${@:3}" ;;
        *)
            # shellcheck disable=SC2034 # read by the rows
            src=$1 build=$2 version=$3 target=$(cache FACTORIAL_WINDOWS_TARGET)
            # shellcheck disable=SC2034 # a program in a session of its own, as wine's server is
            daemon="sleep 3600.$RANDOM"
            export GIT_CEILING_DIRECTORIES=${TMPDIR:-/tmp} # a row's checkout is the only one
            # shellcheck source=/dev/null # the area's rows, which lint.shell checks on their own
            . "$src/tests/rows/$4.sh"
            row "$5"
            exit "$status" ;;
    esac
fi
