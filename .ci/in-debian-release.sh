#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a command from this checkout inside a bare Debian system of another
# release, as a new user of that release would meet the project:
#
#   .ci/in-debian-release.sh [--arch ARCH] [--export DIR] RELEASE COMMAND [ARG...]    (as root)
#
# The system is a `debootstrap --variant=minbase` tree with git, made from
# this machine's apt mirror with the release's updates and security suites,
# and kept in $TEN_PROGRAM_CI_CACHE (/var/cache/ten-program-ci): made when
# absent, made anew when older than a week, and never changed by a run,
# which works in an overlay of its own.  The packages a run downloads are
# kept beside the tree, so that the next run installs them without
# downloading them again.  The command runs in a clone of this checkout's
# HEAD, with uncommitted changes left out, as CI sees it, in a folder whose
# path has a space and a non-ASCII letter.
#
# The tree's packages are brought up to date in the overlay first, so that
# the run has the release as the mirror serves it now.
#
# --arch makes a tree of another architecture (arm64), whose programs run
# through qemu-user: its binfmt entry (qemu-user-static) is registered with
# the kernel if it is not yet.  --export DIR makes DIR, a folder of this
# machine, the tree's /export, where the command can leave what should
# outlive the run.
set -euo pipefail

arch=""
export_dir=""
while [ $# -gt 0 ]; do
    case $1 in
    --arch) arch=$2; shift 2 ;;
    --export) export_dir=$2; shift 2 ;;
    *) break ;;
    esac
done
release=$1
shift
source_dir=$(cd "$(dirname "$0")/.." && pwd)
cache=${TEN_PROGRAM_CI_CACHE:-/var/cache/ten-program-ci}
name=$release${arch:+-$arch}
tree=$cache/$name
archives=$cache/$name-archives

# The kernel runs another architecture's programs through qemu-user once
# its binfmt entry is registered; the F flag opens qemu at registration, so
# that the programs run inside the tree too.
if [ -n "$arch" ] && [ "$arch" != "$(dpkg --print-architecture)" ]; then
    binfmt=/proc/sys/fs/binfmt_misc
    if [ ! -e "$binfmt/register" ]; then
        echo "in-debian-release.sh: mounting binfmt_misc on $binfmt, which stays mounted after this run" >&2
        mount -t binfmt_misc binfmt_misc "$binfmt"
    fi
    qemu_name=qemu-$(case $arch in arm64) echo aarch64 ;; *) echo "$arch" ;; esac)
    if [ ! -e "$binfmt/$qemu_name" ]; then
        echo "in-debian-release.sh: registering $qemu_name with the kernel: every later process on this" \
            "machine runs $arch programs through it until the machine restarts or" \
            "\`echo -1 > $binfmt/$qemu_name\` removes it" >&2
        cat "/usr/lib/binfmt.d/$qemu_name.conf" >"$binfmt/register"
    fi
fi

# The mirror this machine's apt uses for Debian itself.
mirror() {
    apt-get indextargets --format '$(REPO_URI) $(RELEASE)' |
        awk '$2 !~ /-(security|updates)$/ && $1 !~ /-security\/$/ { print $1; exit }'
}

make_tree() {
    local url new=$tree.new
    url=$(mirror)
    if [ -z "$url" ]; then
        echo "no Debian mirror in this machine's apt sources" >&2
        exit 1
    fi
    echo "Making a Debian $release ${arch:-$(dpkg --print-architecture)} tree from $url in $tree" >&2
    mkdir -p "$cache"
    rm -rf "$new"
    debootstrap --variant=minbase --include=git ${arch:+--arch="$arch"} "$release" "$new" "$url" \
        >"$new.log" 2>&1 || {
        tail -n 20 "$new.log" >&2
        exit 1
    }
    # The security suite lives beside the mirror's main archive.
    cat >"$new/etc/apt/sources.list" <<EOF
deb $url $release main
deb $url $release-updates main
deb ${url%/debian/}/debian-security $release-security main
EOF
    rm -f "$new.log"
    # The mark goes in before the move: a tree without it, from a run that
    # was stopped half-way, is never taken for a whole one.
    touch "$new/.made"
    rm -rf "$tree"
    mv "$new" "$tree"
}

if [ ! -e "$tree/.made" ] || [ -n "$(find "$tree/.made" -mtime +6)" ]; then
    make_tree
fi
mkdir -p "$archives/partial"

run_dir=$(mktemp -d "$cache/run.XXXXXX")
root=$run_dir/root
mounted=()
cleanup() {
    local i
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        umount -l "${mounted[i]}" || true
    done
    rm -rf "$run_dir"
}
trap cleanup EXIT

echo "in-debian-release.sh: mounting the tree's overlay, /proc, /dev, /sys and its caches under $run_dir," \
    "in this machine's mount namespace; they are unmounted when this ends" >&2
mkdir -p "$run_dir/upper" "$run_dir/work" "$root"
mount -t overlay overlay -o "lowerdir=$tree,upperdir=$run_dir/upper,workdir=$run_dir/work" "$root"
mounted+=("$root")
bind() {
    mount --bind "$1" "$root$2"
    mounted+=("$root$2")
}
mount -t proc proc "$root/proc"
mounted+=("$root/proc")
bind /dev /dev
bind /dev/pts /dev/pts
mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
mounted+=("$root/dev/shm")
mount -t sysfs sysfs "$root/sys"
mounted+=("$root/sys")
bind "$archives" /var/cache/apt/archives
if [ -n "$export_dir" ]; then
    mkdir -p "$export_dir" "$root/export"
    bind "$export_dir" /export
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The certificate authorities this machine adds to its own trust (a proxy
# of its network, say), which the tree's ca-certificates then trusts too,
# and Node.js with it.
if ls /usr/local/share/ca-certificates/*.crt >/dev/null 2>&1; then
    mkdir -p "$root/usr/local/share/ca-certificates"
    cp /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/"
fi

# In a folder whose path has a space and a letter outside ASCII, as a
# user's may: nothing may depend on a plain path.
clone="/root/source folder ł/ten-program"
git clone --quiet --no-local "$source_dir" "$root$clone"

in_tree() {
    chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        LANG=C.UTF-8 CI="${CI-}" TERM=dumb DEBIAN_FRONTEND=noninteractive \
        NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt "$@"
}
in_tree sh -c 'apt-get update && apt-get -y upgrade' >"$run_dir/upgrade.log" 2>&1 || {
    tail -n 20 "$run_dir/upgrade.log" >&2
    exit 1
}
in_tree sh -c 'cd "$0" && exec "$@"' "$clone" "$@"
