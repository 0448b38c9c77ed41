# shellcheck shell=bash
# The version, stated in CMakeLists.txt's project() and in README.md, the promise users read, in
# the dev suite (rows.sh).
# shellcheck source=../rows.sh
. "${BASH_SOURCE[0]%/*}/../rows.sh"

readme() { # README.md names the downloads of the version project() declares
    readme_names "$src/README.md"
}
readme-of-another-version() { # one download of the version, and one of another
    printf 'factorial-%s-windows-x86.zip\n' "$version" "$version.9" >README.md
    fails readme_names README.md
    says "README.md names factorial .*$version\.9.*, but CMakeLists.txt's project() declares"
}
