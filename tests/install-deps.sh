#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs, on Debian or Ubuntu, whatever the full test suite needs and is
# not there yet: the native toolchain, GoogleTest, strace and valgrind, and
# MinGW-w64 and Wine for the Windows build.  Extra package names may be given.
set -eu

packages="cmake ninja-build g++ libgtest-dev strace valgrind g++-mingw-w64-x86-64-posix wine64 file groff-base lintian $*"

missing=""
for package in $packages; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
    [ "$status" = installed ] || missing="$missing $package"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    as_root=""
else
    as_root="sudo"
fi
echo "Installing:$missing"
$as_root apt-get update
DEBIAN_FRONTEND=noninteractive $as_root apt-get install -y --no-install-recommends $missing
