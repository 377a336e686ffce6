#!/usr/bin/env bash
# What the README, CHANGELOG.md, INSTALL.txt and docs/ tell a user holds for
# the tree they sit in: every file, folder and script they name exists (the
# commands of tools/ can be run), links lead to files, and the README and the changelog
# give the version the CMake project sets.
#   tests/docs_stay_true.sh SOURCE-DIR VERSION
set -uo pipefail
top=$1 version=$2
cd "$top" || exit 1
errors=0
error() {
    echo "FAILED: $*"
    errors=$((errors + 1))
}
docs=(README.md CHANGELOG.md packaging/INSTALL.txt tests/README.md docs/*.md)
folders='\.ci|bench|cmake|common|docs|gif|input|packaging|platform|plugin|samples|tests|tools'
for doc in "${docs[@]}"; do
    [ -f "$doc" ] || { error "$doc is missing"; continue; }
    # Names from the top of the tree, and links, which are from the document's folder.
    while IFS= read -r name; do
        name=${name%%[.,:;)]}
        case $name in
            *.exe | *[A-Z][A-Z][A-Z]*) continue ;;  # a build's output, or a placeholder (TARGET)
        esac
        # shellcheck disable=SC2086  # a name may end in a wildcard (tests/windows_heap_watch.*)
        set -- $name
        [ -e "$1" ] || error "$doc names $name, which is not in the tree"
        case $name in
            tools/*.sh | .ci/run)
                if [ "$(head -c 2 "$1")" = '#!' ] && [ ! -x "$1" ]; then
                    error "$doc names $name, which cannot be run"
                fi
                ;;
        esac
    done < <(grep -oE "(^|[^A-Za-z0-9_./-])($folders)/[A-Za-z0-9_./*-]*" "$doc" |
        sed -E 's/^[^.A-Za-z]//' | sort -u)
    while IFS= read -r link; do
        case $link in http* | \#*) continue ;; esac
        [ -e "$(dirname "$doc")/${link%%#*}" ] || error "$doc links to $link, which is not there"
    done < <(grep -oE '\]\([^)]+\)' "$doc" | sed -E 's/^\]\((.*)\)$/\1/' | sort -u)
done
grep -qF "version $version" README.md || error "README.md does not say 'version $version'"
grep -qE "^## $version( |$)" CHANGELOG.md || error "CHANGELOG.md has no section '## $version'"
[ "$errors" -eq 0 ]
