#!/bin/sh
# SPDX-License-Identifier: MIT
# The package command's folder holds a whole release or nothing: after a
# run that failed, and after runs killed at several points on their way,
# packages/ is absent, empty, or a whole release: the files its manifest
# names, no others, and SHA256SUMS naming exactly them, so that sha256sum
# -c, with no option, passes on the whole folder and fails on it with a
# file missing.  Its own build, of every program; it is killed while each
# is staged.
#
#   check-release-folder.sh SOURCE_DIR WORK_DIR GENERATOR RELEASE PYTHON3
set -eu

source_dir=$1 work=$2 generator=$3 release=$4 python3=$5
build=$work/build
packages=$build/packages
staging=$build/package-staging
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
    -DBUILD_TESTING=OFF
quietly cmake --build "$build"

failures=0
# whole_or_nothing WHEN: fails the check unless packages/ is absent, empty,
# or whole.
whole_or_nothing() {
    if [ ! -d "$packages" ] || [ -z "$(ls -A "$packages")" ]; then
        echo "$1: packages/ holds nothing"
        return
    fi
    problem=""
    if [ ! -f "$packages/SHA256SUMS" ] || [ ! -f "$packages/$release.manifest.json" ]; then
        problem="files, but no SHA256SUMS or manifest: $(ls -A "$packages" | tr '\n' ' ')"
    elif ! "$python3" -I "$source_dir/packaging/release.py" files "$packages/$release.manifest.json" \
            >"$work/named" 2>&1; then
        problem="its manifest cannot be read: $(tr '\n' ' ' <"$work/named")"
    else
        for file in $(ls -A "$packages"); do
            case $file in SHA256SUMS | SHA256SUMS.asc | InRelease) continue ;; esac
            if ! grep -Fqx "$file" "$work/named"; then
                problem="$problem $file is not in the manifest;"
            fi
        done
        while read -r file; do
            [ -f "$packages/$file" ] || problem="$problem the manifest's $file is missing;"
        done <"$work/named"
        if ! (cd "$packages" && sha256sum --check --strict --quiet SHA256SUMS) >"$work/check" 2>&1; then
            problem="$problem $(tr '\n' ' ' <"$work/check")"
        fi
        sed 's/^[0-9a-f]*  //' "$packages/SHA256SUMS" | sort >"$work/summed"
        ls -A "$packages" | grep -vx 'SHA256SUMS\|SHA256SUMS.asc\|InRelease' | sort >"$work/present"
        if ! cmp -s "$work/summed" "$work/present"; then
            problem="$problem SHA256SUMS lists $(tr '\n' ' ' <"$work/summed")where the folder holds $(tr '\n' ' ' <"$work/present");"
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

# A download that lacks one file, the first SHA256SUMS lists.
rm -rf "$work/part"
cp -R "$packages" "$work/part"
rm "$work/part/$(sed -n '1s/^[0-9a-f]*  //p' "$packages/SHA256SUMS")"
if (cd "$work/part" && sha256sum --check --strict --quiet SHA256SUMS) >"$work/check" 2>&1; then
    echo "sha256sum -c SHA256SUMS passes on a download that lacks a file" >&2
    failures=$((failures + 1))
else
    echo "a download that lacks a file: sha256sum -c SHA256SUMS fails ($(tr '\n' ' ' <"$work/check"))"
fi

# Two package commands at once in one build: the second stops at once,
# saying why, and the first makes its release.
cmake --build "$build" --target ten-program-packages >"$work/first.log" 2>&1 &
first=$!
while kill -0 "$first" 2>/dev/null && [ ! -d "$staging/release" ]; do
    sleep 0.01
done
if cmake --build "$build" --target ten-program-packages >"$work/log" 2>&1; then
    echo "a second package command ran while the first was making the packages" >&2
    failures=$((failures + 1))
elif ! tr -s ' \n' '  ' <"$work/log" | grep -q "Another package command is making the packages"; then
    echo "a second package command failed without saying that the first one runs:" >&2
    cat "$work/log" >&2
    failures=$((failures + 1))
else
    echo "a second package command at once: refused, saying why"
fi
if ! wait "$first"; then
    cat "$work/first.log" >&2
    echo "the first package command failed while a second was refused" >&2
    failures=$((failures + 1))
fi
whole_or_nothing "after two package commands at once"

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
for id in $("$python3" -I -c 'import json, sys; print(" ".join(p["id"] for p in json.load(open(sys.argv[1]))["platforms"]))' \
        "$build/package-plan.json"); do
    kill_when "package-staging/$id/install" "the $id program was being staged"
done
kill_when package-staging/source "the source archive was begun"
kill_when "package-staging/release/$release.manifest.json" "the manifest was written"
kill_when package-staging/release/SHA256SUMS "the release was being checked"
kill_when "packages/*" "a file stood in packages/"

if [ "$failures" -ne 0 ]; then
    exit 1
fi
