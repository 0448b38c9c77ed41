# shellcheck shell=bash
# Builds that are not the download's, in the Windows suites (rows.sh).
# shellcheck source=../rows.sh
. "${BASH_SOURCE[0]%/*}/../rows.sh"

in-out-again() { # a second build, in another folder, does nothing
    cmake -S "$src" --preset "windows-$target" -B out
    timeout 300 cmake --build out
    timeout 300 cmake --build out >out/again.log
    [ "$(grep -cE 'Re-running CMake|Build|Link' out/again.log)" = 0 ]
}
plain-mingw-w64() { # without git or strip-nondeterminism, and with the posix-thread compiler
    local triple
    triple=$(basename "$(cache CMAKE_OBJDUMP)" -objdump)
    without "git strip-nondeterminism" cmake -G Ninja -S "$src" -B plain \
        -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_CXX_COMPILER="$triple-g++-posix"
    cmake --build plain
    [ "$(wrestool -l plain/factorial.exe | cut -d' ' -f1 | xargs)" = "--type=16 --type=24" ]
    # On the suite's wine server: a row that outlives its suite starts none of its own.
    without wineserver bash "$src/tests/e2e.sh" five crlf "$(cache WINE_PROGRAM)" \
        "$PWD/plain/factorial.exe"
}
