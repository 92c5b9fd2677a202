#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs, on Debian or Ubuntu, whatever is needed and not there yet:
#
#   install-deps.sh --build    what building the program needs: CMake, Ninja,
#                              g++ and the static C library (libc6-dev)
#   install-deps.sh [NAME...]  all that the test suite and the packages need
#                              besides: GoogleTest, strace and valgrind,
#                              MinGW-w64 and Wine for the Windows build, and
#                              the tools that make and check the packages;
#                              and the packages NAME... too
set -eu

packages="cmake ninja-build g++ libc6-dev"
if [ "${1-}" = --build ]; then
    shift
else
    packages="$packages libgtest-dev strace valgrind g++-mingw-w64-x86-64-posix wine64
              file groff-base lintian zip"
fi
packages="$packages $*"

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
