#!/usr/bin/env bash
# The release command: both Windows downloads of a commit into dist/, with a record of what built
# them. HACKING.md, "The downloads", says what it does, and what each way it can end leaves.
set -euo pipefail
# What this run makes goes as it ends, but what it published: the trap is set before anything is
# made. A step is an unshare whose child is the first process of a PID namespace (see run).
work='' source='' made='' stage='' new_dist='' published='' pending='' commit='' set=''
leave() {
    set +e && trap - ERR && trap '' INT TERM HUP
    stop
    rm -rf ${work:+"$work"} ${made:+"$source"} ${stage:+"$stage"}
    [ -z "$new_dist" ] || [ -n "$published" ] || rmdir dist
}
stop() { # ends what this run started: each child, and the namespace of a step with it
    local children=() child first firsts=()
    read -ra children <"/proc/$$/task/$$/children"
    for child in "${children[@]}"; do
        read -ra first <"/proc/$child/task/$child/children"
        firsts+=("${first[@]}")
        kill -KILL "$child" # before its namespace's first process, or unshare reports its end
    done
    kill -KILL "${firsts[@]}"
    wait
    for first in "${firsts[@]}"; do # gone, or a zombie, once the kernel has ended its namespace
        for _ in {1..100}; do
            grep -qs '^State:[[:space:]]*[^Z]' "/proc/$first/status" || break
            sleep 0.05
        done
    done
} 2>/dev/null
trap leave EXIT
fail() { echo "release: $*" >&2; exit 1; }
trap 'fail "it stopped at line $LINENO of tools/release.sh"' ERR
quit() { # quit SIGNAL
    set +e && trap - ERR && trap '' INT TERM HUP
    stop
    if [ -n "$published" ]; then
        echo "release: interrupted by SIG$1, once dist/$set held the downloads of $commit" >&2
    else
        echo "release: interrupted by SIG$1; nothing of this run is left, and dist/ is as it" \
            "was" >&2
    fi
    exit $((128 + $(kill -l "$1")))
}
on() { # on HANDLER: each signal that ends a run calls HANDLER SIGNAL
    # shellcheck disable=SC2064 # the signal's name, now
    for signal in INT TERM HUP; do trap "$1 $signal" "$signal"; done
}
held() { pending=$1; } # the signal ends the run once it has published
on quit
trap : PIPE # a closed output is a failed write, which is reported, rather than a silent end
usage="usage: bash tools/release.sh [--export DIR] [COMMIT], at the top of a checkout"
export_to=
[ "${1-}" != --export ] || { [ -n "${2-}" ] || fail "$usage"; export_to=$2 && shift 2; }
{ [ $# -le 1 ] && [[ ${1-HEAD} =~ ^[^-] ]]; } || fail "$usage"
name=${1-HEAD}

# The checkout it runs in, read as its owner's git reads it, but for the caller's repository
# variables and what would make a name resolve to another commit (grafts, replace refs).
export PATH=/usr/bin:/bin LC_ALL=C.UTF-8
unset LANGUAGE # git's words, which the release reads, are its English ones
umask 022
git --version >/dev/null 2>&1 || fail "git is not installed"
# shellcheck disable=SC2046 # a name a line
unset $(git rev-parse --local-env-vars)
export GIT_NO_REPLACE_OBJECTS=1 GIT_GRAFT_FILE=/nonexistent
top=$(git rev-parse --show-toplevel 2>&1) || fail "${top%%$'\n'*}"
[ "$top" = "$(pwd -P)" ] || fail "run it at the top of the checkout, $top"
[ -n "$export_to" ] || [ -d dist ] || { [ ! -e dist ] && [ ! -L dist ]; } ||
    fail "dist is not a folder, where the downloads go: move it, and release again"
{ said=$(git -c core.warnAmbiguousRefs=true rev-parse --verify "$name" 2>&1) &&
    commit=$(git rev-parse --verify -q "${said##*$'\n'}^{commit}"); } || {
    [ -n "$(git for-each-ref --count=1)" ] || fail "this folder has no commit yet"
    fail "'$name' names no commit"
}
[[ $said != *"is ambiguous"* ]] ||
    fail "'$name' is ambiguous: name it as refs/heads/$name or refs/tags/$name"
head=$(git rev-parse --verify -q HEAD) || head=
objects=$(git rev-parse --path-format=absolute --git-path objects)
format=$(git rev-parse --show-object-format)

# Nothing of the caller's environment reaches what follows, and no git setting of the checkout's.
{ tmp=$(realpath -e "${TMPDIR:-/tmp}" 2>/dev/null) &&
    work=$(mktemp -d -p "$tmp" factorial-release.XXXXXX); } ||
    fail "no temporary folder in ${TMPDIR:-/tmp}"
clean=(/usr/bin/env -i --default-signal PATH=/usr/bin:/bin LC_ALL=C.UTF-8 TZ=UTC
    HOME="$work/home" TMPDIR="$work/tmp")
git=("${clean[@]}" GIT_CONFIG_NOSYSTEM=1 GIT_ATTR_NOSYSTEM=1 GIT_NO_REPLACE_OBJECTS=1
    GIT_INDEX_FILE="$work/index" git --git-dir="$work/git" --work-tree="$top")
source=${export_to:-$work/source}
mkdir "$work/home" "$work/tmp"
"${clean[@]}" git init -q --bare --object-format="$format" "$work/git"
echo "$objects" >"$work/git/objects/info/alternates"
if "${git[@]}" rev-list --objects --missing=print "$commit^{tree}" | grep '^?' >/dev/null; then
    fail "this clone lacks files of $commit: git archive $commit >/dev/null fetches them"
fi
# The files against HEAD's, each read afresh, as no filter of the checkout's runs.
[ -z "$head" ] || { "${git[@]}" read-tree "$head" && "${git[@]}" update-index --refresh; } \
    >/dev/null || echo "release: this checkout has changes to tracked files; they are not" \
    "released, $commit is" >&2
{ mkdir "$source" && made=1 && "${git[@]}" archive "$commit" |
    "${clean[@]}" tar -x --touch --no-same-permissions -C "$source"; } ||
    fail "exporting $commit failed"
[ -f "$source/tools/toolchain.txt" ] || fail "$commit is older than this release command, which" \
    "needs its tools/toolchain.txt: release it with its own (git checkout $commit)"

pinned=$(grep -v '^#' "$source/tools/toolchain.txt" | sort)
# shellcheck disable=SC2046 # a package a word
installed=$(dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package}=${Version}\n' \
    $(cut -d= -f1 <<<"$pinned") 2>/dev/null | sed -n 's/^ii  //p' | sort || true)
[ "$installed" = "$pinned" ] || echo "release: the toolchain here is not the one" \
    "tools/toolchain.txt pins: here $(comm -13 <(echo "$pinned") <(echo "$installed") | xargs)," \
    "pinned $(comm -23 <(echo "$pinned") <(echo "$installed") | xargs); the zips may differ" \
    "from the downloads" >&2
read -r _ date <"$source/cmake/export-commit.txt"
said=$("${clean[@]}" cmake -D date="$date" -P "$source/cmake/package-date.cmake" 2>&1) || {
    [[ $said == *"(message):"* ]] || fail "checking the commit's date failed: ${said%%$'\n'*}"
    fail "commit $commit is $(tr -s ' \n' ' ' <<<"${said#*(message):}" | sed 's/^ //; s/ $//')"
}
[ -z "$export_to" ] || { made= && exit 0; }
{ cp /bin/true "$work/tmp/probe" && "$work/tmp/probe" 2>/dev/null; } ||
    fail "programs cannot run in $tmp: set TMPDIR to a folder where they can"
free=$(($(df --output=avail -m "$work" | tail -n 1)))
[ "$free" -ge 3000 ] || echo "release: $tmp has $free MB free, and a release needs about 3 GB" \
    "there; TMPDIR names another folder" >&2
ns=(setpriv --pdeathsig KILL unshare --pid --fork --kill-child --mount-proc)
[ "$(id -u)" = 0 ] || ns+=(--map-current-user)
"${ns[@]}" true 2>/dev/null || fail "this host does not let it start a PID namespace" \
    "(unshare --pid): run it as root, or where unprivileged user namespaces are allowed"

# Each step runs in a session and a PID namespace of its own, whose first process is the step's
# command: when it ends, or the release does, even by SIGKILL, the kernel ends every process of the
# namespace. Parent-death signals tie it to the release: the release's child (setpriv, then unshare)
# dies with the release, and the first process with that child (--kill-child). A parent may die
# before its child has set that signal, so the first process checks, once its own is set, that its
# parent is the release's child (tied). Its output goes to stderr: stdout is the release's result.
run() {
    (cd "$source" && exec 9</proc && exec "${ns[@]}" bash -c "$(declare -f tied); tied \"\$@\"" \
        tied $$ setsid -w "${clean[@]}" "$@") >&2 &
    local status=0
    wait $! || status=$?
    [ $status != 141 ] || fail "its output was closed (SIGPIPE), so it stopped"
    return $status
}
tied() { # tied RELEASE COMMAND...: COMMAND, as a step's first process, once its parent (unshare)
    # is known to be RELEASE's child. The namespace's /proc shows it no parent: fd 9 is the host's.
    local key value up=self
    for _ in parent grandparent; do
        while read -r key value; do [ "$key" != PPid: ] || up=$value; done \
            <"/proc/self/fd/9/$up/status"
    done 2>/dev/null
    [ "$up" = "$1" ] || exit 1
    exec 9<&-
    exec "${@:2}"
}
skips=
for target in x86 x64; do
    preset=windows-$target results=$work/$target.xml
    { run cmake --preset $preset && run cmake --build --preset $preset &&
        run ctest --preset $preset -LE release --output-junit "$results"; } ||
        fail "the $preset workflow failed"
    ran=$(grep -cE '<testcase .* status="(run|notrun)"' "$results" || true)
    tests=$(cd "$source" && "${clean[@]}" ctest --preset $preset -LE release -N |
        sed -n 's/^Total Tests: //p')
    [ "$ran" = "$tests" ] ||
        fail "the $preset suite ran $ran of its $tests tests; nothing is packed"
    run cpack --preset $preset || fail "packing the $preset zip failed"
    skipped=$(grep -c 'status="notrun"' "$results" || true)
    why=$(sed -n '/status="notrun"/,/<\/testcase>/{/<system-out>/{s/.*<system-out>//p;q}}' \
        "$results")
    [ "$skipped" = 0 ] ||
        skips+=$'\n'"release: $skipped of $preset's $tests tests were skipped here: $why"
done

zips=("$source"/build/windows-{x86,x64}/factorial-*.zip)
version=${zips[0]##*/factorial-} && version=${version%-windows-*}
set=factorial-$version record=$work/factorial-$version.buildinfo
{
    printf 'Format: 1.0\nSource: factorial\nVersion: %s\nCommit: %s\n' "$version" "$commit"
    echo "Build-Architecture: $(dpkg --print-architecture 2>/dev/null || uname -m)"
    echo "Checksums-Sha256:"
    for zip in "${zips[@]}"; do
        echo " $(cut -d' ' -f1 "$zip.sha256") $(stat -c %s "$zip") ${zip##*/}"
    done
    echo "Installed-Build-Depends:"
    sed 's/^\([^=]*\)=\(.*\)/ \1 (= \2),/; $s/,$//' <<<"$installed"
} >"$record"

# The version's set is one folder, dist/factorial-VERSION, published by one rename with the
# signals held, never a mix: an earlier set of the version is moved aside into the stage just
# before, and removed with it after. Two releases into one dist/ take turns, by a lock on it.
files=("${zips[@]}" "${zips[@]/%/.sha256}" "$record")
[ -d dist ] || { mkdir dist && new_dist=1; } || fail "making dist/ failed"
exec {lock}<dist
flock -n "$lock" || { echo "release: another release is publishing into dist/; this one waits" \
    "for it" >&2; flock "$lock" & wait $!; }
strays=$(find "dist/$set" -mindepth 1 -maxdepth 1 -printf '%y %f\n' 2>/dev/null |
    grep -vxF "$(printf 'f %s\n' "${files[@]##*/}")" | cut -d' ' -f2- | xargs || true)
[ -z "$strays" ] || fail "dist/$set holds what no release put there ($strays): move it, and" \
    "release again; dist/ is as it was"
[ ! -e "dist/$set" ] || [ -d "dist/$set" ] ||
    fail "dist/$set is not a folder: move it, and release again; dist/ is as it was"
{ stage=$(mktemp -d -p dist .factorial-release.XXXXXX) && mkdir "$stage/$set" &&
    cp "${files[@]}" "$stage/$set"; } ||
    fail "copying the downloads into dist/ failed; it is as it was"
on held
earlier=$stage/earlier
if [ -e "dist/$set" ]; then
    said=$(mv -T "dist/$set" "$earlier" 2>&1) ||
        fail "moving dist/$set aside failed (${said#mv: }); dist/ is as it was"
fi
if ! said=$(mv -T "$stage/$set" "dist/$set" 2>&1); then
    [ ! -e "$earlier" ] || mv -T "$earlier" "dist/$set" || { stage='' && fail "publishing" \
        "dist/$set failed (${said#mv: }), and the earlier one is in $earlier: move it back"; }
    fail "publishing dist/$set failed (${said#mv: }); dist/ is as it was"
fi
published=1
rm -rf "$stage" && stage=''
on quit
[ -z "$pending" ] || quit "$pending"
{
    for zip in "${zips[@]##*/}"; do
        echo "dist/$set/$zip: commit $commit, SHA-256 $(cut -d' ' -f1 "dist/$set/$zip.sha256")"
    done
    echo "dist/$set/${record##*/}: what built them$skips"
} 2>"$work/said" || {
    why=$(sed -n 's/.*write error: //p' "$work/said" | head -n 1)
    [ "$why" != "Broken pipe" ] || why="its output was closed"
    fail "dist/$set holds the downloads of $commit, but its closing lines could not be" \
        "written: ${why:-?}"
}
