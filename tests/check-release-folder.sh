#!/bin/sh
# SPDX-License-Identifier: MIT
# The package command's folder holds a whole release or nothing: after a
# run that failed, and after runs killed at several points on their way,
# packages/ is absent, empty, or a set of files that its SHA256SUMS lists
# entirely and verifies.  Its own build, with the programs that packaging
# handles differently (the Linux packages and the Windows ZIP).
#
#   check-release-folder.sh SOURCE_DIR WORK_DIR GENERATOR
set -eu

source_dir=$1 work=$2 generator=$3
build=$work/build
packages=$build/packages
staging=$build/cpack
rm -rf "$work"
mkdir -p "$work"

quietly() {
    if ! "$@" >"$work/log" 2>&1; then
        cat "$work/log" >&2
        echo "failed: $*" >&2
        exit 1
    fi
}
quietly cmake -S "$source_dir" -B "$build" -G "$generator" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF -DTEN_PROGRAM_BUILD_ARM64=OFF
quietly cmake --build "$build"

failures=0
# whole_or_nothing WHEN: fails the check unless packages/ is absent, empty,
# or whole.  Files in the program's folder (the unsigned .exe's line) are
# not files of packages/ itself.
whole_or_nothing() {
    if [ ! -d "$packages" ] || [ -z "$(ls -A "$packages")" ]; then
        echo "$1: packages/ holds nothing"
        return
    fi
    problem=""
    if [ ! -f "$packages/SHA256SUMS" ]; then
        problem="files, but no SHA256SUMS: $(ls -A "$packages" | tr '\n' ' ')"
    else
        listed=$(sed 's/^[0-9a-f]*  //' "$packages/SHA256SUMS")
        for file in $(ls -A "$packages"); do
            case $file in SHA256SUMS | SHA256SUMS.asc) continue ;; esac
            if ! printf '%s\n' "$listed" | grep -Fqx "$file"; then
                problem="$problem $file is not in SHA256SUMS;"
            fi
        done
        if ! (cd "$packages" && grep -v '^[0-9a-f]*  .*/' SHA256SUMS |
              sha256sum --check --strict --quiet) >"$work/check" 2>&1; then
            problem="$problem $(tr '\n' ' ' <"$work/check")"
        fi
    fi
    if [ -n "$problem" ]; then
        echo "$1: packages/ holds a release that is not whole: $problem" >&2
        failures=$((failures + 1))
    else
        echo "$1: packages/ holds a whole release of $(wc -l <"$packages/SHA256SUMS") files"
    fi
}

quietly cmake --build "$build" --target ten-program-packages
whole_or_nothing "after a good run"

if SOURCE_DATE_EPOCH=not-a-date cmake --build "$build" --target ten-program-packages >"$work/log" 2>&1; then
    echo "the package command succeeded with SOURCE_DATE_EPOCH=not-a-date" >&2
    failures=$((failures + 1))
fi
if [ -d "$packages" ] && [ -n "$(ls -A "$packages")" ]; then
    echo "a failed run after a good one left: $(ls -A "$packages" | tr '\n' ' ')" >&2
    failures=$((failures + 1))
else
    echo "after a failed run: packages/ holds nothing"
fi

# kill_when MARK WHAT: runs the package command after a good run, in a
# process group of its own, and kills the whole group once MARK, a pattern
# in the build folder, matches (or lets it end, should it end first).  For
# packages/*, the first file to stand in packages/, it starts without the
# good run's release.
kill_when() {
    quietly cmake --build "$build" --target ten-program-packages
    # The last run's files would show the mark at once.
    rm -rf "$staging" "$work/group"
    if [ "$1" = "packages/*" ]; then
        rm -rf "$packages"
    fi
    setsid -w sh -c 'echo $$ >"$0"; exec "$@"' "$work/group" \
        cmake --build "$build" --target ten-program-packages >"$work/log" 2>&1 &
    run=$!
    # Matched inside the build folder, whose own path may hold spaces.
    while kill -0 "$run" 2>/dev/null && ! (cd "$build" && ls -d $1) >/dev/null 2>&1; do
        sleep 0.01
    done
    if [ -s "$work/group" ] && kill -KILL -"$(cat "$work/group")" 2>/dev/null; then
        when="killed once $2"
    else
        when="(ended before $2)"
    fi
    wait "$run" || true
    whole_or_nothing "$when"
}
kill_when cpack/native "cpack began the Linux packages"
kill_when cpack/windows "cpack began the ZIP"
kill_when cpack/source "the source archive was begun"
kill_when "cpack/release/*.deb" "the packages were being gathered"
kill_when cpack/release/SHA256SUMS "the release was being checked"
kill_when "packages/*" "a file stood in packages/"

if [ "$failures" -ne 0 ]; then
    exit 1
fi
