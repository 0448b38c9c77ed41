# shellcheck shell=bash
# The linters' own rows, in the dev suite (rows.sh).
# shellcheck source=../rows.sh
. "${BASH_SOURCE[0]%/*}/../rows.sh"

shell.planted() { # a finding in a script of its own fails lint.shell's command, naming the line
    # shellcheck disable=SC2016 # the planted script's own $1
    printf '#!/bin/bash\nf() { :; }\n[ -n "$1" ] && f || f\n' >planted.sh
    fails "$(cache SHELLCHECK_PROGRAM)" -f gcc planted.sh
    says "planted.sh:3:[0-9]*: note: .*SC2015"
}
