#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's commands, as a user of this system runs them, each once and
# on a line of its own so that any failure stops the run; a failure names
# the release and the step.  The test command runs the release gate too:
# the packages, lintian, reproducibility and signing.
#
#   .ci/readme-commands.sh [--bare] [--export DIR]
#
# --bare: the system starts with nothing installed, so between the quick
# start and the test command's install a plain configure is tried too, with
# nothing but what the build needs.  --export DIR: the package command
# runs once more as a publisher runs it, signing the .exe and SHA256SUMS
# with throwaway keys made here, and that release is copied into
# DIR/packages, with the OpenPGP certificate that checks it as
# DIR/certificate.asc; with --bare too, doc/installing.md's commands are
# run on it, as root and as a sudo user (.ci/installing-commands.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

bare=false
export_dir=""
while [ $# -gt 0 ]; do
    case $1 in
    --bare) bare=true; shift ;;
    --export) export_dir=$2; shift 2 ;;
    *) echo "usage: $0 [--bare] [--export DIR]" >&2; exit 2 ;;
    esac
done
release=$(. /etc/os-release && echo "$PRETTY_NAME, point release $(cat /etc/debian_version)")
step=""
step() {
    step=$1
    printf '\n=== %s: %s\n' "$release" "$step"
}
trap 'echo "=== FAILED on $release, at: $step" >&2' ERR

step "quick start: install what the build needs"
tools/install-deps.sh --build
step "quick start: build the program"
cmake --workflow --preset program
step "quick start: run the program"
build/program/ten-program
echo
step "install, as the README's, into a folder of its own: the notices beside the licence"
installed=$(mktemp -d)
DESTDIR=$installed cmake --install build/program --prefix /usr/local
test -f "$installed/usr/local/share/doc/ten-program/THIRD-PARTY-NOTICES.txt"
test -f "$installed/usr/local/share/doc/ten-program/LICENSE"
rm -r "$installed"

if $bare; then
    step "plain configure, with only the build's tools installed"
    cmake -S . -B build/plain
    cmake --build build/plain
    ctest --test-dir build/plain --output-on-failure --no-tests=error
fi

step "test command: install what the tests need"
tools/install-deps.sh
step "test command: build every program and run every test, the release gate included"
cmake --workflow --preset default

step "package command"
cmake --workflow --preset package
if [ -n "$export_dir" ]; then
    step "package command, signed with throwaway keys"
    keys=$(mktemp -d)
    printf 'throwaway\n' >"$keys/password"
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=ten-program CI signer" \
        -keyout "$keys/key.pem" -out "$keys/certificate.pem" 2>/dev/null
    openssl pkcs12 -export -in "$keys/certificate.pem" -inkey "$keys/key.pem" \
        -out "$keys/certificate.p12" -passout "file:$keys/password"
    # Made by the tool that signs: of the Ed25519 keys gpg makes, a few
    # in a thousand have a secret the Sequoia of Debian 13 cannot read.
    sqop generate-key "ten-program CI <ci@ten-program.invalid>" >"$keys/openpgp-key.asc"
    sqop extract-cert <"$keys/openpgp-key.asc" >"$keys/certificate.asc"
    # A signed release names a maintainer who can be written to, never
    # the placeholder.
    cmake -S . -B build/default "-DTEN_PROGRAM_SIGNING_CERTIFICATE=$keys/certificate.p12" \
        "-DTEN_PROGRAM_SIGNING_PASSWORD_FILE=$keys/password" "-DTEN_PROGRAM_OPENPGP_KEY=$keys/openpgp-key.asc" \
        "-DTEN_PROGRAM_MAINTAINER=ten-program CI <ci@ten-program.org>"
    cmake --build build/default --target ten-program-packages
    if $bare; then
        step "doc/installing.md's commands, as root and as a sudo user, the signed release served on 127.0.0.1"
        .ci/installing-commands.sh build/default/packages "$keys/openpgp-key.asc" "$keys/certificate.asc"
    fi
    rm -rf "$export_dir/packages"
    cp -R build/default/packages "$export_dir/packages"
    cp "$keys/certificate.asc" "$export_dir/certificate.asc"
    rm -rf "$keys"
fi
step "done"
