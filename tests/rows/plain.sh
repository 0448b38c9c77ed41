# shellcheck shell=bash
# The plain build, `cmake -B build && cmake --build build`, needs only CMake and a compiler; the
# tests are asked for (rows.sh). In the dev suite; CMake's own switch hides a package.
# shellcheck source=../rows.sh
. "${BASH_SOURCE[0]%/*}/../rows.sh"

no-test-packages() { # without GoogleTest or Google Benchmark, with make for a generator
    cmake -G "Unix Makefiles" -S "$src" -B plain -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
        -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
    cmake --build plain
    echo 5 >input.txt
    plain/factorial
    [ "$(cat output.txt)" = 120 ]
}
tests-without-googletest() {
    fails cmake -G "Unix Makefiles" -S "$src" -B t -DFACTORIAL_TESTS=ON \
        -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
    says "The tests (FACTORIAL_TESTS) need GoogleTest and GMP: install libgtest-dev and libgmp-dev"
}
