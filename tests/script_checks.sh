# What the tests of the project's own scripts share; sourced after
# `set -uo pipefail`. Their scratch folders' names hold a space, as a user's
# clone may.

errors=0
error() {  # what
    echo "FAILED: $*"
    errors=$((errors + 1))
}

# A scratch folder in `work`, removed at exit.
scratch_folder() {  # name
    work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
    trap 'rm -rf "$work"' EXIT
}

# Commands in DIR that do nothing and succeed, for the tools a script under
# test asks for but the test does not need.
stand_ins() {  # dir tool...
    local dir=$1 tool
    shift
    mkdir -p "$dir"
    for tool in "$@"; do
        printf '#!/bin/sh\nexit 0\n' >"$dir/$tool"
        chmod +x "$dir/$tool"
    done
}
