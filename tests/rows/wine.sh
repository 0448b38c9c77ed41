# shellcheck shell=bash
# wine.sh start, run again at once after a stop, in the x64 suite (rows.sh). The row's prefix,
# server and stand-in for ctest are its own, beside the suite's.
# shellcheck source=../rows.sh
. "${BASH_SOURCE[0]%/*}/../rows.sh"

again-at-once() { # a start whose ctest is killed as it makes the prefix, then a start at once
    local start=("$src/tests/wine.sh" start "$(cache WINE_PROGRAM)")
    export WINEPREFIX=$PWD/prefix TMPDIR=$PWD
    trap 'wineserver -k 2>/dev/null || :' EXIT # should the row end before its stop
    cp "$BASH" ctest # the process the watcher waits for, by its name
    ./ctest -c '"$@"; touch ended; sleep 600' - bash "${start[@]}" &
    until [ -e prefix/drive_c ] || [ -e ended ]; do sleep 0.1; done
    [ ! -e ended ] # it was making the prefix
    kill -KILL $!
    ./ctest -c '"$@"' - bash "${start[@]}"
    [ -e prefix/made ]
    bash "$src/tests/wine.sh" stop
    wineserver -w
}
