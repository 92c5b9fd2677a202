#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs, on Debian or Ubuntu, what building and testing ten-program need
# and is not there yet; or says what that is:
#
#   install-deps.sh --build [NAME...]   what building the program needs
#   install-deps.sh [NAME...]           that, and all that the tests and the
#                                       package command need
#   install-deps.sh [--build] --list    what either installs on this system,
#                                       and what for; nothing is installed
#
# NAME... are Debian packages to install too.  The Debian packages come
# through apt, which runs as root: directly when this runs as root, else
# through sudo.  Without --build it installs too, as this user, the npm
# packages of CycloneDX's SBOM checker, as tests/sbom/package-lock.json pins
# them, into build/sbom-checker/ (where the tests look, so that they run
# without the network).
set -eu

source_dir=$(cd "$(dirname "$0")/.." && pwd)
lock_file=tests/sbom/package-lock.json
checker=build/sbom-checker

build_only=false
list=false
while [ $# -gt 0 ]; do
    case $1 in
    --build) build_only=true; shift ;;
    --list) list=true; shift ;;
    -*) echo "usage: $0 [--build] [--list] [NAME...]" >&2; exit 2 ;;
    *) break ;;
    esac
done

# need PURPOSE PACKAGE...: the Debian packages PACKAGE... are needed for
# PURPOSE.  This list is the one place that says what is installed.
packages=""
listing=""
need() {
    purpose=$1
    shift
    packages="$packages $*"
    listing="$listing$purpose
    $*
"
}
need "building: CMake; Ninja for the presets, make for a plain configure; g++ and the static C library" \
    cmake ninja-build make g++ libc6-dev
need "the third-party notices, which an install and every package hold: python3, which asks dpkg what the link took in" \
    python3
if ! $build_only; then
    need "the tests: GoogleTest, strace, valgrind, file (readelf comes with g++), groff for the man page" \
        libgtest-dev strace valgrind file groff-base
    need "the packages: dpkg-architecture, which names each one's Debian architecture, and dpkg-gencontrol, which writes their control files" \
        dpkg-dev
    need "the packages' checks: lintian, zip and unzip; gdb, to find the -dbgsym package's symbols; debhelper, whose dh_strip the -dbgsym is compared with" \
        lintian zip unzip gdb debhelper
    need "the packages' records: python-debian writes the .buildinfo, and the tests read it" \
        python3-debian
    need "signing the .exe (osslsigncode, openssl) and SHA256SUMS (sqop, and gpg to name what is wrong with a key), checking the signature (gpgv, sqv, gpg)" \
        osslsigncode openssl sqop gpg gpg-agent gpgconf gpgv sqv
    need "the release's apt repository and verify-release --rebuild: apt-utils' apt-ftparchive indexes the release's .debs and the tree's packages, mmdebstrap makes the tree (with uidmap's newuidmap and newgidmap, as an ordinary user), bubblewrap is the build's sandbox, python3-seccomp its filter of calls" \
        apt-utils mmdebstrap uidmap bubblewrap python3-seccomp
    need "the reproducibility check: the locales' sources, to make a language the linker translates into; disorderfs, to shuffle the order a folder lists its files in; diffoscope, to show what differs when the builds do" \
        locales disorderfs diffoscope-minimal
    # The other programs are cross-built, and tested under Wine and
    # qemu-user, on x86-64 systems; an arm64 system builds its own natively.
    case $(dpkg --print-architecture 2>/dev/null || uname -m) in
    amd64 | x86_64)
        need "the Windows program: MinGW-w64's g++ and Wine (on x86-64 only)" \
            g++-mingw-w64-x86-64-posix wine64
        need "the Linux arm64 program: the aarch64 cross g++ and qemu-user (on x86-64 only)" \
            g++-aarch64-linux-gnu qemu-user-static
        ;;
    esac
    # A Node.js from elsewhere that has npm will do, and Debian's npm would
    # conflict with it.
    if $list || ! command -v npm >/dev/null 2>&1; then
        need "the SBOM check: Node.js, and npm to install CycloneDX's checker (left out when an npm is installed)" \
            nodejs npm
    fi
fi
[ $# -eq 0 ] || need "named on the command line" "$@"

# npm_packages: the npm packages that $lock_file installs, with their
# versions: those of its entries not marked optional.
npm_packages() {
    awk '/^    "node_modules\// { path = $1; gsub(/[":]/, "", path); sub(/.*node_modules\//, "", path); optional = 0 }
         /^      "version":/ { version = $2; gsub(/[",]/, "", version) }
         /^      "optional": true/ { optional = 1 }
         /^    }/ && path != "" { if (!optional) print path "@" version; path = "" }' \
        "$source_dir/$lock_file" | paste -s -d ' ' | fold -s -w 72 | sed 's/ *$//; s/^/    /'
}

say_list() {
    printf '%s' "$listing"
    if ! $build_only; then
        echo "the SBOM check: CycloneDX's checker, from the npm registry into $checker/ by npm ci"
        npm_packages
    fi
}

if $list; then
    say_list
    exit 0
fi

if ! command -v apt-get >/dev/null 2>&1 || ! command -v dpkg-query >/dev/null 2>&1; then
    {
        echo "install-deps.sh installs with apt and dpkg, on Debian and Ubuntu only."
        echo "Elsewhere, install with your system's own packages what these Debian ones hold:"
        echo
        say_list
        if ! $build_only; then
            echo
            echo "and the SBOM checker with:"
            echo "    mkdir -p $checker && cp tests/sbom/package*.json $checker/ &&"
            echo "    npm ci --omit=optional --ignore-scripts --no-audit --no-fund --prefix $checker"
        fi
        echo "A plain \`cmake -S . -B build\` needs only what building needs, and leaves"
        echo "out each test whose tool is missing."
    } >&2
    exit 1
fi

missing=""
for package in $packages; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
    [ "$status" = installed ] || missing="$missing $package"
done
if [ -n "$missing" ]; then
    if [ "$(id -u)" -eq 0 ]; then
        as_root=""
    elif command -v sudo >/dev/null 2>&1; then
        as_root="sudo"
    else
        echo "install-deps.sh: these Debian packages are missing:$missing" >&2
        echo "Installing them takes root, and sudo is not installed: run this as root," >&2
        echo "or install sudo and let this user use it." >&2
        exit 1
    fi
    echo "Installing:$missing"
    $as_root apt-get update
    # sudo clears the environment, so the setting goes through env.
    $as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
fi

if ! $build_only; then
    cd "$source_dir"
    if ! node tests/sbom/check-installed.mjs "$checker" >/dev/null 2>&1; then
        echo "Installing CycloneDX's SBOM checker into $checker/"
        rm -rf "$checker"
        mkdir -p "$checker"
        cp tests/sbom/package.json "$lock_file" "$checker/"
        npm ci --omit=optional --ignore-scripts --no-audit --no-fund --prefix "$checker"
        node tests/sbom/check-installed.mjs "$checker"
    fi
fi
