#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's commands, as a user of this system runs them, each on a line
# of its own so that any failure stops the run; a failure names the release
# and the step.
#
#   .ci/release-checks.sh [--bare]
#
# --bare: the system starts with nothing installed, so between the quick
# start and the test command's install a plain configure is tried too, with
# nothing but what the build needs.
set -euo pipefail
cd "$(dirname "$0")/.."

bare=false
if [ "${1-}" = --bare ]; then
    bare=true
fi
release=$(. /etc/os-release && echo "$PRETTY_NAME, point release $(cat /etc/debian_version)")
step=""
step() {
    step=$1
    printf '\n=== %s: %s\n' "$release" "$step"
}
trap 'echo "=== FAILED on $release, at: $step" >&2' ERR

step "quick start: install what the build needs"
tests/install-deps.sh --build
step "quick start: build the release preset"
cmake --workflow --preset release
step "quick start: run the program"
build/release/ten-program
echo

if $bare; then
    step "plain configure, with only the build's tools installed"
    cmake -S . -B build/plain
    cmake --build build/plain
    ctest --test-dir build/plain --output-on-failure --no-tests=error
fi

step "test command: install what the tests need"
tests/install-deps.sh
step "test command: build both programs and run every test"
cmake --workflow --preset default

step "package command"
cmake --workflow --preset package
# Any error or warning from Debian's checker fails the run.
step "lintian on the packages"
lintian --display-info --display-experimental --pedantic --fail-on error,warning \
    build/default/packages/*.deb build/default/packages/*.ddeb
# Now that the packages are there, the reproducibility check compares them
# too, with those of its two unlike builds.
step "reproducibility, packages included"
ctest --test-dir build/default --output-on-failure -R '^reproducible-build$'
step "done"
