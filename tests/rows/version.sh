# shellcheck shell=bash
# The version, stated in CMakeLists.txt's project() and in README.md, the promise users read, in
# the dev suite (rows.sh).
# shellcheck source=../rows.sh
. "${BASH_SOURCE[0]%/*}/../rows.sh"

readme() { # README.md names the downloads of the version project() declares
    readme_names "$src/README.md"
}
readme-of-another-version() {
    cp "$src/README.md" .; edited README.md "0,/factorial-$version/s//factorial-0.0.1/"
    fails readme_names README.md
    says "README.md names factorial .*0\.0\.1.*, but CMakeLists.txt's project() declares $version"
}
