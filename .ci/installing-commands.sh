#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# doc/installing.md's commands, as its reader runs them: first as root,
# then as a user who may use sudo, each command of the page with sudo
# before it.  The signed release RELEASE is added to a repository, as its
# publisher adds one, which is served with the certificate on 127.0.0.1
# where the page has its placeholder address.  The system is changed for
# good (the page installs curl and gpg, a user is made): run it only in a
# tree made for the run, as readme-commands.sh --bare is.
#
#   .ci/installing-commands.sh RELEASE KEY CERTIFICATE    (as root)
set -euo pipefail
cd "$(dirname "$0")/.."
release=$1 key=$2 certificate=$3
placeholder=https://releases.example.org/ten-program/
site=$(mktemp -d)
chmod 755 "$site"
mkdir "$site/ten-program"
python3 packaging/apt_repository.py add "$release" "$site/ten-program/apt" --key "$key"
cp "$certificate" "$site/ten-program/ten-program-release-key.asc"
chmod -R a+rX "$site"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server --bind 127.0.0.1 --directory "$site" "$port" >"$site.log" 2>&1 &
server=$!
user=ten-program-ci-reader
cleanup() {
    kill "$server" 2>/dev/null || true
    rm -rf "$site" "$site.log"
}
trap cleanup EXIT
address=http://127.0.0.1:$port/ten-program/
python3 - "$address" <<'EOF'
import sys, time, urllib.request
for _ in range(100):
    try:
        urllib.request.urlopen(sys.argv[1]).close()
        break
    except OSError:
        time.sleep(0.1)
EOF
fingerprint=$(gpg --show-keys --with-colons "$certificate" | sed -n 's/^fpr:*\([0-9A-F]*\):$/\1/p' | head -n 1)
# The page's answers are yes: as a reader answers apt.
echo 'APT::Get::Assume-Yes "true";' >/etc/apt/apt.conf.d/90ten-program-ci-yes

# The commands of the page, one a line, in its order: every indented line
# of a block that a blank line opens.
commands=$(awk '/^$/ { blank = 1; next } blank && /^    / { print substr($0, 5); next } { blank = 0 }' \
    doc/installing.md)

# run_page PREFIX: each command of the page, PREFIX before it, the
# placeholder address the local one, with what it shows checked.
run_page() {
    local prefix=$1 line output errors
    errors=$(mktemp)
    while IFS= read -r line; do
        line=${line//"$placeholder"/"$address"}
        echo "\$ $prefix$line"
        # What it shows is checked on its standard output alone: sudo may
        # warn on its standard error.
        output=$(bash -c "$prefix$line" </dev/null 2>"$errors") || {
            echo "$output"
            cat "$errors"
            echo "installing-commands.sh: failed: $prefix$line" >&2
            return 1
        }
        echo "$output"
        cat "$errors"
        case $line in
        "gpg --show-keys"*)
            if [ "$(echo "$output" | sed -n 2p | tr -d ' ')" != "$fingerprint" ]; then
                echo "installing-commands.sh: the key's fingerprint is not the certificate's, $fingerprint" >&2
                return 1
            fi ;;
        ten-program)
            [ "$output" = "$(printf 'Ten program dzia\263a\nDrugi fragment tekstu')" ] || {
                echo "installing-commands.sh: ten-program wrote other bytes" >&2
                return 1
            } ;;
        "gdb "*)
            cat - "$errors" <<<"$output" | grep -q "^Reading symbols from /usr/lib/debug/" || {
                echo "installing-commands.sh: gdb did not read the -dbgsym package's symbols" >&2
                return 1
            } ;;
        esac
    done <<<"$commands"
    rm -f "$errors"
    if [ "$(dpkg-query -W -f '${db:Status-Status}' ten-program 2>/dev/null)" = installed ] ||
        [ -e /etc/apt/sources.list.d/ten-program.list ]; then
        echo "installing-commands.sh: after the page's removal, ten-program or its source is still there" >&2
        return 1
    fi
}

run_page ""
apt-get install sudo
useradd --create-home "$user"
echo "$user ALL=(ALL) NOPASSWD: ALL" >"/etc/sudoers.d/$user"
# As the user, each command with sudo before it; the one that writes a
# file as root is the page's own `sudo sh -c '...'`.
export -f run_page
runuser -u "$user" -- env "commands=$commands" "placeholder=$placeholder" "address=$address" \
    "fingerprint=$fingerprint" bash -c 'cd && run_page "sudo "'
echo "installing-commands.sh: doc/installing.md's commands work as root and as a sudo user"
