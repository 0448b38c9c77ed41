# shellcheck shell=bash
# The packing's stops, in the Windows suites, on the suite's build: each row plants the fault it
# is named for, and ends with what the packing must then do (rows.sh).
# shellcheck source=../rows.sh
. "${BASH_SOURCE[0]%/*}/../rows.sh"

epoch-too-early() {
    pack; ls pack/*.zip # an earlier zip, which the stop must remove
    SOURCE_DATE_EPOCH=315576059 fails pack
    says "is 315576059, but a zip dates its files from 315576060 to 4294967295 seconds"
    [ -z "$(ls pack/*.zip*)" ]
}
epoch-too-late() {
    SOURCE_DATE_EPOCH=4294967296 fails pack
    says "is 4294967296, but a zip dates its files from 315576060 to 4294967295 seconds"
}
epoch-not-a-number() {
    SOURCE_DATE_EPOCH=1e9 fails pack
    says "SOURCE_DATE_EPOCH is '1e9', not a whole number"
}
epoch-earliest() {
    SOURCE_DATE_EPOCH=315576060 pack
    dated pack/*.zip 315576060
}
epoch-latest() {
    SOURCE_DATE_EPOCH=4294967295 pack
    dated pack/*.zip 4294967295
}
commit-of-1970() {
    unfilled s
    echo "$(printf %040d 0) 100" >s/cmake/export-commit.txt
    fails named s
    says ", 100, but a zip dates its files from 315576060"
}
without-git() {
    unfilled s
    fails named s env PATH=/nonexistent
    says "No download from a build that names no commit: git is not installed"
}
no-commit-yet() {
    unfilled s; git init -q s
    fails named s
    says "names no commit: fatal: .* does not have any commits yet"
}
outside-a-checkout() {
    unfilled s
    fails named s
    says "names no commit: fatal: not a git repository"
}
strip-nondeterminism-failing() {
    fails pack -D CPACK_STRIP_NONDETERMINISM=false
    says "strip-nondeterminism failed on .*; no zip is left"
    [ -z "$(ls pack/*.zip*)" ]
}
