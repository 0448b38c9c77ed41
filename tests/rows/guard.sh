# shellcheck shell=bash
# wine.sh guard, both ways, in the 32-bit Windows suite on every host (rows.sh).
# shellcheck source=../rows.sh
. "${BASH_SOURCE[0]%/*}/../rows.sh"

skips() { # with a probe that the kernel refuses, an ELF header for AArch64
    bash "$src/tests/wine.sh" foreign-elf probe
    FACTORIAL_I386_PROBE=$PWD/probe fails 77 bash "$src/tests/wine.sh" guard true
    says "32-bit wine cannot start here: this host's kernel refuses to execute 32-bit x86"
}
runs() { # with a probe that runs, the test runs: it is not skipped
    FACTORIAL_I386_PROBE=$BASH bash "$src/tests/wine.sh" guard true ||
        { echo "row: the guard did not run the test (status $?)"; return 1; }
}
