# shellcheck shell=bash
# The rows of download-check.sh, which runs them once it has checked the download: each fault the
# check is there for, planted in a copy of the download or of the export, must be refused, saying
# what it is (rows.sh). In a copy of the download, edit MEMBER PERL changes a member, and seal
# [EPOCH] dates the zip and writes its checksum again, so that only the row's fault is left.
# shellcheck source=../download-check.sh
. "${BASH_SOURCE[0]%/*}/../download-check.sh"

another-checksum() {
    tampered; seal
    printf '%064d  %s\n' 0 "$name.zip" >"$name.zip.sha256"
    refused "zip.sha256 does not pass"
}
an-extra-file() {
    tampered
    # shellcheck disable=SC2016 # Perl's $_
    edit extra.txt '$_ = q(x)'; seal
    refused "the zip holds: .*/extra.txt"
}
a-missing-file() {
    tampered
    # shellcheck disable=SC2016 # Perl's $_
    edit README.txt 'undef $_'; seal
    refused "the zip holds: .* README.txt is not README.md"
}
another-README.txt() {
    tampered
    # shellcheck disable=SC2016 # Perl's $_
    edit README.txt '$_ .= qq(x\r\n)'; seal
    refused "README.txt is not README.md in CR LF"
}
README.txt-in-LF() {
    tampered; edit README.txt 's/\r\n/\n/g'; seal
    refused "README.txt is not README.md in CR LF"
}
another-commit() {
    tampered; edit VERSION.txt 's/commit \K\w+/0 x 40/e'; seal
    refused "VERSION.txt is not"
}
an-entry-dated-otherwise() {
    tampered; seal $((date + 2))
    refused "is not dated"
}
another-import() {
    tampered; edit factorial.exe 's/msvcrt\.dll\0/zlib1.dll\0\0/'; seal
    refused "zlib1.dll: .* check above"
}
a-record-of-another-commit() {
    tampered; edited "$record" "s/^Commit: .*/Commit: $(printf %040d 0)/"
    refused "names another commit"
}
a-record-with-another-size() {
    tampered; edited "$record" "s/^\( [0-9a-f]*\) [0-9]* $name.zip/\1 1 $name.zip/"
    refused "$record does not give [0-9a-f]* [0-9]* $name.zip"
}
a-record-naming-another-toolchain() {
    tampered; edited "$record" "s/^ cmake (= .*)/ cmake (= 0)/"
    refused "names a toolchain other than the pinned one .*: cmake=0, pinned cmake="
}
a-changed-byte-compared() {
    cp "$build/$name".zip* .; cp "$name.zip" before.zip
    printf X | dd of="$name.zip" bs=1 seek=100 conv=notrunc status=none
    differ before.zip "$name.zip"
    fails same .
    says "$name.zip differs"
}
the-check-outside-a-checkout() { # which says why, and leaves no folder of its own
    local row=$PWD
    cp -a "$work/export" copy; cd copy
    fails bash tests/download-check.sh "$target"
    says ": fatal: not a git repository"
    [ "$(compgen -G "$TMPDIR/tmp.*" | grep -cv "^$row")" = 0 ]
}
a-TMPDIR-closed-to-other-users() { # the check says so before reprotest builds as nobody in it
    [ "$(id -u)" = 0 ] || exit 77 # only root varies the user
    mkdir -m 700 closed; mkdir closed/tmp
    TMPDIR=$PWD/closed/tmp fails bash "$src/tests/download-check.sh" "$target"
    says "reprotest builds as nobody, who cannot reach $PWD/closed/tmp/tmp\.[^ ]*: a folder above"
}
a-date-changed-compared() {
    local before
    cp -a "$src/README.md" .; before=$(state .); touch README.md
    [ "$(state .)" != "$before" ]
}
a-byte-dated-by-the-build() {
    fails plant "const char* b = __DATE__;"
    says "$differs"
}
a-byte-naming-the-builds-folder() {
    fails plant "const char* b = __FILE__;"
    says "$differs"
}
a-byte-of-the-weekday-in-UTC() {
    # shellcheck disable=SC2016 # CMake's ${b}
    fails plant "int b = B;" 'string(TIMESTAMP b "%w" UTC)' \
        'target_compile_definitions(factorial PRIVATE B=1${b})'
    says "$differs"
}
a-byte-of-the-hour-in-UTC() {
    # shellcheck disable=SC2016 # CMake's ${b}
    fails plant "int b = B;" 'string(TIMESTAMP b "%H" UTC)' \
        'target_compile_definitions(factorial PRIVATE B=1${b})'
    says "$differs"
}
