# shellcheck shell=bash
# The release command's stops and guarantees, in the x64 suite, which runs on every host; the
# release leaves them out (label release). Each row runs at the top of a checkout of its own, made
# from the source's files (rows.sh), plants the fault it is named for, and ends with what the
# release must then do.
# shellcheck source=../rows.sh
. "${BASH_SOURCE[0]%/*}/../rows.sh"

no-git() {
    checkout
    fails without git bash tools/release.sh
    says "release: git is not installed"
}
no-commit-yet() {
    checkout; rm -rf .git; git init -q
    fails release
    says "release: this folder has no commit yet"
}
a-name-both-a-tag-and-a-branch() {
    checkout; git tag v; git branch v
    fails release v
    says "release: 'v' is ambiguous: name it as refs/heads/v or refs/tags/v"
}
HEAD-1-grafted-away() {
    local first
    checkout; first=$(git rev-parse HEAD); commit
    git rev-parse HEAD >.git/info/grafts
    fails git rev-parse -q --verify HEAD~1 # the checkout's git sees no parent
    release --export ../x HEAD~1
    grep "^$first " ../x/cmake/export-commit.txt
}
GIT_DIR-naming-another-clone() {
    checkout; git clone -q . ../other; commit
    [ "$(GIT_DIR=../other/.git git rev-parse HEAD)" != "$(git rev-parse HEAD)" ]
    GIT_DIR=../other/.git release --export ../x
    grep "^$(git rev-parse HEAD) " ../x/cmake/export-commit.txt
}
a-filter-and-an-fsmonitor() {
    checkout
    git config core.fsmonitor "touch ../fsmonitor-ran #"
    git config filter.f.clean "touch ../filter-ran && cat"
    echo "* filter=f" >.git/info/attributes
    touch README.md; git status >/dev/null # the checkout's git runs both
    rm ../fsmonitor-ran ../filter-ran; touch README.md
    release --export ../x 2>../said
    [ ! -e ../fsmonitor-ran ]; [ ! -e ../filter-ran ]
    [ "$(grep -c 'changes to tracked' ../said)" = 0 ]
}
a-toolchain-other-than-the-pin() {
    checkout; edited tools/toolchain.txt 's/^cmake=.*/cmake=0/'; commit
    release --export ../x 2>"$said"
    says "release: the toolchain here is not the one tools/toolchain.txt pins: here [^,]*cmake=[^0]"
    says ", pinned [^;]*cmake=0[ ;]"
}
a-commit-of-1970() {
    checkout; GIT_COMMITTER_DATE="@100 +0000" commit
    [ "$(git log -1 --format=%ct)" = 100 ]
    fails release
    says "release: commit [0-9a-f]* is dated 100, but a zip dates its files from"
}
a-suite-with-a-test-disabled() {
    checkout
    suite "add_test(NAME one COMMAND true)" "add_test(NAME two COMMAND true)" \
        "set_tests_properties(two PROPERTIES DISABLED 1)"
    fails release
    says "release: the windows-x86 suite ran 1 of its 2 tests; nothing is packed"
}
SIGTERM-with-TMPDIR-through-a-symlink() {
    checkout; mkdir ../tmp; ln -s tmp ../link
    TMPDIR=../link// fails 143 interrupt TERM
    gone; [ -z "$(ls -A ../tmp)" ]
    says "release: interrupted by SIGTERM; nothing of this run is left"
}
SIGKILL() {
    checkout; mkdir ../tmp
    TMPDIR=../tmp fails 137 interrupt KILL
    gone
}
dist-a-file() { # refused before anything builds
    checkout; touch dist; mkdir ../tmp
    TMPDIR=../tmp fails release
    says "release: dist is not a folder, where the downloads go"
    [ -f dist ]; [ -z "$(ls -A ../tmp)" ]
}
over-an-earlier-release-then-to-dev-full() {
    local set=dist/factorial-$version earlier
    checkout; suite "add_test(NAME one COMMAND true)"
    mkdir -p "$set/notes" dist/other; echo mine >dist/other/file
    fails release
    says "release: dist/factorial-$version holds what no release put there (notes): move it"
    rmdir "$set/notes"; release; earlier=$(sed -n 's/^Commit: //p' "$set"/*.buildinfo)
    commit; mkdir ../tmp
    TMPDIR=../tmp fails sh -c "bash tools/release.sh >/dev/full"
    [ -z "$(ls -A ../tmp)" ]; [ "$(ls -A dist)" = "factorial-$version"$'\n'other ]
    (cd "$set" && sha256sum -c ./*.sha256)
    [ "$(sed -n 's/^Commit: //p' "$set"/*.buildinfo)" = "$(git rev-parse HEAD)" ]
    [ "$earlier" != "$(git rev-parse HEAD)" ]; [ "$(cat dist/other/file)" = mine ]
    says "dist/factorial-$version holds the downloads of [0-9a-f]*, but its closing lines could not"
}
a-second-release-while-the-first-publishes() { # waits for the lock on dist/, and says so
    checkout; suite "add_test(NAME one COMMAND true)"; mkdir dist
    timeout 120 flock dist sh -c 'until grep -qs waits ../said; do sleep 0.1; done' &
    release 2>../said
    wait $!
    (cd "dist/factorial-$version" && sha256sum -c ./*.sha256)
    grep "release: another release is publishing into dist/; this one waits for it" ../said
}
