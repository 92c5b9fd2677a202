#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's commands on a native arm64 Debian 12 system: a
# `debootstrap --arch=arm64` minbase tree, every program of which runs
# through qemu-user's binfmt support, so that the program is built for the
# host, with neither cross build.  As root:
#
#   .ci/native-arm64.sh
#
# Not part of .ci/run: everything in the tree runs emulated, compilers and
# test tools included, and the whole run took 14 minutes here (with the
# tree made already; making it took 3.5 more).  qemu-user gives the programs it runs no ptrace, unlike an arm64
# kernel, so there strace skips the flush test and the benchmark shows no
# peak memory.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh debootstrap
.ci/in-debian-release.sh --arch arm64 bookworm .ci/readme-commands.sh
